// The temporary file beside the target, and putting it in the target's place once verified.
//
// The target is never touched before the result has been verified, and then only by one atomic
// rename of a file whose data is already on disk: at every moment the target's name holds either
// the old file or the complete new one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/byte_count.h"

namespace delta {

// The stream buffer of the temporary file. A full buffer goes to the file in one write, and a block
// larger than the room in it goes in whole multiples of its size, so every write starts at a
// multiple of it from where the stream started (the second part of a replay in two starts at its
// hand-off point; see second_replay.h). The page cache holds a file in folios of a power of two
// pages, as large as the size and alignment of each write allow; writes of an odd size (31,744
// bytes, say) leave the file in single pages, which costs both the writes and the disk sync after
// them. 1 MiB at 1 MiB offsets is what `dd bs=1M` writes. Measured on a 16 MiB result: 38 ms
// against 25 to write and sync it, and deltaply 49 against 35 ms.
constexpr uint32_t kTemporaryBufferSize = 1u << 20;

constexpr Status kTemporaryOpenFailed = 10315;
constexpr Status kTemporaryCloseFailed = 10587;

// SetFileDateTime's result when the build file does not know NEW's date or time.
constexpr uint32_t kDateTimeUnknown = 97;

struct TemporaryFile {
    std::string name;
    FILE* stream;  // open while the commands are written
    char* buffer;  // the stream's buffer
    bool exists;   // created by this run and not yet renamed
    // Another run on the same target must not take the file away while this one still renames
    // or removes it by name, so the claim is held until the end of the run.
    bool claimed;
    int claim;
};

// Names of the files a run reads and writes.
struct RunNames {
    const char* build;
    const char* old;
    const char* target;
};

// What a new temporary file does with a file already at its name: a left-over is removed (see
// StreamCreateExclusive), or, for a run that cannot yet tell whether it will go on, kept, and the
// creation then fails.
enum class AtTheName : uint8_t { RemoveALeftOver, KeepAnything };

// Derives the temporary name in the target's directory (never the name of a file in `names`),
// creates the file afresh and gives it its buffer. Reports 304, 314 or 324.
Status CreateTemporaryFile(RunContext* context, TemporaryFile* temp, RunNames names,
                           AtTheName atTheName = AtTheName::RemoveALeftOver);

// Gives the file the permission bits of the target (of OLD when the target does not exist yet),
// puts its data on disk and closes it. Reports 586.
Status CloseTemporaryFile(RunContext* context, TemporaryFile* temp, RunNames names);

// Sets the file's last-write date and time from the packed forms. Prints a notice and returns
// kDateTimeUnknown or the failing call's code when it cannot; the run goes on in every case.
uint32_t SetFileDateTime(RunContext* context, const char* path, uint16_t date, uint16_t time);

// Whether the temporary name still holds this run's file, `length` bytes long.
bool TemporaryFileIsIntact(const TemporaryFile& temp, uint32_t length);

// Renames the verified temporary file, `length` bytes long, over the target. The claim ensures
// that no run of ours takes the name away, but any process may rename a file of its own over it
// or write into the file; so only while the name still holds this run's file, of the length this
// run wrote, is it renamed. Otherwise (EBUSY), and when the rename fails, reports 632; the target
// is then unchanged. A file put at the name in the instant between that check and the rename goes
// into the target's place instead; the target is then checked once more, and the run reports 632
// (EBUSY) all the same.
Status PutInPlace(RunContext* context, TemporaryFile* temp, const char* target, uint32_t length);

// Closes the file if it is still open, removes it if it was created and not put in place (a failed
// run leaves nothing behind) and the name still holds it, gives up the claim on it and gives the
// buffer back.
void ReleaseTemporaryFile(TemporaryFile* temp);

}  // namespace delta
