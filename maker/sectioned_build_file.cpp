#include "maker/sectioned_build_file.h"

#include <algorithm>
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
    uint8_t* command;      // the next command's place
    uint64_t differences;  // bytes of difference so far
    uint64_t runs;         // bytes of their run-coded form so far
    uint64_t zerosDue;     // zero difference bytes not yet written as a run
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

bool Differs(const SectionWriter& w, const ApproximateCopy& copy) {
    return memcmp(w.neu->base + copy.newStart, w.old->base + copy.oldStart, copy.length) != 0;
}

// The copy's difference bytes, and as runs: the zeros before each byte that is not zero, counted,
// then that byte. The zeros at the end of one copy's bytes run on into the next's.
void WriteDifferences(SectionWriter* w, const ApproximateCopy& copy) {
    uint8_t* const out = w->sections->bytes[uint32_t(SectionId::Differences)] + w->differences;
    uint8_t* const runs = w->sections->bytes[kRunCodedDifferences];
    const uint8_t* const neu = w->neu->base + copy.newStart;
    const uint8_t* const old = w->old->base + copy.oldStart;
    for (uint32_t k = 0; k < copy.length; k++) {
        const auto difference = static_cast<uint8_t>(neu[k] - old[k]);
        out[k] = difference;
        if (difference == 0) {
            w->zerosDue++;
            continue;
        }
        w->runs += PutNumber(runs + w->runs, w->zerosDue);
        runs[w->runs++] = difference;
        w->zerosDue = 0;
    }
    w->differences += copy.length;
}

void WriteCopy(SectionWriter* w, const ApproximateCopy& copy) {
    const bool differs = Differs(*w, copy);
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
        WriteDifferences(w, copy);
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
    // A LITERAL before every copy and after the last, each copy, and END; a run of two bytes at
    // most for each difference byte, and the zeros at the end.
    const uint64_t commandRoom = (2 * uint64_t{plan.count} + 2) * kLongestSectionedCommand;
    const uint64_t room[kSectionForms] = {commandRoom, copied, neu.length - copied,
                                          2 * copied + kLongestNumber};
    status = TakeSection(context, prefixLength, &sections->prefix);
    for (uint32_t s = 0; s < kSectionForms && status == 0; s++)
        status = TakeSection(context, room[s], &sections->bytes[s]);
    if (status != 0) {
        ReleaseCopyPlan(&plan);
        ReleasePlainSections(sections);
        return status;
    }
    memcpy(sections->prefix, commands, prefixLength);
    sections->prefixLength = prefixLength;
    SectionWriter w = {&old, &neu, sections, sections->bytes[uint32_t(SectionId::Commands)], 0, 0,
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
    if (w.zerosDue != 0)
        w.runs += PutNumber(sections->bytes[kRunCodedDifferences] + w.runs, w.zerosDue);
    ReleaseCopyPlan(&plan);
    sections->lengths[uint32_t(SectionId::Commands)] =
        static_cast<uint64_t>(w.command - sections->bytes[uint32_t(SectionId::Commands)]);
    sections->lengths[uint32_t(SectionId::Differences)] = w.differences;
    sections->lengths[kRunCodedDifferences] = w.runs;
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
    uint64_t pieceSize[kSectionForms];  // 0 for a form that is not compressed in this pool
    PieceJob* jobs;                     // the forms' in their order, and each form's in its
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
        job.status = CompressPiece(
            pool->context, pool->sections->bytes[job.section], pool->sections->lengths[job.section],
            pool->pieceSize[job.section], job.piece, &job.bytes, &job.stored);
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
    if (pool.jobs != nullptr)
        DosFreeMem(pool.jobs);
}

// A pool of the pieces of every form with a piece size in `pieceSize`.
Status ListPieceJobs(RunContext* context, const PlainSections& sections,
                     const uint64_t pieceSize[kSectionForms], PiecePool* pool) {
    *pool = {context, &sections, {}, nullptr, 0, 0};
    uint64_t count = 0;
    for (uint32_t f = 0; f < kSectionForms; f++) {
        pool->pieceSize[f] = pieceSize[f];
        count += pieceSize[f] != 0 ? PieceCount(sections.lengths[f], pieceSize[f]) : 0;
    }
    void* block;
    const Status status = AllocateBlock(context, &block, count * sizeof(PieceJob), 529);
    if (status != 0)
        return status;
    pool->jobs = static_cast<PieceJob*>(block);
    for (uint32_t f = 0; f < kSectionForms; f++) {
        for (uint64_t piece = 0;
             pieceSize[f] != 0 && piece < PieceCount(sections.lengths[f], pieceSize[f]); piece++)
            pool->jobs[pool->count++] = {f, piece, nullptr, 0, 0};
    }
    return 0;
}

// Compresses the pool's pieces on as many threads as their liblzma memory fits in `room`.
Status CompressPool(PiecePool* pool, uint32_t threads, uint64_t room) {
    uint64_t largest = 0;
    for (const uint64_t piece : pool->pieceSize)
        largest = std::max(largest, piece);
    if (pool->count == 0)
        return 0;
    const uint64_t fitting = room / PieceCompressionMemory(largest);
    CompressAllPieces(pool, static_cast<uint32_t>(std::clamp<uint64_t>(fitting, 1, threads)));
    for (uint64_t k = 0; k < pool->count; k++) {
        if (pool->jobs[k].status != 0)
            return pool->jobs[k].status;
    }
    return 0;
}

// What a form's pieces came to; false where one of them did not shrink.
bool StoredLength(const PiecePool& pool, uint32_t form, uint64_t* stored) {
    *stored = 0;
    for (uint64_t k = 0; k < pool.count; k++) {
        if (pool.jobs[k].section != form)
            continue;
        if (pool.jobs[k].bytes == nullptr)
            return false;
        *stored += pool.jobs[k].stored;
    }
    return true;
}

// The forms that shrank by less than a quarter, compressed again in fine pieces; their first
// pieces are given back and the fine ones take their place in `pool`.
Status RefineBarelyShrunkForms(PiecePool* pool, uint32_t threads, uint64_t room) {
    const PlainSections& sections = *pool->sections;
    uint64_t fine[kSectionForms] = {};
    bool any = false;
    for (uint32_t f = 0; f < kSectionForms; f++) {
        uint64_t stored;
        if (pool->pieceSize[f] != 0 && StoredLength(*pool, f, &stored) &&
            stored < sections.lengths[f] &&
            WantsFinePieces(sections.lengths[f], stored, pool->pieceSize[f])) {
            fine[f] = kFinePiece;
            any = true;
        }
    }
    if (!any)
        return 0;
    PiecePool refined;
    Status status = ListPieceJobs(pool->context, sections, fine, &refined);
    if (status == 0)
        status = CompressPool(&refined, threads, room);
    void* block = nullptr;
    if (status == 0)
        status = AllocateBlock(pool->context, &block,
                               (pool->count + refined.count) * sizeof(PieceJob), 529);
    if (status != 0) {
        GiveBackPieces(refined);
        return status;
    }
    auto* const jobs = static_cast<PieceJob*>(block);
    uint64_t count = 0;
    for (uint32_t f = 0; f < kSectionForms; f++) {
        const PiecePool& from = fine[f] != 0 ? refined : *pool;
        for (uint64_t k = 0; k < from.count; k++) {
            if (from.jobs[k].section == f)
                jobs[count++] = from.jobs[k];
        }
        if (fine[f] != 0) {
            for (uint64_t k = 0; k < pool->count; k++) {
                if (pool->jobs[k].section == f && pool->jobs[k].bytes != nullptr)
                    DosFreeMem(pool->jobs[k].bytes);
            }
            pool->pieceSize[f] = fine[f];
        }
    }
    DosFreeMem(pool->jobs);
    DosFreeMem(refined.jobs);
    pool->jobs = jobs;
    pool->count = count;
    return 0;
}

// What each form of a section comes to: LZMA2 where all its pieces shrank it, else as it is.
struct FormOutcome {
    bool compressed;
    uint64_t stored;
};

void WeighForms(const PlainSections& sections, const PiecePool& pool,
                FormOutcome outcomes[kSectionForms]) {
    for (uint32_t f = 0; f < kSectionForms; f++) {
        uint64_t stored;
        const bool compressed = StoredLength(pool, f, &stored) && stored < sections.lengths[f];
        outcomes[f] = {compressed, compressed ? stored : sections.lengths[f]};
        if (!sections.weighed[f])
            outcomes[f] = {false, UINT64_MAX};
    }
}

// Each section's form and table entry; the differences as runs only where that is smaller.
void ChooseForms(const PlainSections& sections, const PiecePool& pool,
                 uint32_t forms[kSectionCount], SectionEntry entries[kSectionCount],
                 bool compressed[kSectionCount]) {
    FormOutcome outcomes[kSectionForms];
    WeighForms(sections, pool, outcomes);
    for (uint32_t s = 0; s < kSectionCount; s++)
        forms[s] = s;
    const uint32_t differences = uint32_t(SectionId::Differences);
    if (outcomes[kRunCodedDifferences].stored < outcomes[differences].stored)
        forms[differences] = kRunCodedDifferences;
    for (uint32_t s = 0; s < kSectionCount; s++) {
        const uint32_t f = forms[s];
        const uint64_t length = sections.lengths[f];
        compressed[s] = outcomes[f].compressed;
        uint8_t method = compressed[s] ? static_cast<uint8_t>(SectionMethod::Lzma2) : 0;
        if (f == kRunCodedDifferences)
            method |= static_cast<uint8_t>(SectionMethod::Runs);
        const uint8_t property = compressed[s] ? SectionProperty(length, pool.pieceSize[f]) : 0;
        entries[s] = {method, property, length, outcomes[f].stored};
    }
}

// The body after the header: image record, name, table, stored sections.
Status AssembleBody(RunContext* context, const PlainSections& sections, const PiecePool& pool,
                    uint8_t** body, uint64_t* length, bool* runCoded) {
    uint32_t forms[kSectionCount];
    SectionEntry entries[kSectionCount];
    bool compressed[kSectionCount];
    ChooseForms(sections, pool, forms, entries, compressed);
    *runCoded = forms[uint32_t(SectionId::Differences)] == kRunCodedDifferences;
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
        const uint32_t f = forms[s];
        if (!compressed[s]) {
            if (entries[s].plainLength != 0)
                memcpy(out + at, sections.bytes[f], entries[s].plainLength);
            at += entries[s].plainLength;
            continue;
        }
        // The jobs are in the forms' order, and each form's pieces in theirs.
        for (uint64_t k = 0; k < pool.count; k++) {
            const PieceJob& job = pool.jobs[k];
            if (job.section != f)
                continue;
            memcpy(out + at, job.bytes, job.stored);
            at += job.stored;
        }
    }
    *body = out;
    *length = total;
    return 0;
}

// Which forms of the differences are worth compressing. Runs that are a sixteenth of the bytes or
// less always compressed to less than the bytes on the pairs measured (1/30 on a debug library,
// 12% smaller), and runs that are a quarter or more to more (a server binary's, 9% larger); between
// the two, both are compressed and weighed. The differences are the largest section and the
// slowest to compress, so each form left out saves most of pass 2's time.
void WeighOnlyLikelyForms(PlainSections* sections) {
    for (bool& weighed : sections->weighed)
        weighed = true;
    const uint64_t bytes = sections->lengths[uint32_t(SectionId::Differences)];
    const uint64_t runs = sections->lengths[kRunCodedDifferences];
    if (runs * 16 <= bytes)
        sections->weighed[uint32_t(SectionId::Differences)] = false;
    else if (runs * 4 >= bytes)
        sections->weighed[kRunCodedDifferences] = false;
}

void SayWhatTheSectionsHold(RunContext* context, const PlainSections& sections, bool runCoded) {
    char a[kCountTextSize];
    char b[kCountTextSize];
    char c[kCountTextSize];
    Say(context, "       * %s copies, %s copies with differences, %s literal runs.\n",
        FormatByteCount(a, sections.copies), FormatByteCount(b, sections.adds),
        FormatByteCount(c, sections.literals));
    const uint32_t differences = uint32_t(SectionId::Differences);
    Say(context, "       * %s bytes of commands, %s difference bytes%s, %s literal bytes.\n",
        FormatByteCount(a, sections.lengths[uint32_t(SectionId::Commands)]),
        FormatByteCount(b, sections.lengths[differences]),
        runCoded ? " (kept as runs of zeros)" : "",
        FormatByteCount(c, sections.lengths[uint32_t(SectionId::Literals)]));
}

}  // namespace

Status CompressAndWriteSections(RunContext* context, BuildFileDestination destination,
                                PlainSections* sections, uint32_t newLength, uint32_t threads,
                                uint64_t room) {
    Say(context, "Pass 2 - Copies with differences, in sections compressed by LZMA2.\n");
    WeighOnlyLikelyForms(sections);
    uint64_t pieceSize[kSectionForms];
    for (uint32_t f = 0; f < kSectionForms; f++)
        pieceSize[f] = sections->weighed[f] ? PieceSizeFor(newLength, sections->lengths[f]) : 0;
    PiecePool pool;
    Status status = ListPieceJobs(context, *sections, pieceSize, &pool);
    if (status == 0)
        status = CompressPool(&pool, threads, room);
    if (status == 0)
        status = RefineBarelyShrunkForms(&pool, threads, room);
    uint8_t* body = nullptr;
    uint64_t length = 0;
    bool runCoded = false;
    if (status == 0)
        status = AssembleBody(context, *sections, pool, &body, &length, &runCoded);
    if (status == 0)
        SayWhatTheSectionsHold(context, *sections, runCoded);
    GiveBackPieces(pool);
    ReleasePlainSections(sections);
    if (status != 0)
        return status;
    char count[kCountTextSize];
    Say(context, "       * Build file now %s bytes long (total size %.2f%%).\n\n",
        FormatByteCount(count, length + kHeaderSize), PercentOfNew(length, newLength));
    return WriteToDestination(context, destination, body, length, 0, kSectionedLevel);
}

}  // namespace delta
