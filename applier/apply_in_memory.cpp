#include "applier/apply_in_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "applier/check_old_file.h"
#include "applier/interpret_commands.h"
#include "applier/load_build_file.h"
#include "applier/replace_target.h"
#include "applier/replay_sections.h"
#include "common/allocate_block.h"
#include "common/dos.h"

namespace delta {

namespace {}  // namespace

Status CopyResult(RunContext* context, const uint8_t* bytes, uint32_t length, uint8_t** copy) {
    *copy = nullptr;
    if (length == 0)
        return 0;
    void* block;
    const Status status = AllocateBlock(context, &block, length, 324);
    if (status == 0) {
        memcpy(block, bytes, length);
        *copy = static_cast<uint8_t*>(block);
    }
    return status;
}

// The commands are replayed into a stream over a block of the AFTER length, which the loop never
// writes past, and one byte more: a stream in memory writes a NUL behind what it holds as it
// closes, over the last byte of a block it fills. A check replays them into the null device.
Status ReplayHeld(RunContext* context, LoadedBuild* build, const FileImage& old, uint8_t** result,
                  uint32_t* crc) {
    const uint32_t length = build->image.afterLength;
    const uint64_t room = uint64_t{length} + 1;
    void* block = nullptr;
    Status status = result != nullptr ? AllocateBlock(context, &block, room, 324) : 0;
    if (status != 0)
        return status;
    uint8_t* scratch = nullptr;
    status = TakeScratchBuffer(context, &scratch);
    FILE* stream = nullptr;
    if (status == 0) {
        const int error = result != nullptr ? StreamOpenInMemory(block, room, &stream)
                                            : StreamOpenNowhere(&stream);
        if (error != 0) {
            Report(context, 314, "Can't open the 'temporary' file \"%s\" (Reason = #%lu - \"%s\")",
                   result != nullptr ? "(NEW in memory)" : "(nowhere)",
                   static_cast<unsigned long>(error), strerror(error));
            status = kTemporaryOpenFailed;
        }
    }
    OutputTally tally = {};
    if (status == 0) {
        const CommandSources sources = {context, &old, &build->image, scratch};
        status = ReplayLoadedCommands(build, sources, stream, &tally);
        StreamClose(stream);  // a stream in memory or to the null device has nothing to fail on
    }
    if (scratch != nullptr)
        DosFreeMem(scratch);
    if (status == 0)
        status = VerifyResult(context, build->image, tally);
    if (block != nullptr && (status != 0 || length == 0)) {
        DosFreeMem(block);
        block = nullptr;
    }
    if (result != nullptr)
        *result = static_cast<uint8_t*>(block);
    *crc = tally.crc;
    return status;
}

Status ApplyInMemory(RunContext* context, const uint8_t* build, uint32_t buildLength,
                     const uint8_t* old, uint32_t oldLength, AppliedInMemory* applied) {
    *applied = {nullptr, 0, false};
    FileImage file;
    // An empty build file in memory is one cut short before its header.
    Status status = CopyIntoImage(context, build, buildLength, kBuildInMemory, &file, true);
    if (status != 0)
        return status;
    LoadedBuild loaded;
    status = ReadBuildFile(context, file, kBuildInMemory, &loaded);
    if (status != 0)
        return status;
    const FileImage oldImage = {const_cast<uint8_t*>(old), oldLength, false};
    status = CheckOldImage(context, oldImage, kOldInMemory, loaded.image, loaded.storedName);
    if (status == kAlreadyUpToDate) {
        status = CopyResult(context, old, oldLength, &applied->bytes);
        applied->length = status == 0 ? oldLength : 0;
        applied->alreadyUpToDate = status == 0;
    } else if (status == 0) {
        uint32_t crc;
        status = Cancelled(context) ? kCancelled
                                    : ReplayHeld(context, &loaded, oldImage, &applied->bytes, &crc);
        applied->length = status == 0 ? loaded.image.afterLength : 0;
    }
    ReleaseBuildCommands(&loaded);
    return status;
}

}  // namespace delta
