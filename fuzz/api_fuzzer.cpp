// libFuzzer target: a build file read by delta_inspect and applied to an OLD by delta_apply,
// through include/delta.h alone. The input is OLD's length in two bytes (little-endian), OLD (cut
// short when the input ends first), then the build file.
//
// Whatever the bytes, the calls end with a status, and what they return keeps the header's word:
// - the listing walks NEW in order: each command starts where the one before it ended, every copy
//   lies within the BEFORE length, the commands add up to at most the AFTER length (exactly, when
//   the walk ends well) and to the info's counts;
// - an apply that succeeds gives the AFTER length and CRC-32 the image record declares (and OLD's
//   bytes as they are when OLD already is the AFTER image);
// - a call that fails gives no block and a report, unless it was cancelled;
// - a build file that delta_inspect refuses is refused by delta_apply as well, unless OLD already
//   is the AFTER image (the commands are then not replayed, so a fault in them cannot stop it);
// - a build file that delta_inspect accepts, applied to the very BEFORE image, fails at most on the
//   AFTER CRC, the one check that needs the bytes OLD gives;
// and the same calls under a tiny memory limit still end cleanly, by these promises but the last
// two, which a refused block may break.
#include <sanitizer/common_interface_defs.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "delta.h"

namespace {

// As fuzz/checks.h caps the replay: a few bytes of MATCH commands may declare gigabytes of NEW, and
// replaying that much would only make the fuzzer slow. Larger images are inspected, not applied.
constexpr uint32_t kMaxReplayedAfterLength = 1u << 20;

// Small enough that most runs are refused a block somewhere on the way.
constexpr uint64_t kTinyMemoryLimit = 64 * 1024;

[[noreturn]] void Broken(const std::string& promise) {
    __sanitizer_report_error_summary(promise.c_str());
    abort();
}

std::string Describe(const char* what, uint64_t first, uint64_t second) {
    return std::string(what) + ": " + std::to_string(first) + ", " + std::to_string(second);
}

uint32_t Crc32(const uint8_t* bytes, size_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths in uInt; what is applied here stays far below that.
    return static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(length)));
}

// What the listing saw, for the checks once delta_inspect has given the info.
struct Listing {
    uint64_t next_at = 0;  // where the next command must start: the sum of the lengths so far
    uint64_t data_commands = 0;
    uint64_t data_bytes = 0;
    uint64_t match_commands = 0;
    uint64_t match_bytes = 0;
    uint64_t add_commands = 0;  // level 3's copies with differences
    uint64_t add_bytes = 0;
    uint64_t furthest_match_end = 0;  // the furthest a MATCH (or ADD) reached into OLD
};

int EachCommand(void* context, const delta_command* command) {
    auto* listing = static_cast<Listing*>(context);
    if (command->at != listing->next_at)
        Broken(Describe("a command does not start where the one before it ended (at, expected)",
                        command->at, listing->next_at));
    listing->next_at += command->length;
    if (command->kind == DELTA_COMMAND_DATA) {
        if (command->offset != 0)
            Broken(Describe("a DATA command has an offset (offset, 0)", command->offset, 0));
        listing->data_commands++;
        listing->data_bytes += command->length;
    } else if (command->kind == DELTA_COMMAND_MATCH || command->kind == DELTA_COMMAND_ADD) {
        const bool adds = command->kind == DELTA_COMMAND_ADD;
        (adds ? listing->add_commands : listing->match_commands)++;
        (adds ? listing->add_bytes : listing->match_bytes) += command->length;
        const uint64_t end = uint64_t{command->offset} + command->length;
        if (end > listing->furthest_match_end)
            listing->furthest_match_end = end;
    } else {
        Broken(Describe("a command of no known kind (kind, code)", command->kind, command->code));
    }
    return 0;
}

// What a call's delta_result holds must be what the call returned.
void CheckResult(const char* call, delta_status status, const delta_result& result) {
    const std::string prefix = std::string(call) + ": ";
    if (result.status != status)
        Broken(prefix + Describe("the result's status is not the one returned (result, returned)",
                                 result.status, status));
    if (memchr(result.text, '\0', sizeof result.text) == nullptr)
        Broken(prefix + "the report's text is not terminated");
    if (status == DELTA_OK) {
        if (result.report != 0 || result.text[0] != '\0')
            Broken(prefix + Describe("a success carries a report (report, 0)", result.report, 0));
    } else if (result.report == 0 && status != DELTA_CANCELLED) {
        Broken(prefix + Describe("a failure without a report (status, report)", status, 0));
    }
    if (status != DELTA_OK && result.already_up_to_date)
        Broken(prefix + Describe("a failure says OLD is up to date (status, flag)", status, 1));
}

struct Inspected {
    delta_status status;
    delta_build_info* info;  // null when the header was not read
    // The image record was read: the walk began, so the info's image fields are the file's.
    bool image_read;
};

Inspected Inspect(const uint8_t* build, size_t build_length, const delta_options& options) {
    Listing listing;
    delta_result result;
    delta_build_info unset;
    delta_build_info* info = &unset;
    const delta_status status =
        delta_inspect(build, build_length, &options, &info, EachCommand, &listing, &result);
    if (info == &unset)
        Broken("delta_inspect left the info pointer as it was");
    CheckResult("delta_inspect", status, result);
    // Only the walk refuses a MATCH beyond the BEFORE length or a length other than the AFTER one;
    // a success walked it all.
    const bool walked =
        status == DELTA_OK || status == DELTA_MATCH_BEYOND_OLD || status == DELTA_RESULT_INVALID;
    if (info == nullptr) {
        if (status == DELTA_OK)
            Broken("delta_inspect succeeded without giving the info");
        if (walked || listing.next_at != 0 || listing.data_commands + listing.match_commands != 0)
            Broken(Describe("commands were listed without a header (status, commands)", status,
                            listing.data_commands + listing.match_commands));
        return {status, nullptr, false};
    }
    if (info->stored_name == nullptr)
        Broken("the info has no stored name");
    (void)strlen(info->stored_name);  // inside the block, terminated: the sanitizers tell
    if (listing.next_at > info->after_length)
        Broken(Describe("the commands add up to more than the AFTER length (sum, AFTER length)",
                        listing.next_at, info->after_length));
    if (listing.furthest_match_end > info->before_length)
        Broken(Describe("a listed MATCH reaches beyond the BEFORE length (end, BEFORE length)",
                        listing.furthest_match_end, info->before_length));
    if (status == DELTA_OK) {
        if (listing.next_at != info->after_length)
            Broken(Describe("an accepted file's commands are not the AFTER length (sum, length)",
                            listing.next_at, info->after_length));
        if (listing.data_commands != info->data_commands ||
            listing.data_bytes != info->data_bytes ||
            listing.match_commands != info->match_commands ||
            listing.match_bytes != info->match_bytes ||
            listing.add_commands != info->add_commands || listing.add_bytes != info->add_bytes)
            Broken(Describe("the counts are not what was listed (listed commands, counted)",
                            listing.data_commands + listing.match_commands,
                            info->data_commands + info->match_commands));
    }
    return {status, info, walked};
}

struct Applied {
    delta_status status;
    bool already_up_to_date;
};

Applied Apply(const uint8_t* build, size_t build_length, const uint8_t* old, size_t old_length,
              const delta_options& options, const Inspected& inspected) {
    uint8_t unset;
    uint8_t* bytes = &unset;
    size_t length = SIZE_MAX;
    delta_result result;
    const delta_status status =
        delta_apply(build, build_length, old, old_length, &options, &bytes, &length, &result);
    if (bytes == &unset || length == SIZE_MAX)
        Broken("delta_apply left the result's pointer or length as they were");
    CheckResult("delta_apply", status, result);
    const bool up_to_date = result.already_up_to_date != 0;
    if (status != DELTA_OK) {
        if (bytes != nullptr || length != 0)
            Broken(Describe("a failed apply gives a result (status, length)", status, length));
        return {status, false};
    }
    if ((bytes == nullptr) != (length == 0))
        Broken(Describe("an empty result has a block, or a result none (length, has a block)",
                        length, bytes != nullptr));
    if (up_to_date && (length != old_length || (length != 0 && memcmp(bytes, old, length) != 0)))
        Broken(Describe("an up-to-date OLD is not given as it is (length, OLD's length)", length,
                        old_length));
    if (inspected.image_read) {
        const delta_build_info& info = *inspected.info;
        if (length != info.after_length)
            Broken(Describe("the result is not the AFTER length (result, AFTER length)", length,
                            info.after_length));
        const uint32_t crc = Crc32(bytes, length);
        if (crc != info.after_crc)
            Broken(Describe("the result's CRC-32 is not the AFTER CRC (result, AFTER CRC)", crc,
                            info.after_crc));
    }
    delta_free(bytes);
    return {status, up_to_date};
}

// A failure that comes of the run's memory or its cancelling, not of the bytes.
bool FailedOnTheRun(delta_status status) {
    return status == ENOMEM || status == DELTA_CANCELLED;
}

void Run(const uint8_t* build, size_t build_length, const uint8_t* old, size_t old_length,
         const delta_options& options, bool limited) {
    const Inspected inspected = Inspect(build, build_length, options);
    if (inspected.info == nullptr || inspected.info->after_length <= kMaxReplayedAfterLength) {
        const Applied applied = Apply(build, build_length, old, old_length, options, inspected);
        if (!limited && inspected.status != DELTA_OK && !FailedOnTheRun(inspected.status) &&
            applied.status == DELTA_OK && !applied.already_up_to_date)
            Broken(Describe("delta_apply accepts what delta_inspect refused (inspect status, 0)",
                            inspected.status, 0));
        const bool old_is_before = inspected.status == DELTA_OK &&
                                   old_length == inspected.info->before_length &&
                                   Crc32(old, old_length) == inspected.info->before_crc;
        if (!limited && old_is_before && applied.status != DELTA_OK &&
            applied.status != DELTA_RESULT_INVALID && !FailedOnTheRun(applied.status))
            Broken(Describe("an accepted file fails on its own BEFORE image (apply status, 0)",
                            applied.status, 0));
    }
    delta_free(inspected.info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* old = data;
    size_t old_length = 0;
    if (size >= 2) {
        old_length = data[0] | size_t{data[1]} << 8;
        if (old_length > size - 2)
            old_length = size - 2;
        old = data + 2;
    }
    const uint8_t* build = old + old_length;
    const size_t build_length = size - (build - data);

    delta_options options;
    delta_options_init(&options);
    Run(build, build_length, old, old_length, options, false);
    options.memory_limit = kTinyMemoryLimit;
    Run(build, build_length, old, old_length, options, true);
    return 0;
}
