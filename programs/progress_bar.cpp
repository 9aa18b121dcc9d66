/*
 * Draws a bar that only grows: the scale, one block before the search, then further blocks as
 * bytes are done. The count of blocks shown lives with the caller, and each function flushes,
 * because the bar's line has no newline to push it out.
 */
#include "programs/progress_bar.h"

namespace {

constexpr unsigned char kBlock = 0xDB;
constexpr unsigned char kHorizontal = 0xC4;

void PutGlyphs(ProgressBar bar, unsigned char glyph, int count) {
    for (int i = 0; i < count; i++)
        PutBoxGlyph(bar, glyph);
}

}  // namespace

void PrintProgressScale(ProgressBar bar) {
    fputs(
        "\n     0%     10     20     30     40     50     60     70     80     90     100%\n"
        "     ",
        bar.out);
    // Corners and ticks stand under the labels, every seven columns.
    PutBoxGlyph(bar, 0xC0);
    // A corner, nine groups of six lines and a tick, six lines and a corner make 1 + 63 + 6 + 1 =
    // 71 columns, as wide as the first block and the 70 steps.
    for (int tick = 0; tick < 9; tick++) {
        PutGlyphs(bar, kHorizontal, 6);
        PutBoxGlyph(bar, 0xC1);
    }
    PutGlyphs(bar, kHorizontal, 6);
    PutBoxGlyph(bar, 0xD9);
    fputs("\n     ", bar.out);
    fflush(bar.out);
}

void PrintFirstProgressBlock(ProgressBar bar) {
    PutBoxGlyph(bar, kBlock);
    fflush(bar.out);
}

void ShowProgress(ProgressBar bar, unsigned* blocksShown, uint64_t done, uint64_t total) {
    // Rounded down: 1000 of 4000 bytes give 17 steps, and the 70th comes only when `done` reaches
    // `total`.
    const uint64_t due = done * kProgressSteps / total;
    if (due <= *blocksShown)
        return;
    while (*blocksShown < due) {
        PutBoxGlyph(bar, kBlock);
        (*blocksShown)++;
    }
    fflush(bar.out);
}

void PutBoxGlyph(ProgressBar bar, unsigned char glyph) {
    const char* utf8 = nullptr;
    if (bar.utf8) {
        switch (glyph) {
            case 0xC0:
                utf8 = "\u2514";  // up and right
                break;
            case 0xC1:
                utf8 = "\u2534";  // up and horizontal
                break;
            case 0xC4:
                utf8 = "\u2500";  // horizontal
                break;
            case 0xD9:
                utf8 = "\u2518";  // up and left
                break;
            case 0xDB:
                utf8 = "\u2588";  // full block
                break;
        }
    }
    // A byte with no case above is written raw, even in UTF-8.
    if (utf8 != nullptr)
        fputs(utf8, bar.out);
    else
        putc(glyph, bar.out);
}
