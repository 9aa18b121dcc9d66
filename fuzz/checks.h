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
