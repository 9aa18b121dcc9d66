// The public interface's calls that apply and read build files.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "applier/apply_build_file.h"
#include "applier/apply_in_memory.h"
#include "applier/build_file_contents.h"
#include "applier/check_old_file.h"
#include "common/api_call.h"
#include "common/dos.h"

namespace delta {

namespace {

struct ListingCall {
    int (*each)(void* context, const delta_command* command);
    void* context;
};

bool VisitCommand(void* state, const WalkedCommand& walked) {
    const auto* call = static_cast<const ListingCall*>(state);
    delta_command command = {};
    command.kind = walked.adds                                ? DELTA_COMMAND_ADD
                   : walked.command.kind == CommandKind::Data ? DELTA_COMMAND_DATA
                                                              : DELTA_COMMAND_MATCH;
    command.code = walked.code;
    command.length = walked.command.length;
    command.offset = walked.command.kind == CommandKind::Match ? walked.command.offset : 0;
    command.at = walked.at;
    command.relative = walked.relative ? 1 : 0;
    command.distance = walked.distance;
    return call->each(call->context, &command) == 0;
}

// The caller's one block: the fields, then the stored name.
Status GiveInfo(RunContext* context, const BuildFileContents& contents, delta_build_info** info) {
    const size_t nameSize = contents.storedName.size() + 1;
    void* block = malloc(sizeof(delta_build_info) + nameSize);
    if (block == nullptr) {
        Report(context, 79, "Could not allocate %lu bytes to hold the file \"%s\" (DosRc = %lu)",
               static_cast<unsigned long>(sizeof(delta_build_info) + nameSize), kBuildInMemory,
               static_cast<unsigned long>(ENOMEM));
        return ENOMEM;
    }
    auto* filled = static_cast<delta_build_info*>(block);
    *filled = {};
    char* name = reinterpret_cast<char*>(filled + 1);
    memcpy(name, contents.storedName.c_str(), nameSize);
    filled->stored_name = name;
    const BuildFileHeader& header = contents.header;
    filled->complete = header.completeFlag != 0;
    filled->maker_version = header.makerVersion;
    filled->level = header.level;
    filled->stored_length = contents.storedLength;
    filled->commands_length = contents.commandsLength;
    filled->compressed = header.uncompressedLength != 0;
    if (header.level == kSectionedLevel) {
        filled->compressed = 0;
        for (const SectionEntry& entry : contents.sections)
            filled->compressed |= IsCompressed(entry.method);
    }
    const ImageRecord& image = contents.image;
    filled->image_read = contents.commandsRead ? 1 : 0;
    filled->before_length = image.beforeLength;
    filled->before_crc = image.beforeCrc;
    filled->after_length = image.afterLength;
    filled->after_crc = image.afterCrc;
    filled->after_date_time = {image.afterDate, image.afterTime};
    filled->data_commands = contents.counts.dataCommands;
    filled->data_bytes = contents.counts.dataBytes;
    filled->match_commands = contents.counts.matchCommands;
    filled->match_bytes = contents.counts.matchBytes;
    filled->add_commands = contents.counts.addCommands;
    filled->add_bytes = contents.counts.addBytes;
    filled->relative_commands = contents.counts.relativeCommands;
    for (uint32_t s = 0; s < kSectionCount; s++) {
        const SectionEntry& entry = contents.sections[s];
        filled->sections[s] = {entry.method, entry.property, entry.plainLength, entry.storedLength};
    }
    *info = filled;
    return 0;
}

// delta_inspect (no name: the bytes in memory) and delta_inspect_file. What could be read is given
// even for a file that is then refused.
delta_status InspectForTheCaller(const char* name, const uint8_t* bytes, size_t length,
                                 const delta_options* options, delta_build_info** info,
                                 ListingCall call, delta_result* result) {
    RunContext context;
    PrepareRunContext(&context, options);
    *info = nullptr;
    Status status = RefuseTooLong(&context, length, name ? name : kBuildInMemory);
    BuildFileContents contents = {};
    if (status == 0) {
        const CommandVisitor visitor = {call.each ? VisitCommand : nullptr, &call};
        const auto length32 = static_cast<uint32_t>(length);
        status = name == nullptr
                     ? InspectBuildFile(&context, bytes, length32, &contents, visitor)
                     : InspectNamedBuildFile(&context, name, bytes, length32, &contents, visitor);
    }
    if (contents.headerRead) {
        const Status given = GiveInfo(&context, contents, info);
        if (status == 0)
            status = given;
    }
    return FinishCall(context, status, result);
}

}  // namespace

}  // namespace delta

using namespace delta;

extern "C" {

delta_status delta_apply(const uint8_t* build, size_t build_length, const uint8_t* old_bytes,
                         size_t old_length, const delta_options* options, uint8_t** result_bytes,
                         size_t* result_length, delta_result* result) {
    RunContext context;
    PrepareRunContext(&context, options);
    *result_bytes = nullptr;
    *result_length = 0;
    Status status = RefuseTooLong(&context, build_length, kBuildInMemory);
    if (status == 0)
        status = RefuseTooLong(&context, old_length, kOldInMemory);
    AppliedInMemory applied = {nullptr, 0, false};
    if (status == 0)
        status = ApplyInMemory(&context, build, static_cast<uint32_t>(build_length), old_bytes,
                               static_cast<uint32_t>(old_length), &applied);
    *result_bytes = applied.bytes;
    *result_length = applied.length;
    return FinishCall(context, status, result, applied.alreadyUpToDate);
}

delta_status delta_inspect(const uint8_t* build, size_t build_length, const delta_options* options,
                           delta_build_info** info,
                           int (*each_command)(void* context, const delta_command* command),
                           void* each_context, delta_result* result) {
    return InspectForTheCaller(nullptr, build, build_length, options, info,
                               {each_command, each_context}, result);
}

delta_status delta_inspect_file(const char* build_path, const uint8_t* build_bytes,
                                size_t build_length, const delta_options* options,
                                delta_build_info** info,
                                int (*each_command)(void* context, const delta_command* command),
                                void* each_context, delta_result* result) {
    return InspectForTheCaller(build_path, build_bytes, build_length, options, info,
                               {each_command, each_context}, result);
}

delta_status delta_apply_file(const char* build_path, const char* old_path, const char* new_path,
                              const delta_options* options, delta_result* result) {
    RunContext context;
    PrepareRunContext(&context, options);
    const Status status = ApplyBuildFile(&context, build_path, old_path, new_path);
    if (status == kAlreadyUpToDate)
        return FinishCall(context, 0, result, true);
    return FinishCall(context, status, result);
}

delta_status delta_apply_files(const delta_file_apply* apply, const delta_options* options,
                               delta_result* result) {
    RunContext context;
    PrepareRunContext(&context, options);
    const bool holds = apply->result_bytes != nullptr && !apply->check_only;
    if (holds) {
        *apply->result_bytes = nullptr;
        *apply->result_length = 0;
    }
    Status status = RefuseTooLong(&context, apply->build_length, apply->build_path);
    const ResultGoes goes = apply->check_only ? ResultGoes::Nowhere
                            : holds           ? ResultGoes::ToMemory
                                              : ResultGoes::ToTheTarget;
    const ApplyRequest request = {
        apply->build_path, apply->build_bytes, static_cast<uint32_t>(apply->build_length),
        apply->old_path,   apply->new_path,    goes};
    HeldResult held = {nullptr, 0, 0, false};
    if (status == 0)
        status = ApplyBuild(&context, request, &held);
    if (holds) {
        *apply->result_bytes = held.bytes;
        *apply->result_length = held.length;
    }
    if (status == kAlreadyUpToDate)
        return FinishCall(context, 0, result, true);
    return FinishCall(context, status, result, held.alreadyUpToDate);
}

}  // extern "C"
