/*
 * Turns failures, counts and box glyphs into console text. Errors go to standard error and glyphs
 * to standard output, while the count routines only fill the caller's buffer. ConsoleWantsUtf8
 * works out the flag that a caller hands to PutBoxGlyph, which does no checking itself.
 */
#include "common/console.h"

#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

bool DebugMode = false;
bool ReportsSilenced = false;

int ReportError(int number, const char* format, ...) {
    char message[1000];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);  // cuts a longer text
    va_end(args);
    if (ReportsSilenced)
        return 0;
    fflush(stdout);
    fflush(stderr);
    return fprintf(stderr, "\nERROR(@%d): %s\a\n", number, message);
}

// `out` needs room for the digits, the commas and the NUL, and must not overlap `digits`, because
// writing runs ahead of reading.
char* FormatThousands(char* out, const char* digits) {
    size_t n = strlen(digits);
    char* p = out;
    for (const char* d = digits; *d; d++) {
        *p++ = *d;
        // Counts the digits still to come: "1234567" gets commas with 6 and 3 left, and none at 0.
        n--;
        if (n != 0 && n % 3 == 0)
            *p++ = ',';
    }
    *p = '\0';
    return out;
}

char* FormatByteCount(char (&out)[kCountTextSize], uint64_t count) {
    char digits[kCountTextSize];
    // At most 20 characters here; 6 commas and the NUL make 27 of the 32.
    snprintf(digits, sizeof digits, "%ld", static_cast<long>(count));
    return FormatThousands(out, digits);
}

namespace {

// The locale that decides the character set, as the C library would pick it.
const char* CharacterLocale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(name);
        // A variable set to nothing counts as unset, so the next one decides.
        if (value && *value)
            return value;
    }
    return "";
}

}  // namespace

bool ConsoleWantsUtf8() {
    if (!isatty(STDOUT_FILENO))
        return false;
    const char* locale = CharacterLocale();
    // Locale names spell it both ways, as in en_US.UTF-8 and en_US.utf8.
    return strcasestr(locale, "UTF-8") || strcasestr(locale, "UTF8");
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
            // Other bytes go out unconverted, so ASCII stays valid in UTF-8 mode.
            putchar(glyph);
            break;
    }
}
