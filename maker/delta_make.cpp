// The public interface's calls that make build files.
#include <cerrno>
#include <cstddef>

#include "common/api_call.h"
#include "common/dos.h"
#include "common/file_image.h"
#include "common/sectioned_format.h"
#include "maker/make_build_file.h"

namespace delta {

namespace {

// An empty file cannot be loaded (there is no block of 0 bytes), and deltagen refuses it so; an
// empty input in memory is refused with the same report and status.
Status RefuseEmpty(RunContext* context, size_t length, const char* name) {
    // Runs before RefuseTooLong for the same input, so a length of 0 never reaches the code that
    // makes the build.
    if (length != 0)
        return 0;
    ReportNoRoomForFile(context, 0, name, ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
}

// Whether the caller's struct reaches past the field at `offset` of `size` bytes.
bool CallerHas(const delta_make_choices* choices, size_t offset, size_t size) {
    // The struct's own `size` decides what may be read: a field counts only when its last byte
    // lies within it, so one of 4 bytes at offset 8 needs a `size` of at least 12. With null
    // `choices` no field counts, and every default applies.
    return choices != nullptr && choices->size >= offset + size;
}

// The caller's choices, as far as its struct has them.
MakeChoices ReadChoices(const delta_make_choices* choices) {
    // A field that the caller's struct doesn't reach, or a level of 0, leaves the value set here.
    MakeChoices read = {};
    if (CallerHas(choices, offsetof(delta_make_choices, best), sizeof choices->best))
        read.best = choices->best != 0;
    // CallerHas must come first, since it keeps `level` from being read past the end of a shorter
    // struct. The cast to 16 bits loses nothing, because callers get here only after
    // RefuseUnknownLevel has passed the level.
    if (CallerHas(choices, offsetof(delta_make_choices, level), sizeof choices->level) &&
        choices->level != 0)
        read.level = static_cast<uint16_t>(choices->level);
    return read;
}

// A level that is neither 2 nor 3 (nor 0 for the default) is refused before anything is read.
Status RefuseUnknownLevel(RunContext* context, const delta_make_choices* choices) {
    // A struct too short to hold a level asks for none, which is as good as 0.
    if (!CallerHas(choices, offsetof(delta_make_choices, level), sizeof choices->level))
        return 0;
    // Compared at full width, before ReadChoices narrows it: 65538 would become 2 there, but is
    // refused here.
    const int level = choices->level;
    if (level == 0 || level == kFormatLevel || level == kSectionedLevel)
        return 0;
    Report(context, 833, "Can't make build files of format level %d (only %d and %d)", level,
           kFormatLevel, kSectionedLevel);
    return DELTA_UNKNOWN_MAKE_LEVEL;
}

}  // namespace

}  // namespace delta

using namespace delta;

extern "C" {

void delta_make_choices_init(delta_make_choices* choices) {
    *choices = {};
    // Without its size the struct would count as having no fields, and CallerHas would have every
    // choice ignored.
    choices->size = sizeof *choices;
}

delta_status delta_make(const uint8_t* old_bytes, size_t old_length, const uint8_t* new_bytes,
                        size_t new_length, const char* stored_name,
                        const delta_date_time* new_date_time, const delta_options* options,
                        uint8_t** build, size_t* build_length, delta_result* result) {
    // Null choices make CallerHas false for each field, so no level is refused and the defaults
    // hold.
    return delta_make_with(old_bytes, old_length, new_bytes, new_length, stored_name, new_date_time,
                           nullptr, options, build, build_length, result);
}

// The checks run in a fixed order and the first failure stands, since each later step runs only
// while `status` is 0. The outputs are cleared before the checks, so a refused call leaves a null
// build of length 0.
delta_status delta_make_with(const uint8_t* old_bytes, size_t old_length, const uint8_t* new_bytes,
                             size_t new_length, const char* stored_name,
                             const delta_date_time* new_date_time,
                             const delta_make_choices* choices, const delta_options* options,
                             uint8_t** build, size_t* build_length, delta_result* result) {
    RunContext context;
    // Has to precede the checks, which report through the context.
    PrepareRunContext(&context, options);
    *build = nullptr;
    *build_length = 0;
    // Inputs in memory have no path, so these stand in for one in the reports.
    const char kOld[] = "(OLD in memory)";
    const char kNew[] = "(NEW in memory)";
    Status status = RefuseUnknownLevel(&context, choices);
    if (status == 0)
        status = RefuseEmpty(&context, old_length, kOld);
    // The casts of both lengths to uint32_t below rely on this check having passed.
    if (status == 0)
        status = RefuseTooLong(&context, old_length, kOld);
    // OLD is checked in full before NEW, so when both are empty the report names OLD.
    if (status == 0)
        status = RefuseEmpty(&context, new_length, kNew);
    if (status == 0)
        status = RefuseTooLong(&context, new_length, kNew);
    if (status == 0) {
        // Without a date and time from the caller, the stamp is an empty FileDateTime.
        const FileDateTime stamp =
            new_date_time ? FileDateTime{new_date_time->date, new_date_time->time} : FileDateTime{};
        uint64_t length = 0;
        // A null `stored_name` becomes an empty name here, while the calls that take paths fall
        // back on `new_path`.
        status =
            MakeBuildFileInMemory(&context, old_bytes, static_cast<uint32_t>(old_length), new_bytes,
                                  static_cast<uint32_t>(new_length), stored_name ? stored_name : "",
                                  stamp, build, &length, ReadChoices(choices));
        *build_length = static_cast<size_t>(length);
    }
    // Reached by refused calls too, so `result` is handled in one place for success and failure.
    return FinishCall(context, status, result);
}

delta_status delta_make_file(const char* old_path, const char* new_path, const char* build_path,
                             const char* stored_name, const delta_options* options,
                             delta_result* result) {
    return delta_make_file_with(old_path, new_path, build_path, stored_name, nullptr, options,
                                result);
}

delta_status delta_make_file_with(const char* old_path, const char* new_path,
                                  const char* build_path, const char* stored_name,
                                  const delta_make_choices* choices, const delta_options* options,
                                  delta_result* result) {
    RunContext context;
    PrepareRunContext(&context, options);
    Status status = RefuseUnknownLevel(&context, choices);
    // The order of the paths is build, NEW, OLD, the reverse of this function's own. All are plain
    // strings, so the compiler would not notice a swap.
    if (status == 0)
        status = MakeBuildFile(&context, build_path, new_path, old_path,
                               stored_name ? stored_name : new_path, ReadChoices(choices));
    return FinishCall(context, status, result);
}

delta_status delta_make_file_to_memory(const char* old_path, const char* new_path,
                                       const char* stored_name, const delta_options* options,
                                       uint8_t** build, size_t* build_length,
                                       delta_result* result) {
    return delta_make_file_to_memory_with(old_path, new_path, stored_name, nullptr, options, build,
                                          build_length, result);
}

delta_status delta_make_file_to_memory_with(const char* old_path, const char* new_path,
                                            const char* stored_name,
                                            const delta_make_choices* choices,
                                            const delta_options* options, uint8_t** build,
                                            size_t* build_length, delta_result* result) {
    RunContext context;
    PrepareRunContext(&context, options);
    // Starts at 0 because it is copied to `build_length` whatever the status, also when the level
    // is refused and nothing is made.
    uint64_t length = 0;
    Status status = RefuseUnknownLevel(&context, choices);
    // NEW's path goes before OLD's here as well, unlike in the public call.
    if (status == 0)
        status = MakeBuildFileFromFiles(&context, new_path, old_path,
                                        stored_name ? stored_name : new_path, build, &length,
                                        ReadChoices(choices));
    *build_length = static_cast<size_t>(length);
    return FinishCall(context, status, result);
}

}  // extern "C"
