#include "applier/build_file_contents.h"

#include <cstring>
#include <utility>

#include "applier/apply_in_memory.h"
#include "applier/interpret_commands.h"
#include "applier/load_build_file.h"
#include "applier/verify_result.h"
#include "common/allocate_block.h"
#include "common/dos.h"

namespace delta {

namespace {

unsigned long Ul(uint64_t value) {
    return static_cast<unsigned long>(value);
}

void ReadHeader(const uint8_t* build, uint32_t buildLength, BuildFileContents* contents) {
    if (buildLength < kHeaderSize)
        return;
    DecodeHeader(build, &contents->header);
    if (!HasBuildFileMagic(contents->header))
        return;
    contents->headerRead = true;
    contents->storedLength = buildLength - kHeaderSize;
    const uint32_t uncompressed = contents->header.uncompressedLength;
    contents->commandsLength = uncompressed != 0 ? uncompressed : contents->storedLength;
}

// Moves the cursor past `count` bytes, as a replay takes them, without copying them anywhere.
Status Skip(RunContext* context, BuildCursor* cursor, uint32_t count) {
    if (count <= cursor->remaining) {
        cursor->position += count;
        cursor->remaining -= count;
        return 0;
    }
    return TakeFromBuildBuffer(context, cursor, nullptr, count);
}

Status ReportMatchBeyondOld(RunContext* context, const Command& match, uint32_t oldLength) {
    Report(context, 541,
           "MATCH of %lu bytes at offset %lu reaches beyond the end of the OLD file (%lu bytes)",
           Ul(match.length), Ul(match.offset), Ul(oldLength));
    return kMatchBeyondOld;
}

// The length a replay would end with is not the AFTER length; without OLD, no CRC is known.
Status ReportOtherLength(RunContext* context, const ImageRecord& image, uint64_t length) {
    Report(context, 596, "We built the new file however its length or CRC is invalid!");
    SayOnErrorStream(context, "\t * EXPECTED LNG=%7lu\n\t * ACTUAL   LNG=%7lu\n",
                     Ul(image.afterLength), Ul(length));
    return kResultInvalid;
}

Status WalkCommands(RunContext* context, BuildCursor* cursor, const ImageRecord& image,
                    CommandCounts* counts, CommandVisitor visitor) {
    uint64_t at = 0;
    for (;;) {
        uint8_t code;
        Status status = TakeFromBuildBuffer(context, cursor, &code, 1);
        if (status != 0)
            return status;
        const CommandForm form = ClassifyCode(code);
        if (form.kind == CommandKind::Invalid) {
            Report(context, 536, "Unknown code of '0x%02X' found in the build file", code);
            return kUnknownCode;
        }
        uint8_t operands[kMaxCommandSize];
        status = TakeFromBuildBuffer(context, cursor, operands, form.operandSize);
        if (status != 0)
            return status;
        const Command command = DecodeCommand(code, operands);
        if (command.kind == CommandKind::End)
            return at == image.afterLength ? 0 : ReportOtherLength(context, image, at);
        if (command.kind == CommandKind::Match &&
            uint64_t{command.offset} + command.length > image.beforeLength)
            return ReportMatchBeyondOld(context, command, image.beforeLength);
        if (at + command.length > image.afterLength)
            return ReportOtherLength(context, image, at + command.length);
        if (command.kind == CommandKind::Data) {
            status = Skip(context, cursor, command.length);
            if (status != 0)
                return status;
            counts->dataCommands++;
            counts->dataBytes += command.length;
        } else {
            counts->matchCommands++;
            counts->matchBytes += command.length;
        }
        if (visitor.visit != nullptr &&
            !visitor.visit(visitor.state, {code, command, at, false, false, 0}))
            return 0;
        at += command.length;
        if (Cancelled(context))
            return kCancelled;
    }
}

Status ReportTooLongWithoutOld(void* state, uint64_t reached) {
    const auto* walk = static_cast<const std::pair<RunContext*, const ImageRecord*>*>(state);
    return ReportOtherLength(walk->first, *walk->second, reached);
}

// Level 3, as a replay reads it, with the BEFORE length standing for OLD's.
Status WalkSections(RunContext* context, const SectionedBody& body, const ImageRecord& image,
                    CommandCounts* counts, CommandVisitor visitor) {
    std::pair<RunContext*, const ImageRecord*> state = {context, &image};
    SectionedReader reader = StartSectionedReader(
        context, body, image.beforeLength, image.afterLength, {ReportTooLongWithoutOld, &state});
    for (;;) {
        const uint64_t at = reader.written;
        SectionedCommand command;
        const Status status = ReadSectionedCommand(&reader, &command);
        if (status != 0)
            return status;
        if (command.code == SectionedCode::End)
            return at == image.afterLength ? 0 : ReportOtherLength(context, image, at);
        const bool copies = CopiesFromOld(command.code);
        const bool adds = AddsDifferences(command.code);
        const bool relative = AddressesRelatively(command.code);
        if (!copies) {
            counts->dataCommands++;
            counts->dataBytes += command.length;
        } else if (adds) {
            counts->addCommands++;
            counts->addBytes += command.length;
        } else {
            counts->matchCommands++;
            counts->matchBytes += command.length;
        }
        counts->relativeCommands += relative;
        const Command walked = {copies ? CommandKind::Match : CommandKind::Data, command.length,
                                static_cast<uint32_t>(command.oldStart)};
        if (visitor.visit != nullptr &&
            !visitor.visit(visitor.state, {static_cast<uint8_t>(command.code), walked, at, adds,
                                           relative, command.distance}))
            return 0;
        if (Cancelled(context))
            return kCancelled;
    }
}

// Reads the build file in `file` (taken over), named `buildName` in reports.
Status Inspect(RunContext* context, FileImage file, const char* buildName,
               BuildFileContents* contents, CommandVisitor visitor) {
    *contents = {};
    ReadHeader(file.base, file.length, contents);
    LoadedBuild loaded;
    Status status = ReadBuildFile(context, file, buildName, &loaded);
    if (status != 0)
        return status;
    contents->image = loaded.image;
    contents->storedName = loaded.storedName;
    contents->commandsRead = true;
    if (loaded.level == kSectionedLevel) {
        memcpy(contents->sections, loaded.sections.entries, sizeof contents->sections);
        contents->commandsLength = static_cast<uint32_t>(
            loaded.sections.entries[uint32_t(SectionId::Commands)].plainLength);
        status = WalkSections(context, loaded.sections, loaded.image, &contents->counts, visitor);
    } else {
        status = WalkCommands(context, &loaded.cursor, loaded.image, &contents->counts, visitor);
    }
    ReleaseBuildCommands(&loaded);
    return status;
}

}  // namespace

Status InspectBuildFile(RunContext* context, const uint8_t* build, uint32_t buildLength,
                        BuildFileContents* contents, CommandVisitor visitor) {
    *contents = {};
    FileImage file;
    const Status status = CopyIntoImage(context, build, buildLength, kBuildInMemory, &file, true);
    return status != 0 ? status : Inspect(context, file, kBuildInMemory, contents, visitor);
}

Status InspectNamedBuildFile(RunContext* context, const char* buildName, const uint8_t* bytes,
                             uint32_t length, BuildFileContents* contents, CommandVisitor visitor) {
    *contents = {};
    // A named file of no bytes cannot be loaded, from a pipe as from the disk.
    FileImage file;
    const Status status = bytes != nullptr ? CopyIntoImage(context, bytes, length, buildName, &file)
                                           : LoadFile(context, &file, buildName);
    if (status != 0)
        return status;
    return Inspect(context, file, buildName, contents, visitor);
}

}  // namespace delta
