// The console of both programs: what the library tells, printed where and as the programs always
// printed it. Standard output gets the lines and the DEBUG listing; the error stream gets every
// report, as "\nERROR(@number): text\a\n" after standard output has been flushed, so that
// everything printed before shows first, and the notices.
#pragma once

#include "delta.h"

// What the console keeps between the library's calls of it.
struct Console {
    bool utf8;             // draw the progress bar's glyphs in UTF-8
    unsigned blocksShown;  // blocks of the bar printed after the first
};

// Callbacks that print to the console. With `listing`, DEBUG lines are printed and the progress
// bar is not, since the lines take its place; without it, the bar is drawn.
delta_callbacks ConsoleCallbacks(Console* console, bool listing);

// Reports failure `number` as the library's reports are printed. The text is formatted into a
// buffer of DELTA_REPORT_TEXT_SIZE characters; a longer text is cut, never written beyond it.
void ReportOnConsole(int number, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whether the console takes UTF-8 for the box-drawing glyphs: standard output is a terminal and its
// locale uses UTF-8. Elsewhere the glyphs are written as code-page-437 bytes.
bool ConsoleWantsUtf8();
