#include "maker/make_build_file.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/crc32.h"
#include "common/dos.h"
#include "common/file_image.h"
#include "common/start_thread.h"
#include "maker/build_buffer.h"
#include "maker/build_file_writer.h"
#include "maker/difference_search.h"
#include "maker/gram_matcher.h"
#include "maker/old_index.h"
#include "maker/overlapped_compression.h"

bool MakerUsesThreads = true;

namespace {

// What one run holds. A failure gives it all back before the status travels up, so that a caller
// in the same process (a test, a fuzzer) does not inherit the blocks.
struct MakerRun {
    FileImage oldImage;
    FileImage newImage;
    GramMatcher matcher;
    BuildBuffer buffer;
    OverlappedCompression compression;
};

// What pass 1 alone needs; the build buffer and the compression outlive it.
void ReleaseSearch(MakerRun* run) {
    FreeGramMatcher(&run->matcher);
    FreeFile(&run->newImage);
    FreeFile(&run->oldImage);
}

void ReleaseRun(MakerRun* run) {
    ReleaseSearch(run);
    EndOverlappedCompression(&run->compression);
    FreeBuildBuffer(&run->buffer);
}

// How often pass 1 tells the compressing thread of new commands.
constexpr uint64_t kPublishStep = uint64_t{256} << 10;

void PublishGrowth(void* compression, uint64_t streamLength, uint64_t described) {
    PublishCommands(static_cast<OverlappedCompression*>(compression), streamLength, described);
}

// "Loading OLD name (CRC 0x..., n bytes)." The line is flushed before the load, so that a failure
// report follows what the user has already seen.
Status LoadAndShow(const char* label, const char* name, FileImage* image, uint32_t* crc,
                   OnceTaken onceTaken = {}) {
    printf("Loading %s %s", label, name);
    fflush(stdout);
    const Status status = LoadFile(image, name, OnFailure::Report, onceTaken);
    if (status != 0)
        return status;
    *crc = Crc32Block(image->base, image->length);
    char count[kCountTextSize];
    printf(" (CRC 0x%08lX, %s bytes).\n", static_cast<unsigned long>(*crc),
           FormatByteCount(count, image->length));
    fflush(stdout);
    return 0;
}

// The processors this process may run on. Two threads are worth having even on one processor:
// the second index is then built beside the search instead of stopping it.
uint32_t BuildThreads() {
    cpu_set_t allowed;
    const int processors =
        sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 2;
    return static_cast<uint32_t>(std::clamp<int>(processors, 2, kMostBuilders));
}

GramTuning MakerTuning(uint32_t oldLength) {
    GramTuning tuning = DefaultGramTuning(oldLength);
    tuning.threads = MakerUsesThreads ? BuildThreads() : 1;
    return tuning;
}

// With threads allowed, the tables are built from OLD while NEW is read. The build starts once
// NEW's block is taken, so that a run short of memory fails in NEW's load only where it would
// without threads. It stays quiet about a block it cannot have, since its report would land among
// the lines about NEW: the tables are then built again in their turn, where a failure is reported
// as always.
struct EarlyTables {
    MakerRun* run;
    pthread_t thread;
    bool started;
    Status status;
};

void* BuildTablesEarly(void* tables) {
    auto* early = static_cast<EarlyTables*>(tables);
    const FileImage& old = early->run->oldImage;
    early->status = BuildGramMatcher(&early->run->matcher, old.base, old.length,
                                     MakerTuning(old.length), OnFailure::StayQuiet);
    return nullptr;
}

void StartEarlyTables(void* tables) {
    auto* early = static_cast<EarlyTables*>(tables);
    early->started = MakerUsesThreads && StartThread(&early->thread, BuildTablesEarly, early);
}

// Whether the early build stands; it is waited for first.
bool EarlyTablesStand(EarlyTables* early) {
    if (!early->started)
        return false;
    pthread_join(early->thread, nullptr);
    early->started = false;
    return early->status == 0;
}

Status BuildTables(MakerRun* run, EarlyTables* early, Matcher* matcher) {
    printf("Creating tables");
    fflush(stdout);
    const uint32_t oldLength = run->oldImage.length;
    if (!EarlyTablesStand(early)) {
        const Status status =
            BuildGramMatcher(&run->matcher, run->oldImage.base, oldLength, MakerTuning(oldLength));
        if (status != 0)
            return status;
    }
    *matcher = {FindNextGramMatch, &run->matcher};
    // The figure is the one users know from the literal index, whatever the matcher takes.
    char count[kCountTextSize];
    printf(" (%s bytes in tables).\n",
           FormatByteCount(count, IndexSizeFigure(run->oldImage.length)));
    fflush(stdout);
    return 0;
}

struct ImageChecks {
    uint32_t oldCrc;
    uint32_t newCrc;
};

ImageRecord MakeImageRecord(const MakerRun& run, ImageChecks crcs, const char* newName) {
    ImageRecord record{};
    record.code = kImageRecordCode;
    record.beforeLength = run.oldImage.length;
    record.beforeCrc = crcs.oldCrc;
    record.afterLength = run.newImage.length;
    record.afterCrc = crcs.newCrc;
    GetFileDateTime(newName, &record.afterDate, &record.afterTime);
    return record;
}

// Pass 1 into the build buffer, from the image record to END, with the overflow recovery.
Status RunPass1(MakerRun* run, const Matcher& matcher, ImageChecks crcs, const char* newName,
                const char* storedName) {
    printf("Pass 1 - Determining differences...\n");
    Progress progress = {0, ConsoleWantsUtf8()};
    if (ProgressBarEnabled)
        PrintProgressScale(progress);
    BuildBuffer* buffer = &run->buffer;
    const Status status =
        AllocateBuildBuffer(buffer, BuildBufferSize(run->newImage.length, strlen(storedName)));
    if (status != 0)
        return status;
    AddImageAndName(buffer, MakeImageRecord(*run, crcs, newName), storedName);
    const BuildBuffer saved = *buffer;
    StreamWatch watch = {};
    if (MakerUsesThreads && StartOverlappedCompression(&run->compression, buffer->base,
                                                       buffer->size, run->newImage.length))
        watch = {PublishGrowth, &run->compression, kPublishStep};
    if (ProgressBarEnabled)
        PrintFirstProgressBlock(progress);
    RunSearchLoop(matcher, run->newImage, buffer, &progress, watch);
    AddEndCommand(buffer);
    if (ProgressBarEnabled) {
        ShowProgress(&progress, run->newImage.length, run->newImage.length);
        printf("\n\n");
    }
    if (!buffer->overflow)
        return 0;
    // The recovery writes over commands the second thread may have read.
    EndOverlappedCompression(&run->compression);
    return RecoverFromOverflow(buffer, saved, run->newImage.base, run->newImage.length);
}

// A build file written over OLD would leave only a build file that needs the OLD it replaced, and
// one written over NEW would put commands in the place of the file they describe; one that the
// messages also go to (`deltagen OLD NEW B > B`) would carry them among its commands. Each is a
// slip on the command line, so it is refused as soon as both are loaded, before the search, as
// the open of an existing file with O_EXCL is: the reason is EEXIST. A file that cannot be loaded
// is reported as always.
Status RefuseBuildFileOverAnInput(const char* buildName, const char* oldName, const char* newName) {
    if (!SameFile(buildName, oldName) && !SameFile(buildName, newName) &&
        !IsWhereMessagesGo(buildName))
        return 0;
    return ReportBuildFileNotOpened(buildName, EEXIST);
}

}  // namespace

uint32_t GetFileDateTime(const char* name, uint16_t* date, uint16_t* time) {
    FileDateTime stamp;
    const APIRET rc = DosQueryPathInfo(name, &stamp);
    if (rc != 0) {
        printf("Could not determine the date & time of \"%s\" (DosRc=%lu).\n", name,
               static_cast<unsigned long>(rc));
        stamp = {0, 0};
    }
    *date = stamp.date;
    *time = stamp.time;
    return rc;
}

Status MakeBuildFile(const char* buildName, const char* newName, const char* oldName,
                     const char* storedName) {
    MakerRun run = {};
    EarlyTables early = {&run, {}, false, 0};
    ImageChecks crcs;
    Matcher matcher;
    Status status = LoadAndShow("OLD", oldName, &run.oldImage, &crcs.oldCrc);
    if (status == 0)
        status =
            LoadAndShow("NEW", newName, &run.newImage, &crcs.newCrc, {StartEarlyTables, &early});
    if (status == 0)
        status = RefuseBuildFileOverAnInput(buildName, oldName, newName);
    if (status == 0)
        status = BuildTables(&run, &early, &matcher);
    EarlyTablesStand(&early);  // after a failure to load NEW, the build must end before the release
    if (status == 0)
        status = RunPass1(&run, matcher, crcs, newName, storedName);
    if (status != 0) {
        ReleaseRun(&run);
        return status;
    }
    // Only the build buffer (and the compression of its commands) holds data of the run from here
    // on; pass 2 takes the buffer's block.
    const uint32_t newLength = run.newImage.length;
    uint8_t* const commands = run.buffer.base;
    const uint64_t length = BuildStreamLength(run.buffer);
    run.buffer = {};
    ReleaseSearch(&run);
    status = CompressAndWriteBuildFile(buildName, commands, length, newLength, &run.compression);
    ReleaseRun(&run);
    return status;
}
