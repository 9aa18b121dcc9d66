#include "maker/sectioned_build_file.h"

#include <cstring>

#include "common/allocate_block.h"
#include "common/build_format.h"
#include "common/dos.h"
#include "common/section_compression.h"
#include "maker/approximate_copies.h"
#include "maker/maker_threads.h"

namespace delta {

namespace {

Status TakeSection(RunContext* context, uint64_t size, uint8_t** bytes) {
    void* block;
    // A block of no bytes cannot be had; an empty section still gets one.
    const Status status = AllocateBlock(context, &block, size != 0 ? size : 1, 529);
    *bytes = static_cast<uint8_t*>(block);
    return status;
}

// Appends the commands, differences and literals of NEW as the copies describe it.
struct SectionWriter {
    const FileImage* old;
    const FileImage* neu;
    PlainSections* sections;
    uint8_t* command;  // the next command's place
    uint64_t differences;
    uint64_t literals;
    uint64_t oldEnd;  // where in OLD the previous copy ended: E
};

void PutCode(SectionWriter* w, SectionedCode code) {
    *w->command++ = static_cast<uint8_t>(code);
}

void PutNumberHere(SectionWriter* w, uint64_t value) {
    w->command += PutNumber(w->command, value);
}

void WriteLiteral(SectionWriter* w, uint32_t from, uint32_t length) {
    if (length == 0)
        return;
    PutCode(w, SectionedCode::Literal);
    PutNumberHere(w, length);
    memcpy(w->sections->bytes[uint32_t(SectionId::Literals)] + w->literals, w->neu->base + from,
           length);
    w->literals += length;
    w->sections->literals++;
}

// Whether the copy's bytes differ from OLD's anywhere; its difference bytes are written either
// way, and kept only when they do.
bool WriteDifferences(SectionWriter* w, const ApproximateCopy& copy) {
    uint8_t* const out = w->sections->bytes[uint32_t(SectionId::Differences)] + w->differences;
    const uint8_t* const neu = w->neu->base + copy.newStart;
    const uint8_t* const old = w->old->base + copy.oldStart;
    uint8_t any = 0;
    for (uint32_t k = 0; k < copy.length; k++) {
        out[k] = static_cast<uint8_t>(neu[k] - old[k]);
        any |= out[k];
    }
    return any != 0;
}

void WriteCopy(SectionWriter* w, const ApproximateCopy& copy) {
    const bool differs = WriteDifferences(w, copy);
    const int64_t distance = int64_t{copy.oldStart} - static_cast<int64_t>(w->oldEnd);
    const bool relative = NumberSize(ZigzagEncode(distance)) <= NumberSize(copy.oldStart);
    SectionedCode code;
    if (differs)
        code = relative ? SectionedCode::AddRelative : SectionedCode::AddAbsolute;
    else
        code = relative ? SectionedCode::CopyRelative : SectionedCode::CopyAbsolute;
    PutCode(w, code);
    PutNumberHere(w, copy.length);
    PutNumberHere(w, relative ? ZigzagEncode(distance) : copy.oldStart);
    if (differs) {
        w->differences += copy.length;
        w->sections->adds++;
    } else {
        w->sections->copies++;
    }
    w->oldEnd = uint64_t{copy.oldStart} + copy.length;
}

}  // namespace

Status LayOutSections(RunContext* context, const FileImage& old, const FileImage& neu,
                      const uint8_t* commands, uint64_t length, uint64_t prefixLength,
                      PlainSections* sections) {
    *sections = {};
    CopyPlan plan;
    Status status = FindApproximateCopies(context, old, neu, commands + prefixLength,
                                          length - prefixLength, &plan);
    if (status != 0)
        return status;
    uint64_t copied = 0;
    for (uint32_t k = 0; k < plan.count; k++)
        copied += plan.copies[k].length;
    // A LITERAL before every copy and after the last, each copy, and END.
    const uint64_t commandRoom = (2 * uint64_t{plan.count} + 2) * kLongestSectionedCommand;
    const uint64_t room[kSectionCount] = {commandRoom, copied, neu.length - copied};
    status = TakeSection(context, prefixLength, &sections->prefix);
    for (uint32_t s = 0; s < kSectionCount && status == 0; s++)
        status = TakeSection(context, room[s], &sections->bytes[s]);
    if (status != 0) {
        ReleaseCopyPlan(&plan);
        ReleasePlainSections(sections);
        return status;
    }
    memcpy(sections->prefix, commands, prefixLength);
    sections->prefixLength = prefixLength;
    SectionWriter w = {&old, &neu, sections, sections->bytes[uint32_t(SectionId::Commands)],
                       0,    0,    0};
    uint32_t newAt = 0;
    for (uint32_t k = 0; k < plan.count; k++) {
        const ApproximateCopy& copy = plan.copies[k];
        WriteLiteral(&w, newAt, copy.newStart - newAt);
        WriteCopy(&w, copy);
        newAt = copy.newStart + copy.length;
    }
    WriteLiteral(&w, newAt, neu.length - newAt);
    PutCode(&w, SectionedCode::End);
    ReleaseCopyPlan(&plan);
    sections->lengths[uint32_t(SectionId::Commands)] =
        static_cast<uint64_t>(w.command - sections->bytes[uint32_t(SectionId::Commands)]);
    sections->lengths[uint32_t(SectionId::Differences)] = w.differences;
    sections->lengths[uint32_t(SectionId::Literals)] = w.literals;
    return Cancelled(context) ? kCancelled : 0;
}

void ReleasePlainSections(PlainSections* sections) {
    if (sections->prefix != nullptr)
        DosFreeMem(sections->prefix);
    for (uint8_t* bytes : sections->bytes) {
        if (bytes != nullptr)
            DosFreeMem(bytes);
    }
    *sections = {};
}

namespace {

// Every piece of every section (see section_compression.h) is a job; the workers take the next
// one from a shared count until none is left.
struct PieceJob {
    uint32_t section;
    uint64_t piece;
    uint8_t* bytes;
    uint64_t stored;
    Status status;
};

struct PiecePool {
    RunContext* context;
    const PlainSections* sections;
    PieceJob* jobs;
    uint64_t count;
    uint64_t next;  // shared: the next job to take
};

void* CompressPieces(void* argument) {
    auto* pool = static_cast<PiecePool*>(argument);
    for (;;) {
        const uint64_t k = AddShared(pool->next, uint64_t{1}, std::memory_order_relaxed);
        if (k >= pool->count)
            return nullptr;
        PieceJob& job = pool->jobs[k];
        if (Cancelled(pool->context)) {
            job.status = kCancelled;
            continue;
        }
        job.status =
            CompressPiece(pool->context, pool->sections->bytes[job.section],
                          pool->sections->lengths[job.section], job.piece, &job.bytes, &job.stored);
    }
}

// The run's thread compresses pieces too, beside up to `threads` - 1 workers.
void CompressAllPieces(PiecePool* pool, uint32_t threads) {
    constexpr uint32_t kMostWorkers = 63;
    Thread workers[kMostWorkers];
    uint32_t started = 0;
    const uint64_t wanted = pool->count < threads ? pool->count : threads;
    while (
        started + 1 < wanted && started < kMostWorkers &&
        StartMakerHelper(MakerHelper::SectionCompressor, &workers[started], CompressPieces, pool))
        started++;
    CompressPieces(pool);
    for (uint32_t k = 0; k < started; k++)
        JoinThread(&workers[k]);
}

void GiveBackPieces(const PiecePool& pool) {
    for (uint64_t k = 0; k < pool.count; k++) {
        if (pool.jobs[k].bytes != nullptr)
            DosFreeMem(pool.jobs[k].bytes);
    }
}

// Each section's entry: LZMA2 where all its pieces shrank it, else kept as it is.
void ChooseMethods(const PlainSections& sections, const PiecePool& pool,
                   SectionEntry entries[kSectionCount], bool compressed[kSectionCount]) {
    uint64_t stored[kSectionCount] = {};
    bool whole[kSectionCount] = {true, true, true};
    for (uint64_t k = 0; k < pool.count; k++) {
        const PieceJob& job = pool.jobs[k];
        stored[job.section] += job.stored;
        whole[job.section] = whole[job.section] && job.bytes != nullptr;
    }
    for (uint32_t s = 0; s < kSectionCount; s++) {
        const uint64_t length = sections.lengths[s];
        compressed[s] = whole[s] && stored[s] < length;
        entries[s] = compressed[s] ? SectionEntry{static_cast<uint8_t>(SectionMethod::Lzma2),
                                                  SectionProperty(length), length, stored[s]}
                                   : SectionEntry{static_cast<uint8_t>(SectionMethod::Plain), 0,
                                                  length, length};
    }
}

// The body after the header: image record, name, table, stored sections.
Status AssembleBody(RunContext* context, const PlainSections& sections, const PiecePool& pool,
                    uint8_t** body, uint64_t* length) {
    SectionEntry entries[kSectionCount];
    bool compressed[kSectionCount];
    ChooseMethods(sections, pool, entries, compressed);
    uint64_t total = sections.prefixLength + kSectionTableSize;
    for (const SectionEntry& entry : entries)
        total += entry.storedLength;
    void* block;
    const Status status = AllocateBlock(context, &block, total, 732);
    if (status != 0)
        return status;
    auto* out = static_cast<uint8_t*>(block);
    memcpy(out, sections.prefix, sections.prefixLength);
    EncodeSectionTable(entries, out + sections.prefixLength);
    uint64_t at = sections.prefixLength + kSectionTableSize;
    for (uint32_t s = 0; s < kSectionCount; s++) {
        if (!compressed[s]) {
            if (entries[s].plainLength != 0)
                memcpy(out + at, sections.bytes[s], entries[s].plainLength);
            at += entries[s].plainLength;
            continue;
        }
        // The jobs are in the sections' order, and each section's pieces in theirs.
        for (uint64_t k = 0; k < pool.count; k++) {
            const PieceJob& job = pool.jobs[k];
            if (job.section != s)
                continue;
            memcpy(out + at, job.bytes, job.stored);
            at += job.stored;
        }
    }
    *body = out;
    *length = total;
    return 0;
}

void SayWhatTheSectionsHold(RunContext* context, const PlainSections& sections) {
    char a[kCountTextSize];
    char b[kCountTextSize];
    char c[kCountTextSize];
    char d[kCountTextSize];
    Say(context, "       * %s copies, %s copies with differences, %s literal runs.\n",
        FormatByteCount(a, sections.copies), FormatByteCount(b, sections.adds),
        FormatByteCount(c, sections.literals));
    Say(context, "       * %s bytes of commands, %s difference bytes, %s literal bytes.\n",
        FormatByteCount(a, sections.lengths[0]), FormatByteCount(b, sections.lengths[1]),
        FormatByteCount(d, sections.lengths[2]));
}

}  // namespace

Status CompressAndWriteSections(RunContext* context, BuildFileDestination destination,
                                PlainSections* sections, uint32_t newLength, uint32_t threads) {
    Say(context, "Pass 2 - Copies with differences, in sections compressed by LZMA2.\n");
    SayWhatTheSectionsHold(context, *sections);
    uint64_t pieces = 0;
    for (uint32_t s = 0; s < kSectionCount; s++)
        pieces += PieceCount(sections->lengths[s]);
    void* block;
    Status status = AllocateBlock(context, &block, pieces * sizeof(PieceJob), 529);
    if (status != 0) {
        ReleasePlainSections(sections);
        return status;
    }
    PiecePool pool = {context, sections, static_cast<PieceJob*>(block), pieces, 0};
    uint64_t k = 0;
    for (uint32_t s = 0; s < kSectionCount; s++) {
        for (uint64_t piece = 0; piece < PieceCount(sections->lengths[s]); piece++)
            pool.jobs[k++] = {s, piece, nullptr, 0, 0};
    }
    CompressAllPieces(&pool, threads);
    for (uint64_t j = 0; j < pool.count && status == 0; j++)
        status = pool.jobs[j].status;
    uint8_t* body = nullptr;
    uint64_t length = 0;
    if (status == 0)
        status = AssembleBody(context, *sections, pool, &body, &length);
    GiveBackPieces(pool);
    DosFreeMem(block);
    ReleasePlainSections(sections);
    if (status != 0)
        return status;
    char count[kCountTextSize];
    Say(context, "       * Build file now %s bytes long (total size %.2f%%).\n\n",
        FormatByteCount(count, length + kHeaderSize), PercentOfNew(length, newLength));
    return WriteToDestination(context, destination, body, length, 0, kSectionedLevel);
}

}  // namespace delta
