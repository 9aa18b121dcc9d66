#include "fuzz/checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "applier/check_old_file.h"
#include "applier/interpret_commands.h"
#include "applier/load_build_file.h"
#include "applier/replay_sections.h"
#include "common/build_format.h"
#include "common/crc32.h"
#include "common/dos.h"
#include "common/sectioned_format.h"
#include "delta.h"
#include "maker/build_buffer.h"
#include "maker/build_file_writer.h"
#include "maker/chunked_search.h"
#include "maker/difference_search.h"
#include "maker/gram_matcher.h"
#include "maker/old_index.h"
#include "maker/suffix_matcher.h"
#include "support/format_rules.h"
#include "support/simple_level3_reader.h"

using namespace delta;

namespace {

using Bytes = std::vector<uint8_t>;

// The context of every routine called here: nothing is told, threads as the programs use them.
RunContext* QuietRun() {
    thread_local RunContext context;
    PrepareRunContext(&context, nullptr);
    return &context;
}

const char kBuildName[] = "fuzz.bld";
const char kOldName[] = "fuzz.old";
const char kStoredName[] = "fuzz.new";

struct SplitInput {
    const uint8_t* old;
    size_t oldSize;
    const uint8_t* rest;
    size_t restSize;
};

SplitInput Split(const uint8_t* data, size_t size) {
    if (size < 2)
        return {data, 0, data, 0};
    const size_t oldSize = std::min<size_t>(GetLe16(data), size - 2);
    return {data + 2, oldSize, data + 2 + oldSize, size - 2 - oldSize};
}

// Each file gets a block of its own exact size, as LoadFile gives it, so that a read past either
// end is caught. An empty file fails here as it fails to load (no block of 0 bytes).
Status CopyToBlock(const uint8_t* bytes, size_t size, FileImage* image) {
    *image = {nullptr, 0, false};
    void* block;
    const APIRET rc = DosAllocMem(&block, size);
    if (rc != 0)
        return rc;
    memcpy(block, bytes, size);
    *image = {static_cast<uint8_t*>(block), static_cast<uint32_t>(size), false};
    return 0;
}

std::string Describe(const char* what, uint64_t first, uint64_t second) {
    return std::string(what) + ": " + std::to_string(first) + ", " + std::to_string(second);
}

// The promises about what reached the stream, whatever the outcome of the run.
std::string CheckWritten(const ImageRecord& image, OutputTally tally, const char* bytes,
                         size_t length) {
    if (length > image.afterLength)
        return Describe("written past the AFTER length (written, AFTER length)", length,
                        image.afterLength);
    if (length != tally.written)
        return Describe("the tally is not what the stream received (tally, received)",
                        tally.written, length);
    if (Crc32Block(reinterpret_cast<const uint8_t*>(bytes), length) != tally.crc)
        return "the tally's CRC is not that of the bytes written";
    return "";
}

// WriteTemporaryFile and VerifyResult of a run, with a stream in memory for the temporary file.
Status Replay(LoadedBuild* build, const FileImage& old, Bytes* output, std::string* failure) {
    uint8_t* scratch;
    Status status = TakeScratchBuffer(QuietRun(), &scratch);
    if (status != 0)
        return status;
    char* bytes = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&bytes, &length);
    if (!stream)
        abort();  // the host is out of memory: nothing the programs could be blamed for
    OutputTally tally;
    status =
        ReplayLoadedCommands(build, {QuietRun(), &old, &build->image, scratch}, stream, &tally);
    fclose(stream);
    if (status == 0)
        status = VerifyResult(QuietRun(), build->image, tally);
    *failure = CheckWritten(build->image, tally, bytes, length);
    output->assign(bytes, bytes + length);
    free(bytes);
    DosFreeMem(scratch);
    return status;
}

// Reads `file` (taken over) and replays it against OLD, as ApplyBuildFile does short of the disk.
ReplayOutcome ReadAndReplay(FileImage file, const FileImage& old, Bytes* output) {
    ReplayOutcome outcome = {0, false, ""};
    LoadedBuild build;
    outcome.status = ReadBuildFile(QuietRun(), file, kBuildName, &build);
    if (outcome.status != 0)
        return outcome;
    const Status checked = CheckOldImage(QuietRun(), old, kOldName, build.image, build.storedName);
    // A forged build file can always carry OLD's true CRC, so the replay must stand up to any OLD:
    // it runs whatever the check said.
    if (build.image.afterLength <= kMaxReplayedAfterLength) {
        outcome.replayed = true;
        outcome.status = Replay(&build, old, output, &outcome.failure);
    }
    if (checked != 0)
        outcome.status = checked;
    ReleaseBuildCommands(&build);
    return outcome;
}

// The same run with the commands inflating on a thread while they are replayed, as a threaded
// deltaply runs it. Once the inflating is finished it must end as the run above: a stream found
// damaged then ends it as a failed decompression before anything else would have.
Status ReadAndReplayAlongside(FileImage file, const FileImage& old, Bytes* output,
                              std::string* failure) {
    LoadedBuild build;
    Status status =
        ReadBuildFile(QuietRun(), file, kBuildName, &build, {}, Inflating::AlongsideReplay);
    if (status != 0)
        return status;
    const Status checked = CheckOldImage(QuietRun(), old, kOldName, build.image, build.storedName);
    if (build.image.afterLength <= kMaxReplayedAfterLength)
        status = Replay(&build, old, output, failure);
    const Status finished = FinishBuildCommands(QuietRun(), &build);
    ReleaseBuildCommands(&build);
    return finished != 0 ? finished : checked != 0 ? checked : status;
}

std::string CompareAlongside(const ReplayOutcome& whole, const Bytes& wholeOutput,
                             const SplitInput& input, const FileImage& old) {
    FileImage file;
    if (CopyToBlock(input.rest, input.restSize, &file) != 0)
        return "";
    Bytes output;
    std::string failure;
    const Status status = ReadAndReplayAlongside(file, old, &output, &failure);
    if (!failure.empty())
        return "inflating alongside: " + failure;
    if (status != whole.status)
        return Describe("inflating alongside ends otherwise (alongside, whole)", status,
                        whole.status);
    if (status == 0 && output != wholeOutput)
        return "inflating alongside gives other bytes";
    return "";
}

// CheckBuildFileReplay, with the bytes the whole run's stream received in `*output`.
ReplayOutcome ReplayInput(const SplitInput& input, Bytes* output) {
    FileImage old, file;
    ReplayOutcome outcome = {CopyToBlock(input.old, input.oldSize, &old), false, ""};
    if (outcome.status == 0)
        outcome.status = CopyToBlock(input.rest, input.restSize, &file);
    if (outcome.status == 0) {
        outcome = ReadAndReplay(file, old, output);
        if (outcome.failure.empty())
            outcome.failure = CompareAlongside(outcome, *output, input, old);
    }
    ReleaseFile(&old);
    return outcome;
}

}  // namespace

ReplayOutcome CheckBuildFileReplay(const uint8_t* data, size_t size) {
    Bytes output;
    return ReplayInput(Split(data, size), &output);
}

namespace {

// Pass 1 as deltagen runs it, from the image record to END, with the overflow recovery.
Status MakeCommands(RunContext* run, const Matcher& matcher, const FileImage& old,
                    const FileImage& neu, Bytes* commands, const ChunkWalks* walks = nullptr) {
    ImageRecord record{};
    record.code = kImageRecordCode;
    record.beforeLength = old.length;
    record.beforeCrc = Crc32Block(old.base, old.length);
    record.afterLength = neu.length;
    record.afterCrc = Crc32Block(neu.base, neu.length);
    BuildBuffer buffer;
    Status status =
        AllocateBuildBuffer(run, &buffer, BuildBufferSize(neu.length, strlen(kStoredName)));
    if (status != 0)
        return status;
    AddImageAndName(&buffer, record, kStoredName);
    status = DescribeNew(matcher, neu, &buffer, nullptr, walks);
    commands->assign(buffer.base, buffer.writePos);
    ReleaseBuildBuffer(&buffer);
    return status;
}

size_t FirstDifference(const Bytes& a, const Bytes& b) {
    return std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
}

// `*commands` gets the suffix-array matcher's stream, the one deltagen writes.
// The gram matcher's stream for one tuning; "" when it equals `expected`.
std::string CompareGramMatcher(const char* tuningName, GramTuning tuning, const FileImage& old,
                               const FileImage& neu, const Bytes& expected) {
    // One walk, then chunks as short as a match, of a prime size and of a larger one, walked
    // before the search and beside it (where the search waits for each chunk it reaches), each on
    // a matcher of its own: a search changes its matcher's credit, tables and mode. (The unit
    // tests put a chunk border at every offset of small pairs.)
    struct Walking {
        uint32_t chunkSize;
        bool beside;
    };
    for (const Walking walking :
         {Walking{0, false}, {7, false}, {13, false}, {1024, false}, {7, true}, {1024, true}}) {
        const uint32_t chunkSize = walking.chunkSize;
        const bool beside = walking.beside;
        // One context for the whole search: the walkers read it while the search goes on.
        RunContext* const run = QuietRun();
        GramMatcher grams = {};
        if (BuildGramMatcher(run, &grams, old.base, old.length, tuning) != 0)
            abort();  // out of memory for inputs this small: the host's trouble, not the programs'
        ChunkWalks walks = {nullptr, 0, nullptr, nullptr};
        if (chunkSize != 0 && (beside ? StartChunkWalks(run, grams, neu, 3, &walks, chunkSize)
                                      : WalkChunks(run, grams, neu, 2, &walks, chunkSize)) != 0)
            abort();
        Bytes stream;
        const Status status = MakeCommands(run, {FindNextGramMatch, &grams}, old, neu, &stream,
                                           walks.chunks != nullptr ? &walks : nullptr);
        ReleaseChunkWalks(&walks);
        ReleaseGramMatcher(&grams);
        if (status != 0)
            return Describe("pass 1 failed with the gram matcher (status, 0)", status, 0);
        if (stream != expected)
            return std::string("gram matcher (") + tuningName + ", chunks of " +
                   std::to_string(chunkSize) + (beside ? " walked beside" : "") + "): " +
                   Describe("its command stream differs (first different byte, length)",
                            FirstDifference(stream, expected), expected.size());
    }
    return "";
}

std::string CompareMatchers(const FileImage& old, const FileImage& neu, Bytes* commands) {
    OldIndex index = {};
    SuffixMatcher suffixes = {};
    uint64_t figure;
    if (BuildIndex(QuietRun(), &index, old.base, old.length, &figure) != 0 ||
        BuildSuffixMatcher(QuietRun(), &suffixes, old.base, old.length) != 0)
        abort();  // out of memory for inputs this small: the host's trouble, not the programs'
    Bytes literal;
    const Status suffixStatus =
        MakeCommands(QuietRun(), {FindNextSuffixMatch, &suffixes}, old, neu, commands);
    const Status literalStatus =
        MakeCommands(QuietRun(), {FindNextLiteralMatch, &index}, old, neu, &literal);
    ReleaseSuffixMatcher(&suffixes);
    ReleaseOldIndex(&index);
    if (suffixStatus != 0 || literalStatus != 0)
        return Describe("pass 1 failed (suffix-array, literal)", suffixStatus, literalStatus);
    if (*commands != literal)
        return Describe("the matchers' command streams differ (first different byte, length)",
                        FirstDifference(*commands, literal), literal.size());
    // deltagen's own matcher, as it builds it, and tuned so that chains collide, the optional
    // tables come at once and the suffix array takes over on the way.
    GramTuning crowded = DefaultGramTuning(old.length);
    crowded.headBits = 2;
    crowded.creditPerByte = 1;
    crowded.filterAfter = 0;
    crowded.longAfter = 0;
    std::string failure =
        CompareGramMatcher("as deltagen", DefaultGramTuning(old.length), old, neu, literal);
    if (failure.empty())
        failure = CompareGramMatcher("crowded", crowded, old, neu, literal);
    return failure;
}

// The build file of these commands as deltagen completes it.
Bytes LaidOut(const Bytes& commands, uint32_t uncompressedLength) {
    FileImage block;
    uint8_t* file;
    uint64_t fileLength;
    if (CopyToBlock(commands.data(), commands.size(), &block) != 0 ||
        BuildFileInMemory(QuietRun(), block.base, block.length, uncompressedLength, &file,
                          &fileLength) != 0)
        abort();  // out of memory for inputs this small: the host's trouble, not the programs'
    Bytes bytes(file, file + fileLength);
    DosFreeMem(file);
    return bytes;
}

// Lays the commands out as deltagen does once the file is complete, and applies them.
std::string ApplyForm(const char* form, const Bytes& commands, uint32_t uncompressedLength,
                      const FileImage& old, const FileImage& neu) {
    const Bytes bytes = LaidOut(commands, uncompressedLength);
    FileImage file;
    if (CopyToBlock(bytes.data(), bytes.size(), &file) != 0)
        abort();
    Bytes output;
    const ReplayOutcome outcome = ReadAndReplay(file, old, &output);
    const std::string prefix = std::string(form) + " form: ";
    if (!outcome.failure.empty())
        return prefix + outcome.failure;
    if (!outcome.replayed || outcome.status != 0)
        return prefix +
               Describe("deltaply would fail (replayed, status)", outcome.replayed, outcome.status);
    const Bytes expected(neu.base, neu.base + neu.length);
    if (output != expected)
        return prefix + Describe("the result is not NEW (first different byte, length)",
                                 FirstDifference(output, expected), output.size());
    return "";
}

// `made` applied to OLD through the public interface must give NEW; `what` names it in the failure.
std::string AppliesBackToNew(const Bytes& made, const char* what, const FileImage& old,
                             const FileImage& neu) {
    uint8_t* applied;
    size_t appliedLength;
    delta_result result;
    if (delta_apply(made.data(), made.size(), old.base, old.length, nullptr, &applied,
                    &appliedLength, &result) != 0)
        return Describe((std::string("delta_apply") + what + " failed (status, report)").c_str(),
                        result.status, result.report);
    const Bytes output(applied, applied + appliedLength);
    delta_free(applied);
    if (output != Bytes(neu.base, neu.base + neu.length))
        return std::string("delta_apply") + what + " did not give NEW";
    return "";
}

// delta_make_with the choices into `*made`; `what` names them in the failure.
std::string MakeWith(const delta_make_choices& choices, const char* what, const FileImage& old,
                     const FileImage& neu, Bytes* made) {
    uint8_t* build;
    size_t buildLength;
    delta_result result;
    if (delta_make_with(old.base, old.length, neu.base, neu.length, kStoredName, nullptr, &choices,
                        nullptr, &build, &buildLength, &result) != 0)
        return Describe(
            (std::string("delta_make_with ") + what + " failed (status, report)").c_str(),
            result.status, result.report);
    made->assign(build, build + buildLength);
    delta_free(build);
    return "";
}

// --best must make a build file no larger than the default's (`byDefault`), that keeps every rule
// of the format and that applies back to NEW.
std::string ThroughBest(const Bytes& byDefault, const FileImage& old, const FileImage& neu) {
    delta_make_choices choices;
    delta_make_choices_init(&choices);
    choices.best = 1;
    Bytes made;
    const std::string failure = MakeWith(choices, "--best", old, neu, &made);
    if (!failure.empty())
        return failure;
    if (made.size() > byDefault.size())
        return Describe("--best is larger than the default (best, default)", made.size(),
                        byDefault.size());
    const FormatCheck rules = CheckBuildFileRules(made, old.length);
    if (!rules.broken.empty())
        return "--best broke a rule of the format: " + rules.broken;
    return AppliesBackToNew(made, " of --best", old, neu);
}

// Level 3 of the same pair: a file of that level, whose listing accounts for every byte of NEW and
// which applies back to NEW.
std::string ThroughLevel3(const FileImage& old, const FileImage& neu) {
    delta_make_choices choices;
    delta_make_choices_init(&choices);
    choices.level = DELTA_SECTIONED_LEVEL;
    Bytes made;
    const std::string failure = MakeWith(choices, "level 3", old, neu, &made);
    if (!failure.empty())
        return failure;
    if (made.size() < kHeaderSize || GetLe16(made.data() + 19) != DELTA_SECTIONED_LEVEL)
        return "level 3 was asked for and another level written";
    delta_build_info* info;
    delta_result result;
    if (delta_inspect(made.data(), made.size(), nullptr, &info, nullptr, nullptr, &result) != 0)
        return Describe("delta_inspect of level 3 failed (status, report)", result.status,
                        result.report);
    const uint64_t described = info->data_bytes + info->match_bytes + info->add_bytes;
    delta_free(info);
    if (described != neu.length)
        return Describe("level 3's commands describe another length (described, NEW)", described,
                        neu.length);
    return AppliesBackToNew(made, " of level 3", old, neu);
}

// The public interface must make exactly the build file deltagen writes (of which `expected` is
// the form), and apply it back to NEW.
std::string ThroughTheInterface(const Bytes& expected, const FileImage& old, const FileImage& neu) {
    uint8_t* build;
    size_t buildLength;
    delta_result result;
    if (delta_make(old.base, old.length, neu.base, neu.length, kStoredName, nullptr, nullptr,
                   &build, &buildLength, &result) != 0)
        return Describe("delta_make failed (status, report)", result.status, result.report);
    const Bytes made(build, build + buildLength);
    delta_free(build);
    if (made != expected)
        return Describe("delta_make wrote another build file (first different byte, length)",
                        FirstDifference(made, expected), expected.size());
    std::string failure = AppliesBackToNew(made, "", old, neu);
    if (failure.empty())
        failure = ThroughBest(made, old, neu);
    return failure.empty() ? ThroughLevel3(old, neu) : failure;
}

std::string ApplyBothForms(const Bytes& commands, const FileImage& old, const FileImage& neu) {
    std::string failure = ApplyForm("stored", commands, 0, old, neu);
    Bytes compressed = commands;
    uint64_t length = compressed.size();
    uint32_t uncompressedLength;
    if (CompressBuildCommands(QuietRun(), compressed.data(), &length, &uncompressedLength) != 0)
        abort();  // out of memory for inputs this small: the host's trouble, not the programs'
    compressed.resize(length);
    if (failure.empty() && uncompressedLength != 0)
        failure = ApplyForm("compressed", compressed, uncompressedLength, old, neu);
    const Bytes deltagens =
        uncompressedLength != 0 ? LaidOut(compressed, uncompressedLength) : LaidOut(commands, 0);
    if (failure.empty())
        failure = ThroughTheInterface(deltagens, old, neu);
    return failure;
}

}  // namespace

std::string CheckRoundTrip(const uint8_t* data, size_t size) {
    const SplitInput input = Split(data, std::min(size, kMaxRoundTripInput));
    FileImage old, neu;
    // deltagen cannot load an empty file, so an empty OLD or NEW never reaches its routines.
    if (CopyToBlock(input.old, input.oldSize, &old) != 0)
        return "";
    if (CopyToBlock(input.rest, input.restSize, &neu) != 0) {
        ReleaseFile(&old);
        return "";
    }
    Bytes commands;
    std::string failure = CompareMatchers(old, neu, &commands);
    if (failure.empty())
        failure = ApplyBothForms(commands, old, neu);
    ReleaseFile(&neu);
    ReleaseFile(&old);
    return failure;
}

namespace {

// The fields of a level-3 input (see checks.h), the sections cut short where the input ends.
struct SectionedInput {
    const uint8_t* old;
    size_t oldSize;
    uint32_t afterLength;
    const uint8_t* sections[kSectionCount];
    size_t sectionSizes[kSectionCount];
    bool runCoded;  // the differences are runs of zeros
};

// The `width` bytes at `*at` as a little-endian number; those past the input's end count as 0.
uint32_t TakeField(const uint8_t* data, size_t size, size_t* at, uint32_t width) {
    uint32_t value = 0;
    for (uint32_t k = 0; k < width; k++, ++*at) {
        if (*at < size)
            value |= uint32_t{data[*at]} << (8 * k);
    }
    return value;
}

SectionedInput ReadSectionedInput(const uint8_t* data, size_t size) {
    SectionedInput input = {};
    const SplitInput split = Split(data, size);
    input.old = split.old;
    input.oldSize = split.oldSize;
    size_t at = 0;
    input.afterLength =
        std::min(TakeField(split.rest, split.restSize, &at, 4), kMaxReplayedAfterLength);
    uint32_t wanted[kSectionCount];
    for (uint32_t& length : wanted)
        length = TakeField(split.rest, split.restSize, &at, 2);
    // The top bit of the differences' length asks for them as runs.
    const uint32_t differences = uint32_t(SectionId::Differences);
    input.runCoded = (wanted[differences] & 0x8000) != 0;
    wanted[differences] &= 0x7FFF;
    for (uint32_t s = 0; s < kSectionCount; s++) {
        const size_t start = std::min(at, split.restSize);
        input.sections[s] = split.rest + start;
        input.sectionSizes[s] = std::min<size_t>(wanted[s], split.restSize - start);
        at = start + input.sectionSizes[s];
    }
    return input;
}

// The build file of the input's sections, laid out as deltagen lays out level 3 but with every
// section stored as it is, so that each byte of the input is a byte the reader parses.
Bytes SectionedBuildFile(const SectionedInput& input, uint32_t afterCrc) {
    Bytes file(kHeaderSize + kImageRecordSize);
    EncodeHeader(MakeHeader(1, 0, kSectionedLevel), file.data());
    ImageRecord record{};
    record.code = kImageRecordCode;
    record.beforeLength = static_cast<uint32_t>(input.oldSize);
    record.beforeCrc = Crc32Block(input.old, input.oldSize);
    record.afterLength = input.afterLength;
    record.afterCrc = afterCrc;
    EncodeImageRecord(record, file.data() + kHeaderSize);
    file.push_back('n');
    file.push_back('\0');
    SectionEntry entries[kSectionCount];
    for (uint32_t s = 0; s < kSectionCount; s++)
        entries[s] = {static_cast<uint8_t>(SectionMethod::Plain), 0, input.sectionSizes[s],
                      input.sectionSizes[s]};
    if (input.runCoded)
        entries[uint32_t(SectionId::Differences)].method =
            static_cast<uint8_t>(SectionMethod::Runs);
    const size_t tableAt = file.size();
    file.resize(tableAt + kSectionTableSize);
    EncodeSectionTable(entries, file.data() + tableAt);
    for (uint32_t s = 0; s < kSectionCount; s++)
        file.insert(file.end(), input.sections[s], input.sections[s] + input.sectionSizes[s]);
    return file;
}

// The input of the apply target for OLD and this build file.
Bytes WithOld(const SectionedInput& input, const Bytes& file) {
    Bytes bytes(2);
    PutLe16(bytes.data(), static_cast<uint32_t>(input.oldSize));
    bytes.insert(bytes.end(), input.old, input.old + input.oldSize);
    bytes.insert(bytes.end(), file.begin(), file.end());
    return bytes;
}

ReplayOutcome ReplaySectioned(const SectionedInput& input, uint32_t afterCrc, Bytes* output) {
    const Bytes bytes = WithOld(input, SectionedBuildFile(input, afterCrc));
    return ReplayInput(Split(bytes.data(), bytes.size()), output);
}

// The refusals of docs/format.md's level 3 that need nothing of OLD but its length: a replay and
// delta_inspect, with the BEFORE length standing for OLD's, must make them at the same command.
bool NeedsNoOld(Status status) {
    switch (status) {
        case DELTA_UNKNOWN_LAYOUT:
        case DELTA_BUILD_FILE_TRUNCATED:
        case DELTA_DAMAGED_SECTION:
        case DELTA_SECTION_OVERRUN:
        case DELTA_UNKNOWN_CODE:
        case DELTA_MALFORMED_COMMAND:
        case DELTA_COPY_OUTSIDE_OLD:
        case DELTA_UNUSED_SECTION_BYTES:
            return true;
        default:
            return false;
    }
}

// What delta_inspect makes of the file; "" in `failure` when its counts, where it succeeded,
// account for the AFTER length and for every byte of the differences and the literals.
struct Inspection {
    Status status;
    std::string failure;
};

Inspection InspectSectioned(const SectionedInput& input) {
    const Bytes file = SectionedBuildFile(input, 0);
    delta_build_info* info = nullptr;
    delta_result result;
    Inspection seen = {
        delta_inspect(file.data(), file.size(), nullptr, &info, nullptr, nullptr, &result), ""};
    if (seen.status == 0) {
        const auto& literals = info->sections[uint32_t(SectionId::Literals)];
        const auto& differences = info->sections[uint32_t(SectionId::Differences)];
        const uint64_t described = info->data_bytes + info->match_bytes + info->add_bytes;
        if (info->level != kSectionedLevel || info->image_read != 1)
            seen.failure =
                Describe("it read another file (level, image read)", info->level, info->image_read);
        else if (described != input.afterLength)
            seen.failure = Describe("the counts give another length (counted, AFTER)", described,
                                    input.afterLength);
        else if (info->data_bytes != literals.plain_length)
            seen.failure = Describe("LITERAL bytes are not the literals (counted, section)",
                                    info->data_bytes, literals.plain_length);
        else if (!input.runCoded && info->add_bytes != differences.plain_length)
            seen.failure = Describe("ADD bytes are not the differences (counted, section)",
                                    info->add_bytes, differences.plain_length);
    }
    delta_free(info);
    if (!seen.failure.empty())
        seen.failure = "delta_inspect: " + seen.failure;
    return seen;
}

// delta_inspect against the first replay, which wrote `written` bytes.
std::string CompareInspection(const ReplayOutcome& replay, size_t written,
                              const SectionedInput& input, const Inspection& seen) {
    if (!seen.failure.empty())
        return seen.failure;
    const bool inspectable =
        replay.status == 0 || replay.status == kResultInvalid || NeedsNoOld(replay.status);
    if (!inspectable)
        return "";
    // The result's check is the one refusal that inspecting may not make: without OLD there is no
    // CRC to compare, only the length. It must be made wherever the commands give another length.
    const bool agrees =
        replay.status == kResultInvalid
            ? seen.status == kResultInvalid || (seen.status == 0 && written == input.afterLength)
            : seen.status == replay.status;
    if (!agrees)
        return Describe("delta_inspect ends otherwise than the replay (inspect, replay)",
                        seen.status, replay.status);
    return "";
}

// The tests' own reader of level 3, which shares no code with the library, on the same file and
// OLD: it must end with the replay's status, and where that succeeded it must have made the same
// bytes. Without OLD (`seen` given) it must end as delta_inspect did.
std::string CompareSimpleReader(const SectionedInput& input, uint32_t afterCrc,
                                const ReplayOutcome& replay, const Bytes& written,
                                const Inspection* seen) {
    const Bytes file = SectionedBuildFile(input, afterCrc);
    const simple_level3::Outcome simple =
        simple_level3::ReadLevel3Simply(file, Bytes(input.old, input.old + input.oldSize));
    if (simple.status != replay.status)
        return Describe("the simple reader ends otherwise than the replay (simple, replay)",
                        simple.status, replay.status);
    if (replay.status == 0 && simple.newBytes != written)
        return Describe("the simple reader makes other bytes (first different byte, length)",
                        FirstDifference(simple.newBytes, written), written.size());
    if (seen == nullptr)
        return "";
    const uint32_t listed = simple_level3::CheckLevel3Simply(file).status;
    if (listed != seen->status)
        return Describe("the simple reader's listing ends otherwise (simple, delta_inspect)",
                        listed, seen->status);
    return "";
}

}  // namespace

SectionedOutcome CheckSectionedReplay(const uint8_t* data, size_t size) {
    const SectionedInput input = ReadSectionedInput(data, size);
    Bytes written;
    const ReplayOutcome first = ReplaySectioned(input, 0, &written);
    SectionedOutcome outcome = {first.status, false, first.failure};
    // With no OLD there is no replay to compare with (an empty file cannot be loaded).
    if (!outcome.failure.empty() || input.oldSize == 0)
        return outcome;
    const Inspection seen = InspectSectioned(input);
    outcome.failure = CompareInspection(first, written.size(), input, seen);
    if (outcome.failure.empty())
        outcome.failure = CompareSimpleReader(input, 0, first, written, &seen);
    if (!outcome.failure.empty() || first.status != kResultInvalid ||
        written.size() != input.afterLength)
        return outcome;
    outcome.fixedUp = true;
    Bytes again;
    const uint32_t afterCrc = Crc32Block(written.data(), written.size());
    const ReplayOutcome fixed = ReplaySectioned(input, afterCrc, &again);
    outcome.status = fixed.status;
    // The commands may still go on past the AFTER length, which inspecting has told.
    const Status expected = seen.status == 0 ? 0 : kResultInvalid;
    std::string failure = fixed.failure;
    if (failure.empty() && (!fixed.replayed || fixed.status != expected))
        failure = Describe("the replay ends otherwise (status, expected)", fixed.status, expected);
    if (failure.empty() && again != written)
        failure = Describe("other bytes are written (first different byte, length)",
                           FirstDifference(again, written), written.size());
    if (failure.empty())
        failure = CompareSimpleReader(input, afterCrc, fixed, again, nullptr);
    if (!failure.empty())
        outcome.failure = "with the AFTER CRC fixed up: " + failure;
    return outcome;
}
