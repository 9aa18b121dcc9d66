#include "support/format_rules.h"

#include <zlib.h>

namespace {

uint32_t Le(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; i--)
        value = value << 8 | p[i];
    return value;
}

// The form the table gives a DATA of `length` bytes, by its code.
bool DataFormIsShortest(uint8_t code, uint32_t length) {
    if (code >= 0x80 && code <= 0xBF)
        return length <= 64;
    if (code >= 0x30 && code <= 0x3F)
        return length >= 65 && length <= 4095;
    if (code == 0x04)
        return length >= 4096 && length <= 65535;
    return length >= 65536;  // 0x05
}

bool MatchFormIsShortest(uint8_t code, uint32_t offset, uint32_t length) {
    if (code >= 0x40 && code <= 0x7F)
        return length <= 64 && offset <= 0xFFFF;
    if (code >= 0xC0)
        return length <= 64 && offset > 0xFFFF && offset <= 0xFFFFFF;
    if (code >= 0x10 && code <= 0x1F)
        return length > 64 && length <= 4095 && offset <= 0xFFFFFF;
    if (code >= 0x20 && code <= 0x2F)
        return length <= 4095 && offset > 0xFFFFFF;
    if (code == 0x07)
        return length > 4095 && length <= 65535;
    return length > 65535;  // 0x08
}

Bytes Inflated(const uint8_t* data, size_t size, uint32_t length, bool* ok) {
    Bytes out(length);
    uLongf outLength = length;
    *ok = uncompress(out.data(), &outLength, data, size) == Z_OK && outLength == length;
    return out;
}

}  // namespace

FormatCheck CheckBuildFileRules(const Bytes& file, uint32_t oldLength) {
    FormatCheck check;
    auto broken = [&](const std::string& why) {
        check.broken = why;
        return check;
    };
    if (file.size() < 37)
        return broken("shorter than the header");
    if (file[0] != 1)
        return broken("complete flag is not 1");
    if (std::string(reinterpret_cast<const char*>(file.data() + 1), 14) !=
        std::string("QZ$-BuildFile\0", 14))
        return broken("magic");
    if (Le(file.data() + 19, 2) != 2)
        return broken("format level is not 2");
    for (int i = 25; i < 37; i++) {
        if (file[i] != 0)
            return broken("reserved bytes are not zero");
    }
    const uint32_t uncompressed = Le(file.data() + 21, 4);
    Bytes stream(file.begin() + 37, file.end());
    if (uncompressed != 0) {
        bool ok;
        stream = Inflated(file.data() + 37, file.size() - 37, uncompressed, &ok);
        if (!ok)
            return broken("the zlib stream does not inflate to the stated length");
    }
    if (stream.size() < 21 || stream[0] != 2)
        return broken("no image record");
    if (Le(stream.data() + 1, 4) != oldLength)
        return broken("BEFORE length is not OLD's");
    const uint32_t afterLength = Le(stream.data() + 9, 4);
    size_t at = 21;
    while (at < stream.size() && stream[at] != 0)
        at++;
    if (at == stream.size())
        return broken("the stored name has no NUL");
    at++;
    uint64_t written = 0;
    for (;;) {
        if (at >= stream.size())
            return broken("no END");
        const uint8_t code = stream[at++];
        const uint8_t* operands = stream.data() + at;
        const size_t left = stream.size() - at;
        auto need = [&](size_t bytes) { return left >= bytes; };
        if (code == 0x03) {
            if (at != stream.size())
                return broken("bytes after END");
            break;
        }
        uint32_t length;
        size_t operandSize;
        if (code >= 0x80 && code <= 0xBF) {
            length = (code & 0x3F) + 1u, operandSize = 0;
        } else if (code >= 0x30 && code <= 0x3F) {
            if (!need(1))
                return broken("DATA cut short");
            length = (code & 0x0Fu) << 8 | operands[0], operandSize = 1;
        } else if (code == 0x04 || code == 0x05) {
            operandSize = code == 0x04 ? 2 : 4;
            if (!need(operandSize))
                return broken("DATA cut short");
            length = Le(operands, static_cast<int>(operandSize));
        } else {
            // A MATCH, or nothing the table knows.
            uint32_t offset;
            if (code >= 0x40 && code <= 0x7F) {
                operandSize = 2;
                if (!need(2))
                    return broken("MATCH cut short");
                offset = Le(operands, 2), length = (code & 0x3F) + 1u;
            } else if (code >= 0xC0) {
                operandSize = 3;
                if (!need(3))
                    return broken("MATCH cut short");
                offset = uint32_t{operands[0]} << 16 | Le(operands + 1, 2);
                length = (code & 0x3F) + 1u;
            } else if (code >= 0x10 && code <= 0x1F) {
                operandSize = 4;
                if (!need(4))
                    return broken("MATCH cut short");
                offset = uint32_t{operands[0]} << 16 | Le(operands + 1, 2);
                length = (code & 0x0Fu) << 8 | operands[3];
            } else if (code >= 0x20 && code <= 0x2F) {
                operandSize = 5;
                if (!need(5))
                    return broken("MATCH cut short");
                offset = Le(operands, 4), length = (code & 0x0Fu) << 8 | operands[4];
            } else if (code == 0x07 || code == 0x08) {
                operandSize = code == 0x07 ? 6 : 8;
                if (!need(operandSize))
                    return broken("MATCH cut short");
                offset = Le(operands, 4);
                length = Le(operands + 4, code == 0x07 ? 2 : 4);
            } else {
                return broken("unknown code " + std::to_string(code));
            }
            if (uint64_t{offset} + length > oldLength)
                return broken("MATCH beyond OLD");
            if (!MatchFormIsShortest(code, offset, length))
                return broken("MATCH not in its shortest form, code " + std::to_string(code));
            check.matches++;
            written += length;
            at += operandSize;
            continue;
        }
        if (!DataFormIsShortest(code, length))
            return broken("DATA not in its shortest form, code " + std::to_string(code));
        if (left < operandSize + length)
            return broken("DATA bytes cut short");
        check.datas++;
        written += length;
        at += operandSize + length;
    }
    if (written != afterLength)
        return broken("the commands write " + std::to_string(written) + " bytes, not the AFTER " +
                      std::to_string(afterLength));
    return check;
}
