#include "applier/load_build_file.h"

#include <zlib.h>

#include <cstdio>

#include "common/allocate_block.h"
#include "common/dos.h"
#include "common/file_image.h"

namespace {

// Deflate cannot do better than about 1032:1; the slack covers the zlib wrapper and tiny inputs.
// A length beyond this is a lie that would only make us take memory for nothing.
constexpr uint64_t kBestDeflateRatio = 1032;
constexpr uint64_t kDeflateSlack = 1024;

unsigned long Ul(uint64_t value) {
    return static_cast<unsigned long>(value);
}

Status ReportUndecompressable(int zlibResult) {
    ReportError(213, "Could not uncompress the build commands (Rc = %d)", zlibResult);
    return kUndecompressable;
}

Status CheckHeader(const BuildFileHeader& header, const char* buildName) {
    if (!HasBuildFileMagic(header)) {
        ReportError(175, "The file \"%s\" is not a build file", buildName);
        return kNotABuildFile;
    }
    if (header.completeFlag == 0) {
        ReportError(180, "The file \"%s\" is an incomplete build file", buildName);
        return kIncompleteBuildFile;
    }
    printf("The Build file was build by DELTAGEN.EXE version \"%02lu.%03lu\".\n",
           Ul(header.makerVersion / 1000), Ul(header.makerVersion % 1000));
    if (header.level != kFormatLevel) {
        ReportError(189,
                    "Sorry but this version of DELTAPLY.EXE can't DELTAPLY the file (MakLvl=%hu, "
                    "ReLvl=%hu)",
                    header.level, kFormatLevel);
        return kOtherFormatLevel;
    }
    return 0;
}

// The name runs up to its NUL; there is no length field, so it is taken a byte at a time.
Status TakeStoredName(BuildCursor* cursor, std::string* name) {
    name->clear();
    for (;;) {
        char c;
        const Status status = TakeFromBuildBuffer(cursor, &c, 1);
        if (status != 0)
            return status;
        if (c == '\0')
            return 0;
        name->push_back(c);
    }
}

void Start(AfterBuildBlocks after) {
    if (after.start != nullptr)
        after.start(after.state);
}

Status ReadCommandStream(const char* buildName, LoadedBuild* build, AfterBuildBlocks after) {
    uint8_t bytes[kHeaderSize];
    Status status = TakeFromBuildBuffer(&build->cursor, bytes, kHeaderSize);
    if (status != 0)
        return status;
    BuildFileHeader header;
    DecodeHeader(bytes, &header);
    status = CheckHeader(header, buildName);
    if (status != 0)
        return status;
    if (header.uncompressedLength != 0)
        status = DecompressCommands(&build->cursor, header.uncompressedLength, after);
    else
        Start(after);  // the commands are those of the loaded file
    if (status != 0)
        return status;
    uint8_t record[kImageRecordSize];
    status = TakeFromBuildBuffer(&build->cursor, record, kImageRecordSize);
    if (status != 0)
        return status;
    DecodeImageRecord(record, &build->image);
    return TakeStoredName(&build->cursor, &build->storedName);
}

}  // namespace

Status DecompressCommands(BuildCursor* cursor, uint32_t uncompressedLength,
                          AfterBuildBlocks after) {
    if (uncompressedLength > cursor->remaining * kBestDeflateRatio + kDeflateSlack)
        return ReportUndecompressable(Z_DATA_ERROR);
    void* block;
    const Status allocated = AllocateBlock(&block, uncompressedLength, 204);
    if (allocated != 0)
        return allocated;
    Start(after);
    uLongf produced = uncompressedLength;
    const int result = uncompress(static_cast<Bytef*>(block), &produced,
                                  cursor->base + cursor->position, cursor->remaining);
    if (result != Z_OK) {
        DosFreeMem(block);
        return ReportUndecompressable(result);
    }
    DosFreeMem(cursor->base);
    SetBuildCursor(cursor, static_cast<uint8_t*>(block), static_cast<uint32_t>(produced));
    return 0;
}

Status ReadBuildFile(FileImage file, const char* buildName, LoadedBuild* build,
                     AfterBuildBlocks after) {
    *build = {};
    SetBuildCursor(&build->cursor, file.base, file.length);
    const Status status = ReadCommandStream(buildName, build, after);
    if (status != 0)
        FreeBuildCommands(build);
    return status;
}

Status LoadBuildFile(const char* buildName, LoadedBuild* build, AfterBuildBlocks after) {
    *build = {};
    printf("Loading the build file \"%s\"", buildName);
    fflush(stdout);
    FileImage file;
    const Status status = LoadFile(&file, buildName);
    if (status != 0)
        return status;
    char count[kCountTextSize];
    printf(" (%s bytes).\n", FormatByteCount(count, file.length));
    return ReadBuildFile(file, buildName, build, after);
}

void FreeBuildCommands(LoadedBuild* build) {
    if (build->cursor.base)
        DosFreeMem(build->cursor.base);
    build->cursor = {};
}
