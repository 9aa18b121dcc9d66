/*
 * Prints a count as decimal digits into a local buffer, then copies them out with thousands
 * separators.
 */
#include "common/byte_count.h"

#include <cstdio>
#include <cstring>

namespace delta {

char* FormatThousands(char* out, const char* digits) {
    size_t n = strlen(digits);
    char* p = out;
    for (const char* d = digits; *d; d++) {
        *p++ = *d;
        n--;
        // n digits remain: 1234567 gets commas at 6 and 3, none at 0.
        if (n != 0 && n % 3 == 0)
            *p++ = ',';
    }
    *p = '\0';
    return out;
}

char* FormatByteCount(char (&out)[kCountTextSize], uint64_t count) {
    char digits[kCountTextSize];
    snprintf(digits, sizeof digits, "%ld", static_cast<long>(count));
    return FormatThousands(out, digits);
}

}  // namespace delta
