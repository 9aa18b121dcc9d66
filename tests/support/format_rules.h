// A check of a whole build file against the format's rules as docs/format.md states them, written
// from that page alone and sharing no code with the library's reader: so that a build file that
// the library's own reader might accept by the same mistake its maker made is still caught.
#pragma once

#include <cstdint>
#include <string>

#include "support/test_support.h"

// What a build file holds, and the first rule it breaks ("" when none).
struct FormatCheck {
    std::string broken;
    uint32_t matches = 0;
    uint32_t datas = 0;
};

// Checks the header, the zlib stream, the image record and stored name, and every command: each a
// known code in its shortest form, every MATCH inside OLD (of `oldLength` bytes), END last with
// nothing after it, and the commands writing exactly the AFTER length.
FormatCheck CheckBuildFileRules(const Bytes& buildFile, uint32_t oldLength);
