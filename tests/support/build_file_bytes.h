// Build files assembled byte by byte, so that tests can make every form the format allows and
// every kind of damage to it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/build_format.h"
#include "support/test_support.h"

// The tests use the core's names as its own code does.
using namespace delta;

// Commands in their shortest forms, and any bytes at all.
Bytes DataCommand(const Bytes& data);
Bytes MatchCommand(uint32_t offset, uint32_t length);
Bytes Raw(std::initializer_list<uint8_t> bytes);
Bytes Join(std::initializer_list<Bytes> parts);

// The image record of a build file that turns `oldBytes` into `newBytes`, with a known stamp.
ImageRecord ImagesOf(const Bytes& oldBytes, const Bytes& newBytes);

// The command stream: image record, stored name and its NUL, then `commands` as they are.
Bytes CommandStream(const ImageRecord& image, const std::string& storedName, const Bytes& commands);

// A complete build file around `stream`: compressed when `compress` (the header then holds the
// stream's length), else as it is.
Bytes BuildFileBytes(const Bytes& stream, bool compress = false);

// The same with a header of one's own making; `uncompressedLength` is written as given.
Bytes BuildFileBytes(const BuildFileHeader& header, const Bytes& body);

// zlib's form of `bytes`.
Bytes Compressed(const Bytes& bytes);
