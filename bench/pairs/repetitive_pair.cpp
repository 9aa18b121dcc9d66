// Periodic records, as in tables, logs of a steady process or arrays of fixed structures. The
// same strings occur thousands of times, which makes a search that visits every earlier
// occurrence slow.
#include <cstdio>

#include "bench/pairs/edits.h"
#include "bench/pairs/kinds.h"

namespace {

const char* const kTemplates[] = {
    "record kind=sample  station=north-01 unit=kelvin   quality=good flags=0x0000 value=",
    "record kind=sample  station=north-02 unit=kelvin   quality=good flags=0x0010 value=",
    "record kind=status  station=south-07 unit=none     quality=fair flags=0x0100 value=",
    "record kind=counter station=east-003 unit=events   quality=good flags=0x0000 value=",
};
constexpr uint32_t kTemplateCount = sizeof(kTemplates) / sizeof(kTemplates[0]);

// Record i: a template chosen in turn and a short value that repeats every 100 records, so the
// whole file has a period of 400 records.
void AppendRecord(uint32_t index, Bytes& out) {
    char record[128];
    int length = std::snprintf(record, sizeof record, "%s%02u\n",
                               kTemplates[index % kTemplateCount], index % 100);
    out.insert(out.end(), record, record + length);
}

}  // namespace

FilePair MakeRepetitivePair(size_t size) {
    FilePair pair;
    for (uint32_t index = 0; pair.oldBytes.size() < size; ++index) {
        AppendRecord(index, pair.oldBytes);
    }
    pair.oldBytes.resize(size);
    Rng rng(0x52455045 ^ size);
    // Sparse: about one small edit in every 32 KiB.
    pair.newBytes = ScatterEdits(pair.oldBytes, 32768, 16, rng);
    return pair;
}
