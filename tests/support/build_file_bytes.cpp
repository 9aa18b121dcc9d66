#include "support/build_file_bytes.h"

#include <zlib.h>

#include "common/crc32.h"

using namespace delta;

Bytes DataCommand(const Bytes& data) {
    const EncodedCommand header = EncodeDataHeader(static_cast<uint32_t>(data.size()));
    Bytes bytes(header.bytes, header.bytes + header.size);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

Bytes MatchCommand(uint32_t offset, uint32_t length) {
    const EncodedCommand match = EncodeMatch(offset, length);
    return Bytes(match.bytes, match.bytes + match.size);
}

Bytes Raw(std::initializer_list<uint8_t> bytes) {
    return Bytes(bytes);
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

ImageRecord ImagesOf(const Bytes& oldBytes, const Bytes& newBytes) {
    ImageRecord image{};
    image.code = kImageRecordCode;
    image.beforeLength = static_cast<uint32_t>(oldBytes.size());
    image.beforeCrc = Crc32Block(oldBytes.data(), oldBytes.size());
    image.afterLength = static_cast<uint32_t>(newBytes.size());
    image.afterCrc = Crc32Block(newBytes.data(), newBytes.size());
    // Years count from 1980 and seconds are stored halved, so 43 gives 2023 and 13 gives 26. Only
    // even seconds fit this form.
    image.afterDate = static_cast<uint16_t>(14 | 3 << 5 | 43 << 9);    // 2023-03-14
    image.afterTime = static_cast<uint16_t>(13 | 26 << 5 | 15 << 11);  // 15:26:26
    return image;
}

Bytes CommandStream(const ImageRecord& image, const std::string& storedName,
                    const Bytes& commands) {
    Bytes stream(kImageRecordSize);
    EncodeImageRecord(image, stream.data());
    stream.insert(stream.end(), storedName.begin(), storedName.end());
    stream.push_back(0);
    stream.insert(stream.end(), commands.begin(), commands.end());
    return stream;
}

Bytes Compressed(const Bytes& bytes) {
    // compressBound gives room for the worst case; compress2 then overwrites size with the length
    // really used, and resize cuts off the rest.
    uLongf size = compressBound(bytes.size());
    Bytes packed(size);
    compress2(packed.data(), &size, bytes.data(), bytes.size(), 9);
    packed.resize(size);
    return packed;
}

Bytes BuildFileBytes(const BuildFileHeader& header, const Bytes& body) {
    Bytes file(kHeaderSize);
    EncodeHeader(header, file.data());
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Bytes BuildFileBytes(const Bytes& stream, bool compress) {
    if (!compress)
        return BuildFileBytes(MakeHeader(1, 0), stream);
    return BuildFileBytes(MakeHeader(1, static_cast<uint32_t>(stream.size())), Compressed(stream));
}
