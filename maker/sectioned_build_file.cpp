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

struct SectionJob {
    RunContext* context;
    const uint8_t* plain;
    uint64_t length;
    SectionEntry entry;
    const uint8_t* stored;
    Status status;
};

void* CompressJob(void* argument) {
    auto* job = static_cast<SectionJob*>(argument);
    job->status = CompressSection(job->context, job->plain, job->length, &job->entry, &job->stored);
    return nullptr;
}

// The largest section is compressed on the run's own thread, the others beside it.
void CompressAll(SectionJob jobs[kSectionCount], uint32_t threads) {
    uint32_t largest = 0;
    for (uint32_t s = 1; s < kSectionCount; s++) {
        if (jobs[s].length > jobs[largest].length)
            largest = s;
    }
    Thread helpers[kSectionCount];
    bool started[kSectionCount] = {};
    uint32_t running = 1;
    for (uint32_t s = 0; s < kSectionCount; s++) {
        if (s != largest && running < threads) {
            started[s] = StartMakerHelper(MakerHelper::SectionCompressor, &helpers[s], CompressJob,
                                          &jobs[s]);
            running += started[s];
        }
    }
    CompressJob(&jobs[largest]);
    for (uint32_t s = 0; s < kSectionCount; s++) {
        if (started[s])
            JoinThread(&helpers[s]);
        else if (s != largest)
            CompressJob(&jobs[s]);
    }
}

void GiveBackStored(SectionJob jobs[kSectionCount]) {
    for (uint32_t s = 0; s < kSectionCount; s++) {
        if (jobs[s].stored != nullptr && jobs[s].stored != jobs[s].plain)
            DosFreeMem(const_cast<uint8_t*>(jobs[s].stored));
    }
}

// The body after the header: image record, name, table, stored sections.
Status AssembleBody(RunContext* context, const PlainSections& sections,
                    const SectionJob jobs[kSectionCount], uint8_t** body, uint64_t* length) {
    SectionEntry entries[kSectionCount];
    uint64_t total = sections.prefixLength + kSectionTableSize;
    for (uint32_t s = 0; s < kSectionCount; s++) {
        entries[s] = jobs[s].entry;
        total += entries[s].storedLength;
    }
    void* block;
    const Status status = AllocateBlock(context, &block, total, 732);
    if (status != 0)
        return status;
    auto* out = static_cast<uint8_t*>(block);
    memcpy(out, sections.prefix, sections.prefixLength);
    EncodeSectionTable(entries, out + sections.prefixLength);
    uint64_t at = sections.prefixLength + kSectionTableSize;
    for (uint32_t s = 0; s < kSectionCount; s++) {
        if (entries[s].storedLength != 0)
            memcpy(out + at, jobs[s].stored, entries[s].storedLength);
        at += entries[s].storedLength;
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
    SectionJob jobs[kSectionCount];
    for (uint32_t s = 0; s < kSectionCount; s++)
        jobs[s] = {context, sections->bytes[s], sections->lengths[s], {}, nullptr, 0};
    CompressAll(jobs, threads);
    Status status = 0;
    for (const SectionJob& job : jobs) {
        if (status == 0)
            status = job.status;
    }
    uint8_t* body = nullptr;
    uint64_t length = 0;
    if (status == 0)
        status = AssembleBody(context, *sections, jobs, &body, &length);
    GiveBackStored(jobs);
    ReleasePlainSections(sections);
    if (status != 0)
        return status;
    char count[kCountTextSize];
    Say(context, "       * Build file now %s bytes long (total size %.2f%%).\n\n",
        FormatByteCount(count, length + kHeaderSize), PercentOfNew(length, newLength));
    return WriteToDestination(context, destination, body, length, 0, kSectionedLevel);
}

}  // namespace delta
