#include "applier/apply_build_file.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "applier/apply_in_memory.h"
#include "applier/check_old_file.h"
#include "applier/early_old_file.h"
#include "applier/interpret_commands.h"
#include "applier/load_build_file.h"
#include "applier/replace_target.h"
#include "applier/replay_sections.h"
#include "applier/second_replay.h"
#include "common/allocate_block.h"
#include "common/build_format.h"
#include "common/crc32.h"
#include "common/dos.h"

namespace delta {

namespace {

// What one run holds. Everything is given back when the run ends, whatever its outcome, so that
// a caller in the same process (a test) inherits nothing.
struct ApplierRun {
    RunContext* context;
    ResultGoes resultGoes;
    HeldResult* held;      // ToMemory
    const char* namedOld;  // OLD as the command line names it, or null
    LoadedBuild build;
    std::string oldName;
    std::string target;
    RunNames names;
    EarlyOldFile early;
    FileImage old;
    TemporaryFile temp;
    uint8_t* scratch;
    OutputTally tally;
    bool replayedAhead;  // the temporary file holds the whole result, not yet closed
};

void ReleaseRun(ApplierRun* run) {
    ReleaseTemporaryFile(&run->temp);
    if (run->scratch)
        DosFreeMem(run->scratch);
    ReleaseEarlyOldFile(&run->early);
    ReleaseFile(&run->old);
    ReleaseBuildCommands(&run->build);
}

// Who replays the commands: the command loop alone, or with a second thread where that pays.
enum class Replay : uint8_t { Alone, InTwo };

// Creates the temporary file and replays the commands into it, leaving it open.
Status ReplayIntoTemporaryFile(ApplierRun* run, BuildCursor* commands, const FileImage* old,
                               bool fromBuildFile, AtTheName atTheName,
                               Replay replay = Replay::Alone) {
    RunContext* const context = run->context;
    Status status = CreateTemporaryFile(context, &run->temp, run->names, atTheName);
    if (status == 0 && run->scratch == nullptr)
        status = TakeScratchBuffer(context, &run->scratch);
    if (status != 0)
        return status;
    const CommandSources sources = {context, old, &run->build.image, run->scratch, !fromBuildFile};
    if (fromBuildFile && run->build.level == kSectionedLevel)
        return ReplaySections(run->build.sections, sources, run->temp.stream, &run->tally);
    if (replay == Replay::InTwo)
        return ReplayInTwo(commands, sources, run->temp.stream, &run->tally);
    return InterpretCommands(commands, sources, run->temp.stream, &run->tally);
}

Status WriteTemporaryFile(ApplierRun* run, BuildCursor* commands, bool fromBuildFile) {
    Status status = ReplayIntoTemporaryFile(run, commands, &run->old, fromBuildFile,
                                            AtTheName::RemoveALeftOver);
    if (status == 0)
        status = CloseTemporaryFile(run->context, &run->temp, run->names);
    return status;
}

Status PutResultInPlace(ApplierRun* run) {
    RunContext* const context = run->context;
    const ImageRecord image = run->build.image;
    ReleaseBuildCommands(&run->build);
    Status status = VerifyResult(context, image, run->tally);
    if (status != 0)
        return status;
    // The last moment a cancel keeps the target as it was.
    if (Cancelled(context))
        return kCancelled;
    // The date is set by name, so only on this run's own file; PutInPlace reports the other case.
    if (TemporaryFileIsIntact(run->temp, run->tally.written))
        SetFileDateTime(context, run->temp.name.c_str(), image.afterDate, image.afterTime);
    status = PutInPlace(context, &run->temp, run->target.c_str(), run->tally.written);
    if (status != 0)
        return status;
    Say(context, "Created \"%s\" (%lu bytes long with CRC 0x%08X), OK\n", run->target.c_str(),
        static_cast<unsigned long>(run->tally.written), run->tally.crc);
    return 0;
}

// OLD is already the result. Where the command line names another file for the result, that file
// is produced all the same, or a run that ends in success would leave it missing or stale: OLD is
// copied by one MATCH through the usual path, written, verified and renamed.
bool ResultGoesElsewhere(const ApplierRun& run, const char* newName) {
    return newName != nullptr && !SameFile(run.target.c_str(), run.oldName.c_str());
}

Status CopyOldAsTheResult(ApplierRun* run) {
    ReleaseBuildCommands(&run->build);
    const EncodedCommand match = EncodeMatch(0, run->old.length);
    uint8_t stream[kMaxCommandSize + 1];
    memcpy(stream, match.bytes, match.size);
    stream[match.size] = kEndCode;
    const uint32_t length = match.size + 1u;
    BuildCursor copy;
    SetBuildCursor(&copy, stream, length);
    const Status status = WriteTemporaryFile(run, &copy, false);
    return status == 0 ? PutResultInPlace(run) : status;
}

// With one argument the build file chooses the file to update. A name that is absolute or climbs
// out of the current folder would let whoever made the build file choose any file whose content
// they know (a shipped configuration file, say) for replacement; such a file is updated only when
// the command line names it.
bool StaysInTheCurrentFolder(const std::string& name) {
    if (!name.empty() && name[0] == '/')
        return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        if (name.compare(start, slash - start, "..") == 0)
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

Status ReportNameOutsideTheFolder(RunContext* context, const std::string& name) {
    Report(context, 245,
           "The build file names \"%s\", which is absolute or has a \"..\" part; give the "
           "OLD and NEW file names to update it",
           name.c_str());
    return kStoredNameOutsideTheFolder;
}

// A large build file's commands take about as long to inflate as to replay, and the replay needs
// only the commands in front of it. So the commands inflate on a thread of their own, OLD is read
// early, and the run replays the commands into the temporary file as they come, once OLD shows it
// is the BEFORE image. None of that may show before the last command has inflated: a
// damaged stream is known only at its end, and must then be the run's one report, before any line
// about OLD, as when the commands are inflated first. So the replay ahead is silent, and a failure
// in it is left for the usual path to meet again and report in its turn: the run removes what it
// wrote and replays afresh there, after the checks. Nor may it touch a file at the temporary name,
// a left-over the usual path would remove only for a sound build file: such a file is kept, and the
// replay ahead is not made.
Inflating InflatingForTheRun(const RunContext* context) {
    const bool ahead = UsesThreads(context) && !Listing(context);
    return ahead ? Inflating::AlongsideReplay : Inflating::Whole;
}

void ReplayAhead(ApplierRun* run) {
    uint32_t crc;
    const FileImage* old = PeekEarlyOldFile(&run->early, run->oldName.c_str(), &crc);
    const ImageRecord& image = run->build.image;
    if (old == nullptr || old->length != image.beforeLength || crc != image.beforeCrc)
        return;
    const BuildCursor commands = run->build.cursor;
    run->context->reportsSilenced = true;
    const Status status = ReplayIntoTemporaryFile(run, &run->build.cursor, old, true,
                                                  AtTheName::KeepAnything, Replay::InTwo);
    run->context->reportsSilenced = false;
    run->replayedAhead = status == 0;
    if (run->replayedAhead)
        return;
    ReleaseTemporaryFile(&run->temp);
    run->build.cursor = commands;
    run->tally = {};
}

// The commands, whole, before anything is said of OLD.
Status FinishCommands(ApplierRun* run) {
    if (run->build.cursor.feed != nullptr)
        ReplayAhead(run);
    const Status status = FinishBuildCommands(run->context, &run->build);
    return status == 0 && Cancelled(run->context) ? kCancelled : status;
}

Status CloseOrWriteTemporaryFile(ApplierRun* run) {
    if (run->replayedAhead)
        return CloseTemporaryFile(run->context, &run->temp, run->names);
    return WriteTemporaryFile(run, &run->build.cursor, true);
}

void StartReadingOld(void* run) {
    auto* applier = static_cast<ApplierRun*>(run);
    StartEarlyOldFile(applier->context, &applier->early, applier->namedOld);
}

// A result that is not written to the target: held for the caller, or, for a check, only verified.
Status HoldOrCheckResult(ApplierRun* run, Status checked) {
    RunContext* const context = run->context;
    if (run->resultGoes == ResultGoes::Nowhere && checked == 0) {
        uint32_t crc;
        checked = ReplayHeld(context, &run->build, run->old, nullptr, &crc);
        if (checked == 0)
            Say(context,
                "Checked \"%s\": the build file turns it into %lu bytes with CRC 0x%08X, OK\n",
                run->oldName.c_str(), static_cast<unsigned long>(run->build.image.afterLength),
                crc);
    }
    if (run->resultGoes == ResultGoes::Nowhere || (checked != 0 && checked != kAlreadyUpToDate))
        return checked;
    HeldResult* const held = run->held;
    *held = {nullptr, 0, 0, false};
    if (checked == kAlreadyUpToDate) {
        const Status status = CopyResult(context, run->old.base, run->old.length, &held->bytes);
        if (status != 0)
            return status;
        held->length = run->old.length;
        held->crc = Crc32Block(run->old.base, run->old.length);
        held->alreadyUpToDate = true;
        return 0;
    }
    const Status status = ReplayHeld(context, &run->build, run->old, &held->bytes, &held->crc);
    if (status == 0)
        held->length = run->build.image.afterLength;
    return status;
}

Status Apply(ApplierRun* run, const ApplyRequest& request) {
    RunContext* const context = run->context;
    const char* const buildName = request.buildName;
    const char* const oldName = request.oldName;
    const char* const newName = request.newName;
    run->namedOld = oldName;
    const OnceTaken readOld = {oldName ? StartReadingOld : nullptr, run};
    // Only a result written to the target is replayed while the commands inflate.
    const Inflating inflating = request.resultGoes == ResultGoes::ToTheTarget
                                    ? InflatingForTheRun(context)
                                    : Inflating::Whole;
    Status status = request.buildBytes != nullptr
                        ? LoadBuildBytes(context, buildName, request.buildBytes,
                                         request.buildLength, &run->build, readOld, inflating)
                        : LoadBuildFile(context, buildName, &run->build, readOld, inflating);
    if (status != 0)
        return status;
    if (oldName == nullptr && !StaysInTheCurrentFolder(run->build.storedName)) {
        status = FinishBuildCommands(context, &run->build);  // a damaged stream is told first
        return status != 0 ? status : ReportNameOutsideTheFolder(context, run->build.storedName);
    }
    run->oldName = oldName ? oldName : run->build.storedName;
    // The build file names OLD: it is read early from here, while the commands still inflate.
    if (oldName == nullptr && run->build.cursor.feed != nullptr)
        StartEarlyOldFile(context, &run->early, run->oldName.c_str());
    run->target = newName ? newName : run->oldName;
    run->names = {buildName, run->oldName.c_str(), run->target.c_str()};
    status = FinishCommands(run);
    if (status != 0)
        return status;
    status = LoadAndCheckOldFile(context, run->oldName.c_str(), run->build.image,
                                 run->build.storedName, &run->early, &run->old);
    if (run->resultGoes != ResultGoes::ToTheTarget)
        return HoldOrCheckResult(run, status);
    if (status == kAlreadyUpToDate && ResultGoesElsewhere(*run, newName))
        return CopyOldAsTheResult(run);
    if (status == 0)
        status = CloseOrWriteTemporaryFile(run);
    if (status == 0)
        status = PutResultInPlace(run);
    return status;
}

}  // namespace

Status ApplyBuild(RunContext* context, const ApplyRequest& request, HeldResult* held) {
    ApplierRun run = {};
    run.context = context;
    run.resultGoes = request.resultGoes;
    run.held = held;
    const Status status = Apply(&run, request);
    ReleaseRun(&run);
    return status;
}

Status ApplyBuildFile(RunContext* context, const char* buildName, const char* oldName,
                      const char* newName) {
    const ApplyRequest request = {buildName, nullptr, 0, oldName, newName, ResultGoes::ToTheTarget};
    return ApplyBuild(context, request, nullptr);
}

}  // namespace delta
