// The progress bar of pass 1: a scale of 0% to 100% and 71 blocks beneath it.
#pragma once

#include <cstdint>

// On unless debug mode is on; then the DEBUG lines take the bar's place.
extern bool ProgressBarEnabled;

struct Progress {
    uint32_t blocksShown;  // blocks printed by ShowProgress; the first block is not counted
    bool utf8;             // draw the glyphs in UTF-8 for a terminal
};

constexpr uint32_t kProgressSteps = 70;

void PrintProgressScale(const Progress& progress);
// The block printed before the search starts.
void PrintFirstProgressBlock(const Progress& progress);
// Prints the blocks that have fallen due for `done` of `total` bytes (total > 0).
void ShowProgress(Progress* progress, uint64_t done, uint64_t total);
