// What the fuzz targets hold the programs to. The targets and the test that replays every input
// they ever failed on share these checks, so a fixed finding stays fixed in the normal test suite.
//
// An input is OLD's length in its first two bytes (little-endian), then OLD (cut short when the
// input ends first), then the rest: a build file, or NEW.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/byte_count.h"

// A build file may declare an AFTER length of up to 4 GiB and really produce it from a few bytes
// of MATCH commands. Replaying that much would only make the fuzzer slow, and the early stop at the
// AFTER length does not depend on the length, so larger images are read but not replayed.
constexpr uint32_t kMaxReplayedAfterLength = 1u << 20;

// The literal search is quadratic on repetitive data; longer round-trip inputs are cut here.
constexpr size_t kMaxRoundTripInput = 64 * 1024;

struct ReplayOutcome {
    delta::Status status;  // what deltaply would end with: 0 once the result verified
    bool replayed;         // the commands were run (not when reading failed or the image is huge)
    std::string failure;   // the promise that was broken; empty when none was
};

// Reads the build file and replays its commands against OLD as deltaply does, all in memory. The
// promises: no crash, no byte outside a buffer touched, never more than the AFTER length written,
// and the tally that is verified is exactly what the output stream received.
ReplayOutcome CheckBuildFileReplay(const uint8_t* data, size_t size);

// OLD and NEW through the maker's routines and back through the applier's, in both the stored and
// the compressed form: each must give NEW exactly, and the suffix-array matcher must write the
// literal search's command stream. The public interface must make deltagen's very build file and
// apply it back to NEW; with --best, one no larger that keeps every rule of the format and applies
// back to NEW too; and at level 3, one whose listing accounts for NEW and that applies back to it.
// Returns what went wrong, empty when nothing did.
std::string CheckRoundTrip(const uint8_t* data, size_t size);

// An input of the level-3 reader's target: OLD's length in two bytes and OLD, as above; then the
// AFTER length in four bytes (little-endian; a larger one than kMaxReplayedAfterLength is taken as
// that), the plain lengths of the commands, differences and literals sections in two bytes each
// (the top bit of the differences' length, when set, makes them runs of zeros and is no part of
// the length), and those sections' bytes back to back, each cut short where the input ends. Bytes
// missing from the fixed fields count as 0.
struct SectionedOutcome {
    delta::Status status;  // the last replay's: of the file with its AFTER CRC fixed up, if it was
    bool fixedUp;          // the first replay wrote the AFTER length and then failed the check
    std::string failure;   // the promise that was broken; empty when none was
};

// Mutated LZMA2 streams hardly ever decode, so the level-3 commands are fuzzed here in sections
// stored as they are, in a complete build file: OLD's BEFORE image, the AFTER length of the input
// and an AFTER CRC of 0. It is replayed as CheckBuildFileReplay replays, with its promises. Where
// that wrote exactly the AFTER length and failed on the result's check, the same file with the
// CRC of those bytes must give them again and succeed, unless the commands would go on past the
// AFTER length, when it must fail as before. delta_inspect, whose copies are bounded by the
// BEFORE length (OLD's here), must agree: it fails with the replay's status wherever that needed
// no OLD's bytes, succeeds where the replay did, and when it succeeds its counts give the AFTER
// length and use every byte of the literals, and of the differences where they are not runs. The
// tests' own reader of level 3 (tests/support/simple_level3_reader.h), with OLD and without, must
// end as the replays and delta_inspect do, and make the same bytes where they succeed.
SectionedOutcome CheckSectionedReplay(const uint8_t* data, size_t size);
