#include "applier/load_build_file.h"

#include <zlib.h>

#include <cstring>

#include "common/allocate_block.h"
#include "common/dos.h"
#include "common/file_image.h"

namespace delta {

namespace {

// Deflate cannot do better than about 1032:1; the slack covers the zlib wrapper and tiny inputs.
// A length beyond this is a lie that would only make us take memory for nothing.
constexpr uint64_t kBestDeflateRatio = 1032;
constexpr uint64_t kDeflateSlack = 1024;

unsigned long Ul(uint64_t value) {
    return static_cast<unsigned long>(value);
}

Status CheckHeader(RunContext* context, const BuildFileHeader& header, const char* buildName) {
    if (!HasBuildFileMagic(header)) {
        Report(context, 175, "The file \"%s\" is not a build file", buildName);
        return kNotABuildFile;
    }
    if (header.completeFlag == 0) {
        Report(context, 180, "The file \"%s\" is an incomplete build file", buildName);
        return kIncompleteBuildFile;
    }
    Say(context, "The Build file was build by DELTAGEN.EXE version \"%02lu.%03lu\".\n",
        Ul(header.makerVersion / 1000), Ul(header.makerVersion % 1000));
    // The level report names the highest level this reader knows.
    if (header.level != kFormatLevel && header.level != kSectionedLevel) {
        Report(context, 189,
               "Sorry but this version of DELTAPLY.EXE can't DELTAPLY the file (MakLvl=%hu, "
               "ReLvl=%hu)",
               header.level, kSectionedLevel);
        return kOtherFormatLevel;
    }
    return 0;
}

// The name runs up to its NUL; there is no length field, so it is taken a byte at a time.
Status TakeStoredName(RunContext* context, BuildCursor* cursor, std::string* name) {
    name->clear();
    for (;;) {
        char c;
        const Status status = TakeFromBuildBuffer(context, cursor, &c, 1);
        if (status != 0)
            return status;
        if (c == '\0')
            return 0;
        name->push_back(c);
    }
}

void Start(OnceTaken after) {
    if (after.start != nullptr)
        after.start(after.state);
}

// The command block, at its final size, for commands that claim to inflate to `length` bytes.
Status TakeCommandBlock(RunContext* context, const BuildCursor& cursor, uint32_t length,
                        void** block) {
    if (length > cursor.remaining * kBestDeflateRatio + kDeflateSlack)
        return ReportUndecompressable(context, Z_DATA_ERROR);
    return AllocateBlock(context, block, length, 204);
}

// On success the cursor moves to the commands in `block`, and the loaded file is given back.
Status InflateWhole(RunContext* context, BuildCursor* cursor, uint8_t* block, uint32_t length) {
    uLongf produced = length;
    const int result =
        uncompress(block, &produced, cursor->base + cursor->position, cursor->remaining);
    if (result != Z_OK) {
        DosFreeMem(block);
        return ReportUndecompressable(context, result);
    }
    DosFreeMem(cursor->base);
    SetBuildCursor(cursor, block, static_cast<uint32_t>(produced));
    return 0;
}

// The commands go on inflating into their block after this returns; the cursor waits for them as
// it reads (see command_feed.h). The loaded file is kept until the inflating ends.
Status StartInflating(RunContext* context, LoadedBuild* build, uint32_t uncompressedLength,
                      OnceTaken after) {
    BuildCursor* cursor = &build->cursor;
    void* block;
    const Status allocated = TakeCommandBlock(context, *cursor, uncompressedLength, &block);
    if (allocated != 0)
        return allocated;
    Start(after);
    auto* const output = static_cast<uint8_t*>(block);
    if (!StartCommandFeed(&build->feed, cursor->base + cursor->position, cursor->remaining, output,
                          uncompressedLength))
        return InflateWhole(context, cursor, output, uncompressedLength);
    build->compressed = cursor->base;
    SetBuildCursor(cursor, output, 0);
    cursor->feed = &build->feed;
    return 0;
}

Status DecompressAsAsked(RunContext* context, LoadedBuild* build, uint32_t uncompressedLength,
                         OnceTaken after, Inflating inflating) {
    if (inflating == Inflating::AlongsideReplay)
        return StartInflating(context, build, uncompressedLength, after);
    return DecompressCommands(context, &build->cursor, uncompressedLength, after);
}

Status TakeImageAndName(RunContext* context, LoadedBuild* build) {
    uint8_t record[kImageRecordSize];
    const Status status = TakeFromBuildBuffer(context, &build->cursor, record, kImageRecordSize);
    if (status != 0)
        return status;
    DecodeImageRecord(record, &build->image);
    return TakeStoredName(context, &build->cursor, &build->storedName);
}

// Level 3: the image record, the name and the table lie in the loaded file as they are; the
// sections are uncompressed whole, and the loaded file is then given back.
Status ReadSections(RunContext* context, const uint8_t header[kHeaderSize], LoadedBuild* build,
                    OnceTaken after) {
    build->level = kSectionedLevel;
    Status status = CheckSectionedHeader(context, header);
    if (status == 0)
        status = TakeImageAndName(context, build);
    if (status == 0)
        status = LoadSections(context, &build->cursor, build->image, &build->sections, after.start,
                              after.state);
    if (status != 0)
        return status;
    DosFreeMem(build->cursor.base);
    build->cursor = {};
    return 0;
}

Status ReadCommandStream(RunContext* context, const char* buildName, LoadedBuild* build,
                         OnceTaken after, Inflating inflating) {
    uint8_t bytes[kHeaderSize];
    Status status = TakeFromBuildBuffer(context, &build->cursor, bytes, kHeaderSize);
    if (status != 0)
        return status;
    BuildFileHeader header;
    DecodeHeader(bytes, &header);
    status = CheckHeader(context, header, buildName);
    if (status != 0)
        return status;
    if (header.level == kSectionedLevel)
        return ReadSections(context, bytes, build, after);
    build->level = kFormatLevel;
    if (header.uncompressedLength != 0)
        status = DecompressAsAsked(context, build, header.uncompressedLength, after, inflating);
    else
        Start(after);  // the commands are those of the loaded file
    if (status != 0)
        return status;
    return TakeImageAndName(context, build);
}

}  // namespace

Status DecompressCommands(RunContext* context, BuildCursor* cursor, uint32_t uncompressedLength,
                          OnceTaken after) {
    void* block;
    const Status allocated = TakeCommandBlock(context, *cursor, uncompressedLength, &block);
    if (allocated != 0)
        return allocated;
    Start(after);
    return InflateWhole(context, cursor, static_cast<uint8_t*>(block), uncompressedLength);
}

Status ReadBuildFile(RunContext* context, FileImage file, const char* buildName, LoadedBuild* build,
                     OnceTaken after, Inflating inflating) {
    *build = {};
    SetBuildCursor(&build->cursor, file.base, file.length);
    const Status status = ReadCommandStream(context, buildName, build, after, inflating);
    if (status != 0)
        ReleaseBuildCommands(build);
    return status;
}

Status LoadBuildFile(RunContext* context, const char* buildName, LoadedBuild* build,
                     OnceTaken after, Inflating inflating) {
    *build = {};
    Say(context, "Loading the build file \"%s\"", buildName);
    FileImage file;
    const Status status = LoadFile(context, &file, buildName);
    if (status != 0)
        return status;
    char count[kCountTextSize];
    Say(context, " (%s bytes).\n", FormatByteCount(count, file.length));
    return ReadBuildFile(context, file, buildName, build, after, inflating);
}

Status LoadBuildBytes(RunContext* context, const char* buildName, const uint8_t* bytes,
                      uint32_t length, LoadedBuild* build, OnceTaken after, Inflating inflating) {
    *build = {};
    Say(context, "Loading the build file \"%s\"", buildName);
    // A block of 0 bytes cannot be had, as for an empty file by name.
    FileImage file;
    const Status status = CopyIntoImage(context, bytes, length, buildName, &file);
    if (status != 0)
        return status;
    char count[kCountTextSize];
    Say(context, " (%s bytes).\n", FormatByteCount(count, length));
    return ReadBuildFile(context, file, buildName, build, after, inflating);
}

Status FinishBuildCommands(RunContext* context, LoadedBuild* build) {
    BuildCursor* cursor = &build->cursor;
    if (cursor->feed == nullptr)
        return 0;
    uint32_t produced;
    const int result = FinishCommandFeed(&build->feed, &produced);
    DosFreeMem(build->compressed);
    build->compressed = nullptr;
    cursor->feed = nullptr;
    cursor->length = produced;
    cursor->remaining = produced - cursor->position;
    return result == Z_OK ? 0 : ReportUndecompressable(context, result);
}

void ReleaseBuildCommands(LoadedBuild* build) {
    uint32_t produced;
    FinishCommandFeed(&build->feed, &produced);
    if (build->compressed)
        DosFreeMem(build->compressed);
    build->compressed = nullptr;
    if (build->cursor.base)
        DosFreeMem(build->cursor.base);
    build->cursor = {};
    ReleaseSections(&build->sections);
}

}  // namespace delta
