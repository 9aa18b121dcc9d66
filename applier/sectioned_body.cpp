#include "applier/sectioned_body.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "applier/applier_threads.h"
#include "applier/interpret_commands.h"
#include "common/allocate_block.h"
#include "common/dos.h"
#include "common/section_compression.h"

namespace delta {

namespace {

constexpr const char* kSectionNames[kSectionCount] = {"commands", "differences", "literals"};

unsigned long Ul(uint64_t value) {
    return static_cast<unsigned long>(value);
}

Status ReportUnknownLayout(RunContext* context, const char* what) {
    Report(context, 217,
           "The build file's layout is not one this version of DELTAPLY.EXE knows (%s)", what);
    return kUnknownLayout;
}

Status CheckEntry(RunContext* context, uint32_t s, const SectionEntry& entry) {
    char what[96];
    const bool runsElsewhere = IsRunCoded(entry.method) && s != uint32_t(SectionId::Differences);
    if (entry.method > kKnownMethods || runsElsewhere)
        snprintf(what, sizeof what, "the %s section's method is %u", kSectionNames[s],
                 unsigned{entry.method});
    else if (entry.property > kLargestLzma2Property)
        snprintf(what, sizeof what, "the %s section's property is %u", kSectionNames[s],
                 unsigned{entry.property});
    else if (!IsCompressed(entry.method) &&
             (entry.property != 0 || entry.plainLength != entry.storedLength))
        snprintf(what, sizeof what, "the %s section is stored plain with other lengths",
                 kSectionNames[s]);
    else
        return 0;
    return ReportUnknownLayout(context, what);
}

// The most bytes a section can hold for a NEW of `afterLength` bytes: each difference and literal
// byte goes into NEW once, and each command but END writes a byte at least.
uint64_t LargestPlainLength(uint32_t s, uint8_t method, uint64_t afterLength) {
    if (s == uint32_t(SectionId::Commands))
        return afterLength * kLongestSectionedCommand + 1;
    // A run of a number and a byte for each difference byte, and the zeros at the end.
    if (IsRunCoded(method))
        return afterLength * (kLongestNumber + 1) + kLongestNumber;
    return afterLength;
}

Status ReportDamagedSection(RunContext* context, uint32_t s, uint64_t length, int code) {
    Report(context, 219,
           "Could not uncompress the %s section of the build file into its %lu bytes (Rc = %d)",
           kSectionNames[s], Ul(length), code);
    return kDamagedSection;
}

Status ReportOverrun(RunContext* context, uint32_t s, uint64_t wanted, uint64_t left) {
    Report(context, 223,
           "The %s section of the build file ends before a command's bytes (%lu wanted, only %lu "
           "left)",
           kSectionNames[s], Ul(wanted), Ul(left));
    return kSectionOverrun;
}

Status ReportMalformed(RunContext* context, uint8_t code, uint64_t at, const char* what) {
    Report(context, 225, "Malformed command 0x%02X at byte %lu of the commands section (%s)", code,
           Ul(at), what);
    return kMalformedCommand;
}

// Every stretch of every LZMA2 section that begins with a dictionary reset is a job (see
// section_compression.h); the workers take the next one from a shared count until none is left.
struct PieceJob {
    uint32_t section;
    StreamPiece piece;
    bool sound;
};

struct DecodePool {
    RunContext* context;
    const uint8_t* stored[kSectionCount];
    SectionedBody* body;
    PieceJob* jobs;
    uint64_t count;
    uint64_t next;  // shared: the next job to take
};

void* UncompressPieces(void* argument) {
    auto* pool = static_cast<DecodePool*>(argument);
    for (;;) {
        const uint64_t k = AddShared(pool->next, uint64_t{1}, std::memory_order_relaxed);
        if (k >= pool->count)
            return nullptr;
        PieceJob& job = pool->jobs[k];
        const SectionEntry& entry = pool->body->entries[job.section];
        int code;
        job.sound = UncompressPiece(pool->context, pool->stored[job.section], job.piece,
                                    Lzma2DictionarySize(entry.property),
                                    pool->body->plain[job.section], &code);
    }
}

// The pieces of every LZMA2 section, `counts` of each as its chunk headers showed them (0 for a
// section stored as it is). Where there is no memory for the jobs, every section is left to be
// uncompressed whole.
void ListPieces(RunContext* context, DecodePool* pool, const uint64_t counts[kSectionCount],
                bool pieced[kSectionCount]) {
    uint64_t total = 0;
    for (uint32_t s = 0; s < kSectionCount; s++) {
        pieced[s] = counts[s] != 0;
        total += counts[s];
    }
    if (total == 0)
        return;
    void* block;
    if (AllocateBlock(context, &block, total * (sizeof(PieceJob) + sizeof(StreamPiece)), 204,
                      OnFailure::StayQuiet) != 0) {
        for (uint32_t s = 0; s < kSectionCount; s++)
            pieced[s] = false;
        return;
    }
    pool->jobs = static_cast<PieceJob*>(block);
    auto* pieces = reinterpret_cast<StreamPiece*>(pool->jobs + total);
    for (uint32_t s = 0; s < kSectionCount; s++) {
        if (!pieced[s])
            continue;
        const SectionEntry& entry = pool->body->entries[s];
        uint64_t count;
        FindPieces(pool->stored[s], entry.storedLength, entry.plainLength, pieces, &count);
        for (uint64_t k = 0; k < count; k++)
            pool->jobs[pool->count++] = {s, pieces[k], false};
        pieces += count;
    }
}

// The run's thread uncompresses pieces too, beside up to AllowedThreads - 1 workers.
void UncompressAllPieces(DecodePool* pool) {
    constexpr uint32_t kMostWorkers = 63;
    Thread workers[kMostWorkers];
    uint32_t started = 0;
    const uint64_t threads = static_cast<uint64_t>(AllowedThreads(pool->context));
    const uint64_t wanted = pool->count < threads ? pool->count : threads;
    while (started + 1 < wanted && started < kMostWorkers &&
           StartApplierHelper(ApplierHelper::SectionDecoder, &workers[started], UncompressPieces,
                              pool))
        started++;
    UncompressPieces(pool);
    for (uint32_t k = 0; k < started; k++)
        JoinThread(&workers[k]);
}

// Every section into its block. A section whose pieces do not all uncompress on their own is
// uncompressed again from its start, as one stream, which alone says whether it is damaged: a
// piece may lean on the state of the one before it where a maker other than deltagen wrote it.
Status UncompressSections(RunContext* context, const uint8_t* stored, SectionedBody* body,
                          const uint64_t pieceCounts[kSectionCount]) {
    DecodePool pool = {context, {}, body, nullptr, 0, 0};
    for (uint32_t s = 0; s < kSectionCount; s++) {
        pool.stored[s] = stored;
        stored += body->entries[s].storedLength;
    }
    bool pieced[kSectionCount];
    ListPieces(context, &pool, pieceCounts, pieced);
    UncompressAllPieces(&pool);
    for (uint64_t k = 0; k < pool.count; k++)
        pieced[pool.jobs[k].section] = pieced[pool.jobs[k].section] && pool.jobs[k].sound;
    if (pool.jobs != nullptr)
        DosFreeMem(pool.jobs);
    for (uint32_t s = 0; s < kSectionCount; s++) {
        int code;
        const SectionEntry& entry = body->entries[s];
        if (pieced[s] || UncompressSection(context, entry, pool.stored[s], body->plain[s], &code))
            continue;
        if (IsOutOfMemory(code)) {
            // What liblzma asked for was refused by the run's memory limit or the host.
            Report(context, 204, "Could not allocate a buffer of %lu bytes (DosRc = %lu)",
                   Ul(entry.plainLength), Ul(ENOMEM));
            return ENOMEM;
        }
        return ReportDamagedSection(context, s, entry.plainLength, code);
    }
    return Cancelled(context) ? kCancelled : 0;
}

}  // namespace

Status CheckSectionedHeader(RunContext* context, const uint8_t header[kHeaderSize]) {
    for (uint32_t k = 21; k < kHeaderSize; k++) {
        if (header[k] != 0) {
            char what[64];
            snprintf(what, sizeof what, "header byte %lu is 0x%02X", Ul(k), header[k]);
            return ReportUnknownLayout(context, what);
        }
    }
    return 0;
}

Status LoadSections(RunContext* context, BuildCursor* cursor, const ImageRecord& image,
                    SectionedBody* body, void (*startOld)(void*), void* startState) {
    *body = {};
    uint8_t table[kSectionTableSize];
    Status status = TakeFromBuildBuffer(context, cursor, table, kSectionTableSize);
    if (status != 0)
        return status;
    DecodeSectionTable(table, body->entries);
    uint64_t stored = 0;
    for (uint32_t s = 0; s < kSectionCount; s++) {
        status = CheckEntry(context, s, body->entries[s]);
        if (status != 0)
            return status;
        const uint64_t length = body->entries[s].storedLength;
        stored = length > UINT32_MAX || stored + length > UINT32_MAX ? uint64_t{UINT32_MAX} + 1
                                                                     : stored + length;
    }
    if (stored > cursor->remaining) {
        const uint32_t wanted = stored > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(stored);
        return TakeFromBuildBuffer(context, cursor, nullptr, wanted);
    }
    if (stored < cursor->remaining)
        return ReportUnknownLayout(context, "bytes follow the last section");
    // An LZMA2 stream's chunk headers tell how much each chunk gives, and a decoder reads them as
    // they stand: a stream whose headers do not add up to its plain length, or do not end with the
    // end marker at its stored length, cannot give that length. Checked before the block is
    // taken, so that a few bytes of table cannot make the reader take gigabytes for nothing.
    const uint8_t* storedAt = cursor->base + cursor->position;
    uint64_t pieceCounts[kSectionCount] = {};
    for (uint32_t s = 0; s < kSectionCount; s++) {
        const SectionEntry& entry = body->entries[s];
        if (entry.plainLength > LargestPlainLength(s, entry.method, image.afterLength) ||
            (IsCompressed(entry.method) &&
             !FindPieces(storedAt, entry.storedLength, entry.plainLength, nullptr,
                         &pieceCounts[s])))
            return ReportDamagedSection(context, s, entry.plainLength, 0);
        storedAt += entry.storedLength;
    }
    for (uint32_t s = 0; s < kSectionCount && status == 0; s++) {
        const uint64_t length = body->entries[s].plainLength;
        void* block = nullptr;
        if (length != 0)
            status = AllocateBlock(context, &block, length, 204);
        body->plain[s] = static_cast<uint8_t*>(block);
    }
    if (status == 0 && startOld != nullptr)
        startOld(startState);
    if (status == 0)
        status = UncompressSections(context, cursor->base + cursor->position, body, pieceCounts);
    if (status != 0)
        ReleaseSections(body);
    return status;
}

void ReleaseSections(SectionedBody* body) {
    for (uint8_t* plain : body->plain) {
        if (plain != nullptr)
            DosFreeMem(plain);
    }
    *body = {};
}

SectionedReader StartSectionedReader(RunContext* context, const SectionedBody& body,
                                     uint64_t oldLength, uint64_t afterLength,
                                     TooLongReport tooLong) {
    SectionedReader reader = {};
    reader.context = context;
    reader.body = &body;
    reader.oldLength = oldLength;
    reader.afterLength = afterLength;
    reader.tooLong = tooLong;
    return reader;
}

namespace {

uint64_t Left(const SectionedReader& reader, SectionId id) {
    const uint32_t s = uint32_t(id);
    return reader.body->entries[s].plainLength - reader.at[s];
}

// One operand of the command whose code byte is at `codeAt`.
Status TakeNumber(SectionedReader* reader, uint8_t code, uint64_t codeAt, uint64_t* value) {
    const uint32_t commands = uint32_t(SectionId::Commands);
    const uint64_t left = Left(*reader, SectionId::Commands);
    const uint8_t* in = reader->body->plain[commands] + reader->at[commands];
    uint32_t size = 0;
    switch (GetNumber(in, left, value, &size)) {
        case NumberRead::Read:
            reader->at[commands] += size;
            return 0;
        case NumberRead::CutShort:
            return ReportOverrun(reader->context, commands, left + 1, left);
        case NumberRead::TooLong:
            break;
    }
    return ReportMalformed(reader->context, code, codeAt, "a number longer than 64 bits");
}

Status ReportCopyOutsideOld(const SectionedReader& reader, SectionedCode code, uint32_t length,
                            int64_t start) {
    Report(reader.context, 543, "%s of %lu bytes from offset %lld leaves the OLD file (%lu bytes)",
           AddsDifferences(code) ? "ADD" : "COPY", Ul(length), static_cast<long long>(start),
           Ul(reader.oldLength));
    return kCopyOutsideOld;
}

// At END: every byte of every section used; of the differences, every run and every zero.
Status CheckUsedUp(const SectionedReader& reader) {
    for (uint32_t s = 0; s < kSectionCount; s++) {
        uint64_t left = reader.body->entries[s].plainLength - reader.at[s];
        if (s == uint32_t(SectionId::Differences)) {
            const DifferenceCursor& cursor = reader.differences;
            left = reader.body->entries[s].plainLength - cursor.at;
            left = left != 0 ? left : cursor.zerosDue;
        }
        if (left != 0) {
            Report(reader.context, 227,
                   "The %s section of the build file holds %lu bytes that no command uses",
                   kSectionNames[s], Ul(left));
            return kUnusedSectionBytes;
        }
    }
    return 0;
}

// Where the command takes its bytes from OLD; the copy must lie within it.
Status PlaceCopy(SectionedReader* reader, SectionedCommand* command, uint64_t operand) {
    // E is below 2^33 and a distance within 64 bits, so their sum is exact in 128.
    __int128 start;
    if (AddressesRelatively(command->code)) {
        command->distance = ZigzagDecode(operand);
        start = static_cast<__int128>(reader->oldEnd) + command->distance;
    } else {
        command->distance = 0;
        start = operand;
    }
    if (start < 0 || start + command->length > reader->oldLength) {
        const __int128 shown = start > INT64_MAX   ? INT64_MAX
                               : start < INT64_MIN ? INT64_MIN
                                                   : start;
        return ReportCopyOutsideOld(*reader, command->code, command->length,
                                    static_cast<int64_t>(shown));
    }
    command->oldStart = static_cast<uint64_t>(start);
    reader->oldEnd = command->oldStart + command->length;
    return 0;
}

// The bytes a LITERAL takes from its section.
Status TakeLiterals(SectionedReader* reader, uint32_t length, const uint8_t** bytes) {
    const uint32_t s = uint32_t(SectionId::Literals);
    const uint64_t left = Left(*reader, SectionId::Literals);
    if (length > left)
        return ReportOverrun(reader->context, s, length, left);
    *bytes = reader->body->plain[s] + reader->at[s];
    reader->at[s] += length;
    return 0;
}

// Reads the number of the run at the cursor (of the `length` bytes of runs) and moves past it.
NumberRead ReadRun(const uint8_t* runs, uint64_t length, DifferenceCursor* cursor) {
    uint64_t zeros;
    uint32_t size;
    const NumberRead read = GetNumber(runs + cursor->at, length - cursor->at, &zeros, &size);
    if (read != NumberRead::Read)
        return read;
    cursor->at += size;
    cursor->zerosDue = zeros;
    // A number with no byte after it ends the section with its zeros.
    cursor->byteDue = cursor->at < length;
    return read;
}

// Starts the next run at the cursor; `*started` false where the section has ended. A number cut
// short by the section's end is an overrun.
Status StartRun(const SectionedReader& reader, DifferenceCursor* cursor, bool* started) {
    const uint32_t s = uint32_t(SectionId::Differences);
    const uint64_t length = reader.body->entries[s].plainLength;
    *started = cursor->at < length;
    if (!*started)
        return 0;
    switch (ReadRun(reader.body->plain[s], length, cursor)) {
        case NumberRead::Read:
            return 0;
        case NumberRead::CutShort:
            return ReportOverrun(reader.context, s, length - cursor->at + 1, length - cursor->at);
        case NumberRead::TooLong:
            Report(reader.context, 225,
                   "Malformed run at byte %lu of the differences section (a number longer than "
                   "64 bits)",
                   Ul(cursor->at));
            return kMalformedCommand;
    }
    return 0;
}

// The `length` difference bytes an ADD takes, checked and passed over.
Status TakeDifferences(SectionedReader* reader, uint32_t length, DifferenceCursor* start) {
    *start = reader->differences;
    DifferenceCursor* cursor = &reader->differences;
    const uint32_t s = uint32_t(SectionId::Differences);
    if (!IsRunCoded(reader->body->entries[s].method)) {
        const uint64_t left = reader->body->entries[s].plainLength - cursor->at;
        if (length > left)
            return ReportOverrun(reader->context, s, length, left);
        cursor->at += length;
        return 0;
    }
    uint64_t wanted = length;
    while (wanted != 0) {
        if (cursor->zerosDue != 0) {
            const uint64_t zeros = cursor->zerosDue < wanted ? cursor->zerosDue : wanted;
            cursor->zerosDue -= zeros;
            wanted -= zeros;
        } else if (cursor->byteDue) {
            cursor->at++;
            cursor->byteDue = false;
            wanted--;
        } else {
            bool started;
            const Status status = StartRun(*reader, cursor, &started);
            if (status != 0)
                return status;
            if (!started)
                return ReportOverrun(reader->context, uint32_t(SectionId::Differences), length,
                                     length - wanted);
        }
    }
    return 0;
}

}  // namespace

void AddDifferences(const SectionedBody& body, DifferenceCursor* cursor, uint8_t* out,
                    uint32_t count) {
    const uint8_t* const runs = body.plain[uint32_t(SectionId::Differences)];
    const uint64_t length = body.entries[uint32_t(SectionId::Differences)].plainLength;
    if (!IsRunCoded(body.entries[uint32_t(SectionId::Differences)].method)) {
        for (uint32_t k = 0; k < count; k++)
            out[k] = static_cast<uint8_t>(out[k] + runs[cursor->at + k]);
        cursor->at += count;
        return;
    }
    uint32_t done = 0;
    while (done < count) {
        if (cursor->zerosDue != 0) {
            const uint64_t zeros =
                cursor->zerosDue < count - done ? cursor->zerosDue : count - done;
            cursor->zerosDue -= zeros;
            done += static_cast<uint32_t>(zeros);
        } else if (cursor->byteDue) {
            out[done++] += runs[cursor->at++];
            cursor->byteDue = false;
        } else {
            ReadRun(runs, length, cursor);  // the reader has checked every run an ADD takes
        }
    }
}

Status ReadSectionedCommand(SectionedReader* reader, SectionedCommand* command) {
    *command = {};
    const uint32_t commands = uint32_t(SectionId::Commands);
    const uint64_t codeAt = reader->at[commands];
    if (Left(*reader, SectionId::Commands) == 0)
        return ReportOverrun(reader->context, commands, 1, 0);
    const uint8_t code = reader->body->plain[commands][codeAt];
    reader->at[commands]++;
    if (code > kHighestSectionedCode) {
        Report(reader->context, 536, "Unknown code of '0x%02X' found in the build file", code);
        return kUnknownCode;
    }
    command->code = static_cast<SectionedCode>(code);
    if (command->code == SectionedCode::End)
        return CheckUsedUp(*reader);
    uint64_t length;
    Status status = TakeNumber(reader, code, codeAt, &length);
    uint64_t operand = 0;
    if (status == 0 && CopiesFromOld(command->code))
        status = TakeNumber(reader, code, codeAt, &operand);
    if (status != 0)
        return status;
    if (length == 0 || length > UINT32_MAX)
        return ReportMalformed(reader->context, code, codeAt,
                               length == 0 ? "a length of 0" : "a length of 4 GiB or more");
    command->length = static_cast<uint32_t>(length);
    if (CopiesFromOld(command->code)) {
        status = PlaceCopy(reader, command, operand);
        if (status != 0)
            return status;
    }
    const uint64_t reached = reader->written + length;
    if (reached > reader->afterLength)
        return reader->tooLong.report(reader->tooLong.state, reached);
    reader->written = reached;
    if (command->code == SectionedCode::Literal)
        return TakeLiterals(reader, command->length, &command->literals);
    if (AddsDifferences(command->code))
        return TakeDifferences(reader, command->length, &command->differences);
    return 0;
}

}  // namespace delta
