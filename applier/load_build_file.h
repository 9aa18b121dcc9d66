// Loading a build file: the header checks, the decompression of the commands, the image record
// and the stored name. Nothing is written to disk here.
#pragma once

#include <string>

#include "applier/build_cursor.h"
#include "applier/sectioned_body.h"
#include "common/build_format.h"
#include "common/file_image.h"

namespace delta {

// A loaded build file. The cursor owns its block (the loaded file, or the decompressed commands
// once the loaded file has been given back) and stands at the first command.
struct LoadedBuild {
    BuildCursor cursor;
    ImageRecord image;
    std::string storedName;  // NEW's name as deltagen was given it
    // While the commands inflate beside the replay: the inflating, and the loaded file it reads.
    CommandFeed feed;
    uint8_t* compressed;
    // The format level; at level 3 the commands are those of `sections`, and the cursor holds the
    // loaded file only until they are uncompressed.
    uint16_t level;
    SectionedBody sections;
};

// Whether the commands are inflated whole before LoadBuildFile returns, or go on inflating after
// it, beside the replay, until FinishBuildCommands. The second needs a caller that holds back every
// report and line of its own until then (see apply_build_file.cpp); where no thread can be had the
// commands are inflated whole all the same.
enum class Inflating : uint8_t { Whole, AlongsideReplay };

constexpr Status kNotABuildFile = 10176;
constexpr Status kIncompleteBuildFile = 10181;
constexpr Status kOtherFormatLevel = 10190;

// `after` starts once the build file's own blocks are taken: the loaded file and, for compressed
// commands, the block they are uncompressed into. Work started then beside the uncompressing (OLD
// read on a second thread) can only take the memory those have left, so a run short of memory
// fails there, quietly, and not in the build file's loading.

// Loads and checks `buildName`, printing its "Loading" and version lines. On failure the failure
// has been reported and nothing is held.
Status LoadBuildFile(RunContext* context, const char* buildName, LoadedBuild* build,
                     OnceTaken after = {}, Inflating inflating = Inflating::Whole);

// LoadBuildFile on a build file whose `length` bytes were read from elsewhere (a pipe): the same
// lines, checks and reports, with `buildName` naming it.
Status LoadBuildBytes(RunContext* context, const char* buildName, const uint8_t* bytes,
                      uint32_t length, LoadedBuild* build, OnceTaken after = {},
                      Inflating inflating = Inflating::Whole);

// Waits for commands still inflating and completes the cursor with them. When the stream turns out
// damaged, reports 213 and returns kUndecompressable; the build is then to be freed. Does nothing
// for commands that were inflated whole.
Status FinishBuildCommands(RunContext* context, LoadedBuild* build);

// The checks and decoding of LoadBuildFile on a build file already in memory, so that they can be
// driven without a file system. `file` is a DosAllocMem block that the build takes over; on failure
// it has been given back. `buildName` only names the file in reports.
Status ReadBuildFile(RunContext* context, FileImage file, const char* buildName, LoadedBuild* build,
                     OnceTaken after = {}, Inflating inflating = Inflating::Whole);

// Gives the command stream's block back, once any inflating of it has ended.
void ReleaseBuildCommands(LoadedBuild* build);

// Replaces the cursor's stream by the `uncompressedLength` bytes that its remaining bytes
// decompress to, giving the compressed block back. `after` starts once the block is taken.
Status DecompressCommands(RunContext* context, BuildCursor* cursor, uint32_t uncompressedLength,
                          OnceTaken after);

}  // namespace delta
