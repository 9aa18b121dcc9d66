/*
 * Connects the library's callbacks to the terminal. ConsoleCallbacks hands the Console over as the
 * context, so it must live as long as the callbacks are in use. Progress keeps its state there
 * between calls: the BEGIN stage sets the character set and the block count that later stages draw
 * with. Quiet drops output and progress, while notices and reports still reach stderr.
 */
#include "programs/console.h"

#include <langinfo.h>

#include <clocale>
#include <cstdarg>
#include <cstring>
#include <string>

#include "programs/progress_bar.h"

namespace {

void PrintReport(int number, const char* text) {
    // Pushes out buffered text first, so the error appears after what was printed before it.
    fflush(stdout);
    fflush(stderr);
    fprintf(stderr, "\nERROR(@%d): %s\a\n", number, text);
}

void Output(void* console, const char* text, size_t length) {
    auto* shown = static_cast<Console*>(console);
    if (shown->quiet)
        return;
    fwrite(text, 1, length, shown->lines);
    fflush(shown->lines);
}

void Notice(void* console, const char* text, size_t length) {
    fflush(static_cast<Console*>(console)->lines);
    fwrite(text, 1, length, stderr);
}

void ReportCallback(void*, int number, const char* text) {
    PrintReport(number, text);
}

void ListingLine(void* console, const char* line) {
    fprintf(static_cast<Console*>(console)->lines, "%s\n", line);
}

void Progress(void* console, delta_progress_stage stage, uint64_t done, uint64_t total) {
    auto* shown = static_cast<Console*>(console);
    ProgressBar bar = {shown->lines, shown->utf8};
    switch (stage) {
        case DELTA_PROGRESS_BEGIN:
            // Asked only where a bar is drawn: the locale's files cost a run that draws none.
            shown->utf8 = LocaleIsUtf8();
            // `bar` was filled before the locale was asked, so its copy of the flag must be
            // renewed too.
            bar.utf8 = shown->utf8;
            shown->blocksShown = 0;
            PrintProgressScale(bar);
            break;
        case DELTA_PROGRESS_SEARCH:
            if (done == 0)
                PrintFirstProgressBlock(bar);
            else
                ShowProgress(bar, &shown->blocksShown, done, total);
            break;
        case DELTA_PROGRESS_END:
            // Passes the total as done, so the bar is asked to fill even if the last search call
            // stopped short of it.
            ShowProgress(bar, &shown->blocksShown, total, total);
            fputs("\n\n", shown->lines);
            break;
    }
}

}  // namespace

// The rules are purposeWidth + 26 characters long, which matches the middle line for a program
// name of 12: 14 fixed characters, the name and the padded purpose. A longer purpose is not cut
// and pushes the right edge out.
void PrintBanner(FILE* out, const char* program, const char* purpose, int purposeWidth) {
    // "| NAME.EXE v96.280, " and " |" stand around the purpose.
    const std::string rule = "[]" + std::string(purposeWidth + 22, '-') + "[]";
    fprintf(out, "%s\n", rule.c_str());
    fprintf(out, "| %s v%02lu.%03lu, %-*s |\n", program, 96ul, 280ul, purposeWidth, purpose);
    fprintf(out, "%s\n\n", rule.c_str());
}

Console MakeConsole(FILE* lines, bool quiet) {
    return {lines, quiet, false, 0};
}

delta_callbacks ConsoleCallbacks(Console* console, bool listing) {
    // Zeroed first, so a callback not chosen below stays null. Listing and progress are never both
    // set.
    delta_callbacks callbacks = {};
    callbacks.context = console;
    callbacks.output = Output;
    callbacks.notice = Notice;
    callbacks.report = ReportCallback;
    if (listing)
        callbacks.listing = ListingLine;
    else if (!console->quiet)
        callbacks.progress = Progress;
    return callbacks;
}

void ReportOnConsole(int number, const char* format, ...) {
    char text[DELTA_REPORT_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);  // cuts a longer text
    va_end(args);
    PrintReport(number, text);
}

bool LocaleIsUtf8() {
    // The program's own locale stays "C" for everything else: only the question is asked here.
    const char* before = setlocale(LC_CTYPE, nullptr);
    // Copied because the string setlocale returns may be overwritten by the next call to it.
    const std::string kept = before != nullptr ? before : "C";
    // nl_langinfo answers for the locale in force, so the environment's must be set first. If that
    // fails, the answer is false.
    const bool utf8 =
        setlocale(LC_CTYPE, "") != nullptr && strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    setlocale(LC_CTYPE, kept.c_str());
    return utf8;
}
