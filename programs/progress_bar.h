// deltagen's progress bar for pass 1: a scale of 0% to 100% and 71 blocks beneath it, in
// code-page-437 box-drawing bytes or their UTF-8 forms.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr unsigned kProgressSteps = 70;

struct ProgressBar {
    FILE* out;
    bool utf8;
};

void PrintProgressScale(ProgressBar bar);
// The block printed before the search starts; it is not counted among the steps.
void PrintFirstProgressBlock(ProgressBar bar);
// Prints the blocks that have fallen due for `done` of `total` bytes (total > 0), of which
// `*blocksShown` have been printed already.
void ShowProgress(ProgressBar bar, unsigned* blocksShown, uint64_t done, uint64_t total);

// Writes one code-page-437 box-drawing byte (0xC0 0xC1 0xC4 0xD9 0xDB), or its UTF-8 form.
void PutBoxGlyph(ProgressBar bar, unsigned char glyph);
