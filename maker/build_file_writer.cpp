#include "maker/build_file_writer.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/allocate_block.h"
#include "common/build_format.h"
#include "common/dos.h"

namespace delta {

namespace {

constexpr uint32_t kStreamBufferSize = 31744;

unsigned long Ul(uint64_t value) {
    return static_cast<unsigned long>(value);
}

}  // namespace

double PercentOfNew(uint64_t commandLength, uint32_t newLength) {
    const auto shown = static_cast<uint32_t>(commandLength + kHeaderSize);
    return shown * 100.0 / newLength;
}

int CompressBlock(uint8_t* destination, uint64_t* capacity, const uint8_t* source,
                  uint64_t length) {
    z_stream stream = {};
    int rc = deflateInit2(&stream, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK)
        return rc;
    stream.next_in = const_cast<uint8_t*>(source);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = destination;
    stream.avail_out = static_cast<uInt>(*capacity);
    rc = deflate(&stream, Z_FINISH);
    if (rc == Z_STREAM_END) {
        *capacity = stream.total_out;
        return deflateEnd(&stream);
    }
    deflateEnd(&stream);
    return rc == Z_OK ? Z_BUF_ERROR : rc;
}

Status CompressBuildCommands(RunContext* context, uint8_t* commands, uint64_t* length,
                             uint32_t* uncompressedLength) {
    *uncompressedLength = 0;
    // zlib takes 32-bit counts, and the header holds the length before compression in 32 bits.
    if (*length > UINT32_MAX)
        return 0;
    void* block;
    const Status rc = AllocateBlock(context, &block, *length, 117);
    if (rc != 0)
        return rc;
    auto* work = static_cast<uint8_t*>(block);
    uint64_t compressed = *length;
    if (CompressBlock(work, &compressed, commands, *length) == Z_OK && compressed < *length) {
        memcpy(commands, work, compressed);
        *uncompressedLength = static_cast<uint32_t>(*length);
        *length = compressed;
    }
    DosFreeMem(block);
    return 0;
}

namespace {

// Takes the stream that the second thread finished: false when there is none, which leaves pass 2
// to compress the commands itself. Otherwise, as CompressBuildCommands does, it puts the stream in
// place of the commands when it is strictly shorter and sets `*uncompressedLength` to the length
// before compression, or to 0 when the commands stay as they are. The thread's block is given
// back either way, before pass 2 would take its own.
bool TakeOverlappedStream(OverlappedCompression* compression, uint8_t* commands, uint64_t* length,
                          uint32_t* uncompressedLength) {
    if (compression == nullptr)
        return false;
    uint64_t compressed;
    const OverlapResult result = FinishOverlappedCompression(compression, *length, &compressed);
    *uncompressedLength = 0;
    if (result == OverlapResult::Compressed && compressed < *length) {
        memcpy(commands, compression->output, compressed);
        *uncompressedLength = static_cast<uint32_t>(*length);
        *length = compressed;
    }
    ReleaseOverlappedCompression(compression);
    return result != OverlapResult::NoStream;
}

}  // namespace

Status CompressAndWriteBuildFile(RunContext* context, BuildFileDestination destination,
                                 uint8_t* commands, uint64_t length, uint32_t newLength,
                                 OverlappedCompression* compression) {
    char count[kCountTextSize];
    Say(context, "       * Build commands are %s bytes long (compressed to %.2f%%).\n\n",
        FormatByteCount(count, length + kHeaderSize), PercentOfNew(length, newLength));
    Say(context, "Pass 2 - Compressing the build commands");
    uint32_t uncompressedLength;
    if (!TakeOverlappedStream(compression, commands, &length, &uncompressedLength)) {
        const Status status =
            CompressBuildCommands(context, commands, &length, &uncompressedLength);
        if (status != 0) {
            DosFreeMem(commands);
            return status;
        }
    }
    if (uncompressedLength == 0) {
        Say(context, ".\n       * Data could not be compressed any further!.\n");
    } else {
        Say(context, ".\n       * Build commands now %s bytes long (total size %.2f%%).\n\n",
            FormatByteCount(count, length + kHeaderSize), PercentOfNew(length, newLength));
    }
    return WriteToDestination(context, destination, commands, length, uncompressedLength);
}

Status WriteToDestination(RunContext* context, BuildFileDestination destination, uint8_t* commands,
                          uint64_t length, uint32_t uncompressedLength, uint16_t level) {
    // The file is not opened for a run already cancelled: a build file at the name stays as it is.
    if (Cancelled(context)) {
        DosFreeMem(commands);
        return kCancelled;
    }
    if (destination.name == nullptr)
        return BuildFileInMemory(context, commands, length, uncompressedLength, destination.block,
                                 destination.blockLength, level);
    return WriteBuildFile(context, destination.name, commands, length, uncompressedLength, level);
}

namespace {

Status ReportShortWrite(RunContext* context, uint64_t written, uint64_t length, int error) {
    Report(context, 158, "Wrote %lu out of %lu bytes to the build file (Reason = #%lu - \"%s\")",
           Ul(written), Ul(length), Ul(error), strerror(error));
    return 10159;
}

Status WriteBuildBlock(RunContext* context, FILE* stream, const void* bytes, uint64_t length) {
    if (length == 0)
        return 0;
    const size_t written = StreamWrite(stream, bytes, length);
    return written == length ? 0 : ReportShortWrite(context, written, length, errno);
}

// A build file of 4 GiB or more could never be loaded, since its size does not fit the format's
// 32-bit sizes. Commands that would take it there are refused like a write to a file system whose
// files stop short of 4 GiB, but before the build file is opened: a file already at its name is
// not cut for a run that cannot succeed.
Status RefuseCommandsTooLong(RunContext* context, uint64_t length) {
    return length > UINT32_MAX - kHeaderSize ? ReportShortWrite(context, 0, length, EFBIG) : 0;
}

// The header of the file's format level: the first of the commands' two lengths, at level 2; and
// the level itself.
struct HeaderFields {
    uint32_t uncompressedLength;
    uint16_t level;
};

Status WriteHeader(RunContext* context, FILE* stream, uint8_t completeFlag, HeaderFields fields) {
    uint8_t header[kHeaderSize];
    EncodeHeader(MakeHeader(completeFlag, fields.uncompressedLength, fields.level), header);
    return WriteBuildBlock(context, stream, header, sizeof header);
}

// The build file while it is written: its stream, the stream's buffer, the claim that outlasts the
// stream, and whether this run made the file.
struct BuildStream {
    FILE* stream;
    void* buffer;
    int claim;
    bool created;
};

// Creates the build file with the claim that outlasts the stream, and gives the stream its
// buffer. Reports 724 or 732; after 732 the file is open and claimed, without a buffer.
Status OpenBuildStream(RunContext* context, const char* buildName, BuildStream* build) {
    *build = {nullptr, nullptr, -1, false};
    const int error = StreamCreate(buildName, &build->stream, &build->claim, &build->created);
    if (error != 0)
        return ReportBuildFileNotOpened(context, buildName, error);
    const Status rc = AllocateBlock(context, &build->buffer, kStreamBufferSize, 732);
    if (rc != 0)
        return rc;
    StreamSetBuffer(build->stream, static_cast<char*>(build->buffer), kStreamBufferSize);
    return 0;
}

// A build file this run could not finish. The stream is closed, whatever it still held going to
// the file, and the file cannot stay behind marked complete: one this run made is removed while the
// name still leads to it, so that a failed run leaves nothing where there was nothing; one that
// stood at the name before is emptied through the claim. Nothing else is removed by name, which
// could by then lead to another's file; the moment between the check and the removal is the only
// one in which another process's file put at the name could be taken for this one.
void AbandonBuildFile(const char* buildName, BuildStream* build) {
    if (build->stream != nullptr)
        StreamClose(build->stream);
    if (build->buffer != nullptr)
        DosFreeMem(build->buffer);
    if (build->created && ClaimStandsAt(build->claim, buildName))
        DosDelete(buildName);
    else
        EmptyClaimedFile(build->claim);
    ReleaseClaim(build->claim);
}

// The header marked incomplete, the commands, and the header again marked complete, which stays in
// the stream's buffer until the close.
Status WriteHeadersAndCommands(RunContext* context, FILE* stream, const uint8_t* commands,
                               uint64_t length, HeaderFields fields) {
    Status status = WriteHeader(context, stream, 0, fields);
    if (status == 0)
        status = WriteBuildBlock(context, stream, commands, length);
    if (status != 0)
        return status;
    // The last moment a cancel keeps the file from being marked complete.
    if (Cancelled(context))
        return kCancelled;
    const int error = StreamSeekStart(stream);
    if (error != 0) {
        Report(context, 755,
               "Could not reposition file pointer back to start of build file (Reason = #%lu "
               "- \"%s\")",
               Ul(error), strerror(error));
        return 10756;
    }
    return WriteHeader(context, stream, 1, fields);
}

Status ReportBuildFileNotClosed(RunContext* context, int error) {
    Report(context, 767, "Error closing the build file (Reason = #%lu - \"%s\")", Ul(error),
           strerror(error));
    return 10768;
}

// Another process may have moved the file away meanwhile, or put a file of its own at the name
// (deltaply, with that name as its target): the file written here is then no one's, and the run
// must not end in success. So the name is checked once the last byte is out, against the claim,
// which still holds the file written here wherever it now stands. After that or a failed close
// (where whether the bytes before the complete flag all arrived is unknown) the file is abandoned,
// so that it cannot stay behind marked complete.
Status CloseBuildFile(RunContext* context, const char* buildName, BuildStream* build) {
    int error = StreamClose(build->stream);
    build->stream = nullptr;  // gone whether or not its close succeeded
    if (error == 0 && !ClaimStandsAt(build->claim, buildName))
        error = EBUSY;
    if (error != 0) {
        AbandonBuildFile(buildName, build);
        return ReportBuildFileNotClosed(context, error);
    }
    DosFreeMem(build->buffer);
    ReleaseClaim(build->claim);
    return 0;
}

}  // namespace

Status ReportBuildFileNotOpened(RunContext* context, const char* buildName, int error) {
    Report(context, 724, "Can't open the 'build' file \"%s\" (Reason = #%lu - \"%s\")", buildName,
           Ul(error), strerror(error));
    return 10725;
}

Status WriteBuildFile(RunContext* context, const char* buildName, uint8_t* commands,
                      uint64_t length, uint32_t uncompressedLength, uint16_t level) {
    BuildStream build = {nullptr, nullptr, -1, false};
    Status status = RefuseCommandsTooLong(context, length);
    if (status == 0)
        status = OpenBuildStream(context, buildName, &build);
    if (status == 0)
        status = WriteHeadersAndCommands(context, build.stream, commands, length,
                                         {uncompressedLength, level});
    // Given back on every path, so that a caller in the same process inherits nothing.
    DosFreeMem(commands);
    if (status == 0)
        return CloseBuildFile(context, buildName, &build);
    if (build.stream != nullptr)
        AbandonBuildFile(buildName, &build);
    return status;
}

Status BuildFileInMemory(RunContext* context, uint8_t* commands, uint64_t length,
                         uint32_t uncompressedLength, uint8_t** block, uint64_t* blockLength,
                         uint16_t level) {
    *block = nullptr;
    *blockLength = 0;
    void* file;
    Status status = RefuseCommandsTooLong(context, length);
    if (status == 0)
        status = AllocateBlock(context, &file, kHeaderSize + length, 732);
    if (status == 0) {
        EncodeHeader(MakeHeader(1, uncompressedLength, level), static_cast<uint8_t*>(file));
        memcpy(static_cast<uint8_t*>(file) + kHeaderSize, commands, length);
        *block = static_cast<uint8_t*>(file);
        *blockLength = kHeaderSize + length;
    }
    DosFreeMem(commands);
    return status;
}

}  // namespace delta
