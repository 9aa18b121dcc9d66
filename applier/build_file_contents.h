// Reading what a build file holds without OLD: its header, its image record and stored name, and
// every command, checked as a replay would check it where that needs no OLD.
#pragma once

#include <cstdint>
#include <string>

#include "common/build_format.h"
#include "common/byte_count.h"
#include "common/sectioned_format.h"

namespace delta {

// At level 3, LITERALs count as DATA and COPYs as MATCHes.
struct CommandCounts {
    uint64_t dataCommands;
    uint64_t dataBytes;
    uint64_t matchCommands;
    uint64_t matchBytes;
    uint64_t addCommands;
    uint64_t addBytes;
    uint64_t relativeCommands;
};

struct BuildFileContents {
    bool headerRead;  // the file is long enough for a header with the build file's magic
    BuildFileHeader header;
    uint32_t storedLength;    // bytes after the header
    uint32_t commandsLength;  // once uncompressed
    bool commandsRead;        // the image record, the name and the commands below are known
    ImageRecord image;
    std::string storedName;
    CommandCounts counts;
    SectionEntry sections[kSectionCount];  // level 3
};

// One command as the walk meets it: where its bytes go in NEW.
struct WalkedCommand {
    uint8_t code;
    Command command;
    uint64_t at;
    // Level 3: a copy with differences added, and one addressed relatively, by `distance`.
    bool adds;
    bool relative;
    int64_t distance;
};

// Called for every command in order; returning false stops the walk (which then succeeds).
struct CommandVisitor {
    bool (*visit)(void* state, const WalkedCommand& command);
    void* state;
};

// Reads the build file at `build`. The header's fields are filled wherever it has the magic, even
// for a file that is then refused (incomplete, or of another level). Fails as a replay would on a
// damaged stream, a stream cut short, an unknown code, a MATCH beyond the BEFORE length, and
// commands that give other than the AFTER length.
Status InspectBuildFile(RunContext* context, const uint8_t* build, uint32_t buildLength,
                        BuildFileContents* contents, CommandVisitor visitor = {});

// The same on the file `buildName`, loaded as a run loads it, whose reports then name it; with
// `bytes` given, those are the file's, read from elsewhere (a pipe), and `buildName` only names
// it.
Status InspectNamedBuildFile(RunContext* context, const char* buildName, const uint8_t* bytes,
                             uint32_t length, BuildFileContents* contents,
                             CommandVisitor visitor = {});

}  // namespace delta
