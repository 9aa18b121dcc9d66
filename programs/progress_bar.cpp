#include "programs/progress_bar.h"

#include <cstdio>

namespace {

constexpr unsigned char kBlock = 0xDB;
constexpr unsigned char kHorizontal = 0xC4;

void PutGlyphs(unsigned char glyph, int count, bool utf8) {
    for (int i = 0; i < count; i++)
        PutBoxGlyph(glyph, utf8);
}

}  // namespace

void PrintProgressScale(bool utf8) {
    printf(
        "\n     0%%     10     20     30     40     50     60     70     80     90     100%%\n"
        "     ");
    // Corners and ticks stand under the labels, every seven columns.
    PutBoxGlyph(0xC0, utf8);
    for (int tick = 0; tick < 9; tick++) {
        PutGlyphs(kHorizontal, 6, utf8);
        PutBoxGlyph(0xC1, utf8);
    }
    PutGlyphs(kHorizontal, 6, utf8);
    PutBoxGlyph(0xD9, utf8);
    printf("\n     ");
    fflush(stdout);
}

void PrintFirstProgressBlock(bool utf8) {
    PutBoxGlyph(kBlock, utf8);
    fflush(stdout);
}

void ShowProgress(unsigned* blocksShown, bool utf8, uint64_t done, uint64_t total) {
    const uint64_t due = done * kProgressSteps / total;
    if (due <= *blocksShown)
        return;
    while (*blocksShown < due) {
        PutBoxGlyph(kBlock, utf8);
        (*blocksShown)++;
    }
    fflush(stdout);
}

void PutBoxGlyph(unsigned char glyph, bool utf8) {
    if (!utf8) {
        putchar(glyph);
        return;
    }
    switch (glyph) {
        case 0xC0:
            fputs("\u2514", stdout);
            break;  // up and right
        case 0xC1:
            fputs("\u2534", stdout);
            break;  // up and horizontal
        case 0xC4:
            fputs("\u2500", stdout);
            break;  // horizontal
        case 0xD9:
            fputs("\u2518", stdout);
            break;  // up and left
        case 0xDB:
            fputs("\u2588", stdout);
            break;  // full block
        default:
            putchar(glyph);
            break;
    }
}
