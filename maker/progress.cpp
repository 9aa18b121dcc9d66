/*
 * Draws the bar by appending to one console row: the scale leaves the cursor beneath its left
 * corner, and the blocks follow from there, so other output in between would break the row.
 */
#include "maker/progress.h"

#include <cstdio>

#include "common/console.h"

bool ProgressBarEnabled = true;

namespace {

constexpr unsigned char kBlock = 0xDB;
constexpr unsigned char kHorizontal = 0xC4;

void PutGlyphs(unsigned char glyph, int count, bool utf8) {
    for (int i = 0; i < count; i++)
        PutBoxGlyph(glyph, utf8);
}

}  // namespace

void PrintProgressScale(const Progress& progress) {
    printf(
        "\n     0%%     10     20     30     40     50     60     70     80     90     100%%\n"
        "     ");
    // Corners and ticks stand under the labels, every seven columns.
    PutBoxGlyph(0xC0, progress.utf8);
    // The corner, nine groups of seven, six dashes and the last corner span 71 columns: the first
    // block plus kProgressSteps.
    for (int tick = 0; tick < 9; tick++) {
        PutGlyphs(kHorizontal, 6, progress.utf8);
        PutBoxGlyph(0xC1, progress.utf8);
    }
    PutGlyphs(kHorizontal, 6, progress.utf8);
    PutBoxGlyph(0xD9, progress.utf8);
    printf("\n     ");
    fflush(stdout);
}

void PrintFirstProgressBlock(const Progress& progress) {
    PutBoxGlyph(kBlock, progress.utf8);
    fflush(stdout);
}

void ShowProgress(Progress* progress, uint64_t done, uint64_t total) {
    // Rounds down: 500 of 1000 bytes make 35 blocks due, and the 70th waits until `done` reaches
    // `total`.
    const uint64_t due = done * kProgressSteps / total;
    if (due <= progress->blocksShown)
        return;
    while (progress->blocksShown < due) {
        PutBoxGlyph(kBlock, progress->utf8);
        progress->blocksShown++;
    }
    fflush(stdout);
}
