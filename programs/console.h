// The console of both programs: what the library tells, printed where and as the programs always
// printed it. The lines and the DEBUG listing go to standard output, or to the error stream where
// standard output carries data (a build file or a result going down a pipe); every report goes to
// the error stream as "\nERROR(@number): text\a\n" after the lines have been flushed, so that
// everything printed before shows first, and so do the notices.
#pragma once

#include <cstdio>

#include "delta.h"

// What the console keeps between the library's calls of it.
struct Console {
    FILE* lines;           // standard output, or the error stream
    bool quiet;            // no lines and no progress bar; reports and notices still
    bool utf8;             // draw the progress bar's glyphs in UTF-8; asked as the bar begins
    unsigned blocksShown;  // blocks of the bar printed after the first
};

// How a program's run is set up beyond its file names: DEBUG lines (the program's environment
// variable), quiet, and the threads it may use.
struct ProgramSettings {
    bool listing;
    int threads;
    bool quiet = false;
    bool best = false;  // deltagen --best
    int level = 0;      // deltagen --level: 0 for the default
};

// The banner both programs open with: the program's name and version and what it does, in a box
// as wide as `purposeWidth` makes its middle line.
void PrintBanner(FILE* out, const char* program, const char* purpose, int purposeWidth);

// A console for lines on `lines`; it draws the bar in UTF-8 where the locale's character set is.
Console MakeConsole(FILE* lines, bool quiet);

// Callbacks that print to the console. With `listing`, DEBUG lines are printed and the progress
// bar is not, since the lines take its place; without it, the bar is drawn.
delta_callbacks ConsoleCallbacks(Console* console, bool listing);

// Reports failure `number` as the library's reports are printed. The text is formatted into a
// buffer of DELTA_REPORT_TEXT_SIZE characters; a longer text is cut, never written beyond it.
void ReportOnConsole(int number, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whether the locale's character set is UTF-8 (setlocale(LC_CTYPE, "") and its codeset), whether
// or not the output is a terminal. Elsewhere the bar's glyphs are code-page-437 bytes.
bool LocaleIsUtf8();
