#include "maker/make_build_file.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/crc32.h"
#include "common/dos.h"
#include "common/file_image.h"
#include "maker/best_build_file.h"
#include "maker/build_buffer.h"
#include "maker/build_file_writer.h"
#include "maker/chunked_search.h"
#include "maker/difference_search.h"
#include "maker/gram_matcher.h"
#include "maker/maker_threads.h"
#include "maker/old_index.h"
#include "maker/overlapped_compression.h"
#include "maker/sectioned_build_file.h"

namespace delta {

namespace {

// What one run holds. A failure gives it all back before the status travels up, so that a caller
// in the same process (a test, a fuzzer) does not inherit the blocks.
struct MakerRun {
    RunContext* context;
    bool imagesBorrowed;  // OLD and NEW are the caller's bytes, not loaded here
    const char* oldName;  // the files they were loaded from, for the report of a file cut shorter
    const char* newName;
    FileImage oldImage;
    FileImage newImage;
    GramMatcher matcher;
    BuildBuffer buffer;
    OverlappedCompression compression;
};

// What pass 1 alone needs; the build buffer and the compression outlive it.
void ReleaseSearch(MakerRun* run) {
    ReleaseGramMatcher(&run->matcher);
    if (run->imagesBorrowed) {
        run->newImage = {};
        run->oldImage = {};
        return;
    }
    ReleaseFile(&run->newImage);
    ReleaseFile(&run->oldImage);
}

// A file of 1 MiB or more is read through a view of it, which saves filling fresh memory with
// it (a 540 MB pair: 1.2 s of 7 s). A view of a file cut shorter meanwhile reads as zeros past
// the cut, and the build file made from them would describe bytes the file never held; so the
// run fails as a read that came up short does, with report 87, before anything is written.
Status ReportCutFile(RunContext* context, const char* name, const FileImage& image) {
    uint32_t now = 0;
    HFILE handle;
    if (DosOpen(name, &handle) == 0) {
        if (DosQueryFileInfo(handle, &now) != 0)
            now = 0;
        DosClose(handle);
    }
    Report(context, 87, "Tried to read %lu bytes of \"%s\", got %lu (DosRc = %lu)",
           static_cast<unsigned long>(image.length), name, static_cast<unsigned long>(now),
           static_cast<unsigned long>(EIO));
    return EIO;
}

// OLD and NEW given back once the search and the layout are done with them; a file that was cut
// while they read it fails the run.
Status GiveBackImages(MakerRun* run) {
    Status status = 0;
    if (ImageWasCut(run->oldImage))
        status = ReportCutFile(run->context, run->oldName, run->oldImage);
    else if (ImageWasCut(run->newImage))
        status = ReportCutFile(run->context, run->newName, run->newImage);
    ReleaseSearch(run);
    return status;
}

void ReleaseRun(MakerRun* run) {
    ReleaseSearch(run);
    ReleaseOverlappedCompression(&run->compression);
    ReleaseBuildBuffer(&run->buffer);
}

// "Loading OLD name (CRC 0x..., n bytes)." The line is flushed before the load, so that a failure
// report follows what the user has already seen.
Status LoadAndShow(RunContext* context, const char* label, const char* name, FileImage* image,
                   uint32_t* crc) {
    Say(context, "Loading %s %s", label, name);
    const Status status = LoadSummed(context, image, name, crc);
    if (status != 0)
        return status;
    char count[kCountTextSize];
    Say(context, " (CRC 0x%08lX, %s bytes).\n", static_cast<unsigned long>(*crc),
        FormatByteCount(count, image->length));
    return 0;
}

// The table builders. Two threads are worth having even on one processor: the second index is
// then built beside the search instead of stopping it.
uint32_t BuildThreads(const RunContext* context) {
    if (!UsesThreads(context))
        return 1;
    return static_cast<uint32_t>(std::clamp<int>(AllowedThreads(context), 2, kMostBuilders));
}

// The search's walks: every allowed processor.
uint32_t SearchThreads(const RunContext* context) {
    return static_cast<uint32_t>(
        std::clamp<int>(AllowedThreads(context), 1, static_cast<int>(kMostChunkWalkers + 1)));
}

GramTuning MakerTuning(const RunContext* context, uint32_t oldLength) {
    GramTuning tuning = DefaultGramTuning(oldLength);
    tuning.threads = BuildThreads(context);
    return tuning;
}

Status BuildTables(MakerRun* run, Matcher* matcher) {
    RunContext* const context = run->context;
    Say(context, "Creating tables");
    const uint32_t oldLength = run->oldImage.length;
    const Status status = BuildGramMatcher(context, &run->matcher, run->oldImage.base, oldLength,
                                           MakerTuning(context, oldLength));
    if (status != 0)
        return status;
    *matcher = {FindNextGramMatch, &run->matcher};
    // The figure is the one users know from the literal index, whatever the matcher takes.
    char count[kCountTextSize];
    Say(context, " (%s bytes in tables).\n",
        FormatByteCount(count, IndexSizeFigure(run->oldImage.length)));
    return Cancelled(context) ? kCancelled : 0;
}

struct ImageChecks {
    uint32_t oldCrc;
    uint32_t newCrc;
};

// NEW's date and time: from NEW's file, or, for NEW in memory, as the caller gives them.
struct NewDateTime {
    const char* fromFile;  // null for NEW in memory
    FileDateTime given;
};

ImageRecord MakeImageRecord(const MakerRun& run, ImageChecks crcs, NewDateTime stamp) {
    ImageRecord record{};
    record.code = kImageRecordCode;
    record.beforeLength = run.oldImage.length;
    record.beforeCrc = crcs.oldCrc;
    record.afterLength = run.newImage.length;
    record.afterCrc = crcs.newCrc;
    record.afterDate = stamp.given.date;
    record.afterTime = stamp.given.time;
    if (stamp.fromFile != nullptr)
        GetFileDateTime(run.context, stamp.fromFile, &record.afterDate, &record.afterTime);
    return record;
}

// Pass 1 into the build buffer, from the image record to END, with the overflow recovery. The
// record is made once the buffer is taken, since a notice about NEW's date belongs after the
// progress bar's scale.
Status RunPass1(MakerRun* run, const Matcher& matcher, ImageChecks crcs, NewDateTime stamp,
                const char* storedName, OverlappedCompression* compression) {
    RunContext* const context = run->context;
    const uint32_t newLength = run->newImage.length;
    Say(context, "Pass 1 - Determining differences...\n");
    if (ShowsProgress(context))
        TellProgress(context, DELTA_PROGRESS_BEGIN, 0, newLength);
    BuildBuffer* buffer = &run->buffer;
    Status status =
        AllocateBuildBuffer(context, buffer, BuildBufferSize(newLength, strlen(storedName)));
    if (status != 0)
        return status;
    AddImageAndName(buffer, MakeImageRecord(*run, crcs, stamp), storedName);
    // The chunks are walked beside the search, which waits for each where it gets ahead.
    ChunkWalks walks;
    status = StartChunkWalks(context, run->matcher, run->newImage, SearchThreads(context), &walks);
    if (status == 0)
        status = DescribeNew(matcher, run->newImage, buffer, compression,
                             walks.chunks != nullptr ? &walks : nullptr);
    const Status walked = FinishChunkWalks(&walks);
    ReleaseChunkWalks(&walks);
    return status != 0 ? status : walked;
}

// A build file written over OLD would leave only a build file that needs the OLD it replaced, and
// one written over NEW would put commands in the place of the file they describe; one that the
// messages also go to (`deltagen OLD NEW B > B`) would carry them among its commands. Each is a
// slip on the command line, so it is refused as soon as both are loaded, before the search, as
// the open of an existing file with O_EXCL is: the reason is EEXIST. A file that cannot be loaded
// is reported as always.
Status RefuseBuildFileOverAnInput(RunContext* context, const char* buildName, const char* oldName,
                                  const char* newName) {
    if (!SameFile(buildName, oldName) && !SameFile(buildName, newName) &&
        !IsWhereMessagesGo(buildName))
        return 0;
    return ReportBuildFileNotOpened(context, buildName, EEXIST);
}

// Level 3 from pass 1's commands: the search's tables are given back first, which makes room for
// the sections and for LZMA2; the sections are laid out while OLD and NEW stand, and compressed
// once they are given back too.
Status WriteSectionedBuildFile(MakerRun* run, uint8_t* commands, uint64_t length,
                               uint64_t prefixLength, BuildFileDestination destination) {
    RunContext* const context = run->context;
    char count[kCountTextSize];
    Say(context, "       * Build commands are %s bytes long (compressed to %.2f%%).\n\n",
        FormatByteCount(count, length + kHeaderSize), PercentOfNew(length, run->newImage.length));
    const uint32_t newLength = run->newImage.length;
    const uint32_t oldLength = run->oldImage.length;
    // The layout needs OLD, NEW and pass 1's commands, not the search's tables.
    ReleaseGramMatcher(&run->matcher);
    run->matcher = {};
    PlainSections sections;
    Status status = LayOutSections(context, run->oldImage, run->newImage, commands, length,
                                   prefixLength, &sections);
    DosFreeMem(commands);
    const Status given = GiveBackImages(run);
    status = status != 0 ? status : given;
    if (status != 0) {
        ReleasePlainSections(&sections);
        return status;
    }
    return CompressAndWriteSections(context, destination, &sections, newLength,
                                    static_cast<uint32_t>(AllowedThreads(context)),
                                    IndexSizeFigure(oldLength));
}

// From the tables on, once OLD and NEW are in the run: pass 1, pass 2 and the build file.
Status MakeFromImages(MakerRun* run, ImageChecks crcs, NewDateTime stamp, const char* storedName,
                      BuildFileDestination destination, MakeChoices choices) {
    Matcher matcher;
    Status status = BuildTables(run, &matcher);
    // --best compresses every candidate itself, pass 1's among them, once all are made; level 3
    // does not compress pass 1's commands at all.
    const bool compressPass1 = !choices.best && choices.level == kFormatLevel;
    if (status == 0)
        status = RunPass1(run, matcher, crcs, stamp, storedName,
                          compressPass1 ? &run->compression : nullptr);
    if (status != 0)
        return status;
    // Only the build buffer (and the compression of its commands) holds data of the run from here
    // on; pass 2 takes the buffer's block.
    const uint32_t newLength = run->newImage.length;
    uint8_t* const commands = run->buffer.base;
    const uint64_t length = BuildStreamLength(run->buffer);
    run->buffer = {};
    if (choices.level == kSectionedLevel)
        return WriteSectionedBuildFile(run, commands, length,
                                       kImageRecordSize + strlen(storedName) + 1, destination);
    if (choices.best) {
        Say(run->context,
            "Pass 2 - Weighing other parses, each compressed by zlib and by libdeflate...\n");
        const BestInputs inputs = {&run->oldImage,
                                   &run->newImage,
                                   &run->matcher,
                                   commands,
                                   length,
                                   kImageRecordSize + strlen(storedName) + 1,
                                   static_cast<uint32_t>(AllowedThreads(run->context))};
        ChosenBuild chosen;
        status = ChooseSmallestBuild(run->context, inputs, &chosen);
        if (status != 0 || chosen.block != nullptr) {
            DosFreeMem(commands);
            const Status given = GiveBackImages(run);
            if (status == 0 && given != 0) {
                DosFreeMem(chosen.block);
                status = given;
            }
            return status != 0 ? status
                               : WriteChosenBuildFile(run->context, destination, chosen, newLength);
        }
    }
    status = GiveBackImages(run);
    if (status != 0) {
        // The compression still reads the commands: it stops before they go.
        ReleaseOverlappedCompression(&run->compression);
        DosFreeMem(commands);
        return status;
    }
    return CompressAndWriteBuildFile(run->context, destination, commands, length, newLength,
                                     &run->compression);
}

Status MakeFromFiles(RunContext* context, BuildFileDestination destination, const char* newName,
                     const char* oldName, const char* storedName, MakeChoices choices) {
    MakerRun run = {};
    run.context = context;
    run.oldName = oldName;
    run.newName = newName;
    ImageChecks crcs;
    Status status = LoadAndShow(context, "OLD", oldName, &run.oldImage, &crcs.oldCrc);
    if (status == 0)
        status = LoadAndShow(context, "NEW", newName, &run.newImage, &crcs.newCrc);
    if (status == 0 && destination.name != nullptr)
        status = RefuseBuildFileOverAnInput(context, destination.name, oldName, newName);
    if (status == 0 && Cancelled(context))
        status = kCancelled;
    if (status == 0)
        status = MakeFromImages(&run, crcs, {newName, {0, 0}}, storedName, destination, choices);
    ReleaseRun(&run);
    return status;
}

}  // namespace

uint32_t GetFileDateTime(RunContext* context, const char* name, uint16_t* date, uint16_t* time) {
    FileDateTime stamp;
    const APIRET rc = DosQueryPathInfo(name, &stamp);
    if (rc != 0) {
        Say(context, "Could not determine the date & time of \"%s\" (DosRc=%lu).\n", name,
            static_cast<unsigned long>(rc));
        stamp = {0, 0};
    }
    *date = stamp.date;
    *time = stamp.time;
    return rc;
}

Status MakeBuildFile(RunContext* context, const char* buildName, const char* newName,
                     const char* oldName, const char* storedName, MakeChoices choices) {
    return MakeFromFiles(context, {buildName, nullptr, nullptr}, newName, oldName, storedName,
                         choices);
}

Status MakeBuildFileFromFiles(RunContext* context, const char* newName, const char* oldName,
                              const char* storedName, uint8_t** build, uint64_t* buildLength,
                              MakeChoices choices) {
    return MakeFromFiles(context, {nullptr, build, buildLength}, newName, oldName, storedName,
                         choices);
}

Status MakeBuildFileInMemory(RunContext* context, const uint8_t* old, uint32_t oldLength,
                             const uint8_t* neu, uint32_t newLength, const char* storedName,
                             FileDateTime newDateTime, uint8_t** build, uint64_t* buildLength,
                             MakeChoices choices) {
    MakerRun run = {};
    run.context = context;
    run.imagesBorrowed = true;
    run.oldImage = {const_cast<uint8_t*>(old), oldLength, false};
    run.newImage = {const_cast<uint8_t*>(neu), newLength, false};
    const ImageChecks crcs = {Crc32Block(old, oldLength), Crc32Block(neu, newLength)};
    const Status status = MakeFromImages(&run, crcs, {nullptr, newDateTime}, storedName,
                                         {nullptr, build, buildLength}, choices);
    ReleaseRun(&run);
    return status;
}

}  // namespace delta
