#include "programs/console.h"

#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "programs/progress_bar.h"

namespace {

void PrintReport(int number, const char* text) {
    fflush(stdout);
    fflush(stderr);
    fprintf(stderr, "\nERROR(@%d): %s\a\n", number, text);
}

void Output(void*, const char* text, size_t length) {
    fwrite(text, 1, length, stdout);
    fflush(stdout);
}

void Notice(void*, const char* text, size_t length) {
    fflush(stdout);
    fwrite(text, 1, length, stderr);
}

void ReportCallback(void*, int number, const char* text) {
    PrintReport(number, text);
}

void ListingLine(void*, const char* line) {
    printf("%s\n", line);
}

void Progress(void* console, delta_progress_stage stage, uint64_t done, uint64_t total) {
    auto* shown = static_cast<Console*>(console);
    switch (stage) {
        case DELTA_PROGRESS_BEGIN:
            shown->blocksShown = 0;
            PrintProgressScale(shown->utf8);
            break;
        case DELTA_PROGRESS_SEARCH:
            if (done == 0)
                PrintFirstProgressBlock(shown->utf8);
            else
                ShowProgress(&shown->blocksShown, shown->utf8, done, total);
            break;
        case DELTA_PROGRESS_END:
            ShowProgress(&shown->blocksShown, shown->utf8, total, total);
            printf("\n\n");
            break;
    }
}

// The locale that decides the character set, as the C library would pick it.
const char* CharacterLocale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(name);
        if (value && *value)
            return value;
    }
    return "";
}

}  // namespace

delta_callbacks ConsoleCallbacks(Console* console, bool listing) {
    delta_callbacks callbacks = {};
    callbacks.context = console;
    callbacks.output = Output;
    callbacks.notice = Notice;
    callbacks.report = ReportCallback;
    if (listing)
        callbacks.listing = ListingLine;
    else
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

bool ConsoleWantsUtf8() {
    if (!isatty(STDOUT_FILENO))
        return false;
    const char* locale = CharacterLocale();
    return strcasestr(locale, "UTF-8") || strcasestr(locale, "UTF8");
}
