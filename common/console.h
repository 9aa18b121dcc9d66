// Console output shared by both programs: error reports, byte counts with thousands separators,
// and the debug switch.
#pragma once

#include <cstdint>

// A routine that can fail returns a Status: 0 for success, otherwise the operating system's return
// code of the failing call or a fixed status of the failure site (all above 10000).
using Status = uint32_t;

// On when the program's environment variable exists; prints a DEBUG line per command.
extern bool DebugMode;

// While on, ReportError prints nothing. deltaply turns it on for work it does ahead of the checks
// that must come first; a failure met there is met again, and reported, in its turn.
extern bool ReportsSilenced;

// Reports failure `number` on the error stream as "\nERROR(@number): text\a\n", after flushing
// standard output so that everything printed before shows first. The text is formatted into a
// buffer of 1000 characters; a longer text is cut, never written beyond it.
int ReportError(int number, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whether a routine reports a failure where it finds it, or stays quiet because its caller has
// another way on: a later attempt that reports in its turn, or a slower path that needs no block.
enum class OnFailure : uint8_t { Report, StayQuiet };

// Writes `digits` to `out` with a comma between groups of three counted from the right.
char* FormatThousands(char* out, const char* digits);

// Room for any 64-bit count with its separators and terminator.
constexpr int kCountTextSize = 32;
// A byte count as the console shows it: "%ld" with thousands separators.
char* FormatByteCount(char (&out)[kCountTextSize], uint64_t count);

// Whether the console takes UTF-8 for the box-drawing glyphs: standard output is a terminal and its
// locale uses UTF-8. Elsewhere the glyphs are written as code-page-437 bytes.
bool ConsoleWantsUtf8();
// Writes one code-page-437 box-drawing byte (0xC0 0xC1 0xC4 0xD9 0xDB) to standard output.
void PutBoxGlyph(unsigned char glyph, bool utf8);
