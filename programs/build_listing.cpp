/*
 * Prints the fields of a delta build file on standard output and, on request, its commands.
 * ListBuildFile has delta_inspect_file decode the file into a delta_build_info, shows that through
 * PrintInfo and frees it; for the commands it inspects the file again with PrintCommand as the
 * callback. The format level picks the layout: the sectioned level has its own table, counts and
 * command names, chosen once in each pass.
 */
#include "programs/build_listing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "programs/console.h"
#include "programs/standard_streams.h"

namespace {

// The header comes before what the build file stores; its size is the file less that.
constexpr size_t kHeaderLength = 37;

// For printf's %lu. Where unsigned long has 32 bits, a value above 4294967295 loses its high part,
// so byte counts go through Grouped and positions through %llu instead.
unsigned long Ul(uint64_t value) {
    return static_cast<unsigned long>(value);
}

// A count as the programs show byte counts, with a comma between groups of three.
const char* Grouped(char (&out)[32], uint64_t value) {
    // The largest uint64_t has 20 digits; with 6 commas and the terminator that makes 27
    // characters, so 32 are enough here and in `out`.
    char digits[32];
    snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    const size_t length = strlen(digits);
    char* p = out;
    for (size_t i = 0; i < length; i++) {
        *p++ = digits[i];
        // Counts the digits still to come, so that groups form from the right: in 1234567 a comma
        // follows the 1 (6 left) and the 4 (3 left), but not the 7 (0 left).
        const size_t left = length - i - 1;
        if (left != 0 && left % 3 == 0)
            *p++ = ',';
    }
    *p = '\0';
    // Returning the caller's buffer lets the call stand among printf's arguments. Two numbers in
    // one printf need two buffers, or both would show the same text.
    return out;
}

// The packed FAT date and time as the calendar has them.
void PrintDateTime(delta_date_time stamp) {
    // A zero half is taken as no stamp at all; a zero date would otherwise print month 00 and day
    // 00.
    if (stamp.date == 0 || stamp.time == 0) {
        printf("  NEW's date and time  unknown\n");
        return;
    }
    // The year counts from 1980 in the top 7 bits, and seconds are stored halved. A time of 0x6C2F
    // gives hour 13, minute 33 and 15 * 2 = 30 seconds.
    printf("  NEW's date and time  %04u-%02u-%02u %02u:%02u:%02u\n", 1980u + (stamp.date >> 9),
           (stamp.date >> 5) & 15u, stamp.date & 31u, stamp.time >> 11, (stamp.time >> 5) & 63u,
           (stamp.time & 31u) * 2);
}

// Indexed with the same number as info.sections, so the order of both must agree.
constexpr const char* kSectionLabels[3] = {"commands", "differences", "literals"};

// Level 3: the section table, as far as it was read.
void PrintSections(const delta_build_info& info) {
    char a[32];
    char b[32];
    for (int s = 0; s < 3; s++) {
        const delta_build_info::delta_section_info& section = info.sections[s];
        // Bit 0 of the method: LZMA2; bit 1: the differences coded as runs of zeros.
        const char* const runs = (section.method & 2) != 0 ? ", as runs of zeros" : "";
        // The two bits are independent: method 3 prints both the LZMA2 sizes and the runs, method
        // 2 prints "stored plain, as runs of zeros".
        if ((section.method & 1) != 0)
            printf("  %-20s %s bytes, LZMA2 (property %u) of %s bytes%s\n", kSectionLabels[s],
                   Grouped(a, section.stored_length), static_cast<unsigned>(section.property),
                   Grouped(b, section.plain_length), runs);
        else
            printf("  %-20s %s bytes, stored plain%s\n", kSectionLabels[s],
                   Grouped(a, section.stored_length), runs);
    }
}

// LITERAL and COPY share the data and match counters with the DATA and MATCH lines of the other
// levels; only ADD has counters of its own.
void PrintSectionedCounts(const delta_build_info& info) {
    char a[32];
    char b[32];
    printf("  LITERAL commands     %s (%s literal bytes)\n", Grouped(a, info.data_commands),
           Grouped(b, info.data_bytes));
    printf("  COPY commands        %s (%s bytes)\n", Grouped(a, info.match_commands),
           Grouped(b, info.match_bytes));
    printf("  ADD commands         %s (%s bytes, as many difference bytes)\n",
           Grouped(a, info.add_commands), Grouped(b, info.add_bytes));
    // ADD reads from OLD as COPY does, so both count as copies here: 30 relative ones among 40
    // COPY and 10 ADD print as 30 of 50.
    printf("  addressed relatively %s of %s copies\n", Grouped(a, info.relative_commands),
           Grouped(b, info.match_commands + info.add_commands));
}

void PrintInfo(const char* name, size_t fileLength, const delta_build_info& info, bool whole) {
    char a[32];
    char b[32];
    printf("Build file \"%s\" (%s bytes)\n", name, Grouped(a, fileLength));
    printf("  complete             %s\n",
           info.complete ? "yes" : "no (deltagen did not finish it)");
    // The version is one number with three decimals: 96280 prints as 96.280, and 7005 as 07.005.
    printf("  maker version        %02lu.%03lu\n", Ul(info.maker_version / 1000),
           Ul(info.maker_version % 1000));
    printf("  format level         %u\n", static_cast<unsigned>(info.level));
    const bool sectioned = info.level == DELTA_SECTIONED_LEVEL;
    // These braces tie the else below to `sectioned`; without them it would belong to `if
    // (whole)`. A sectioned file not read whole prints nothing about its sections.
    if (sectioned) {
        if (whole)
            PrintSections(info);
    } else if (info.compressed)
        printf("  commands             %s bytes compressed, %s bytes plain\n",
               Grouped(a, info.stored_length), Grouped(b, info.commands_length));
    else
        printf("  commands             %s bytes, stored plain\n", Grouped(a, info.stored_length));
    // `whole` comes from image_read. When it is false, the lengths, checksums, name and counts
    // below are left out instead of being shown as if they had been read.
    if (!whole)
        return;
    printf("  BEFORE (OLD)         %s bytes, CRC-32 0x%08lX\n", Grouped(a, info.before_length),
           Ul(info.before_crc));
    printf("  AFTER (NEW)          %s bytes, CRC-32 0x%08lX\n", Grouped(a, info.after_length),
           Ul(info.after_crc));
    PrintDateTime(info.after_date_time);
    printf("  stored name          \"%s\"\n", info.stored_name);
    if (sectioned) {
        PrintSectionedCounts(info);
        return;
    }
    printf("  DATA commands        %s (%s bytes)\n", Grouped(a, info.data_commands),
           Grouped(b, info.data_bytes));
    printf("  MATCH commands       %s (%s bytes)\n", Grouped(a, info.match_commands),
           Grouped(b, info.match_bytes));
}

int PrintSectionedCommand(const delta_command* command) {
    const unsigned long long at = command->at;
    if (command->kind == DELTA_COMMAND_DATA) {
        printf("  %12llu %10lu  LITERAL (0x%02X)\n", at, Ul(command->length), command->code);
        return 0;
    }
    // The blank after ADD keeps the columns in line with COPY. A kind that is neither DATA nor ADD
    // prints as COPY.
    const char* kind = command->kind == DELTA_COMMAND_ADD ? "ADD " : "COPY";
    if (command->relative)
        printf("  %12llu %10lu  %s    (0x%02X) from OLD at %lu (%+lld)\n", at, Ul(command->length),
               kind, command->code, Ul(command->offset), static_cast<long long>(command->distance));
    else
        printf("  %12llu %10lu  %s    (0x%02X) from OLD at %lu\n", at, Ul(command->length), kind,
               command->code, Ul(command->offset));
    return 0;
}

// The context serves only as a flag and is never dereferenced: non-null selects the sectioned
// names, null the DATA and MATCH ones.
int PrintCommand(void* sectioned, const delta_command* command) {
    if (sectioned != nullptr)
        return PrintSectionedCommand(command);
    if (command->kind == DELTA_COMMAND_DATA)
        printf("  %12llu %10lu  DATA  (0x%02X)\n", static_cast<unsigned long long>(command->at),
               Ul(command->length), command->code);
    else
        printf("  %12llu %10lu  MATCH (0x%02X) from OLD at %lu\n",
               static_cast<unsigned long long>(command->at), Ul(command->length), command->code,
               Ul(command->offset));
    return 0;
}

}  // namespace

uint32_t ListBuildFile(const char* name, bool verbose, const delta_options& options) {
    // Standard input is read here; a file is loaded by the library, whose reports then name it as
    // a run's do.
    std::vector<uint8_t> piped;
    const bool fromPipe = strcmp(name, "-") == 0;
    if (fromPipe) {
        const int error = ReadStandardInput(&piped);
        if (error != 0) {
            // The values pass through a variadic call, so each must have the very type that %lu
            // reads; hence 0ul and Ul.
            ReportOnConsole(87, "Tried to read %lu bytes of \"%s\", got %lu (DosRc = %lu)", 0ul,
                            name, Ul(piped.size()), Ul(error));
            return static_cast<uint32_t>(error);
        }
    }
    // Null bytes leave the loading by name to the library. An empty vector's data() may be null as
    // well, which would turn "-" into a file name, so that case is replaced below.
    const uint8_t* bytes = fromPipe ? piped.data() : nullptr;
    // A file of no bytes is read from a pipe as one cut short, as it is from a file.
    static const uint8_t kNothing = 0;
    if (fromPipe && bytes == nullptr)
        bytes = &kNothing;
    delta_build_info* info = nullptr;
    delta_result result;
    uint32_t status =
        delta_inspect_file(name, bytes, piped.size(), &options, &info, nullptr, nullptr, &result);
    // Tests info and not the status, so whatever fields were obtained are printed even when the
    // reading failed.
    if (info != nullptr)
        PrintInfo(name, kHeaderLength + info->stored_length, *info, info->image_read != 0);
    // Must be worked out before delta_free, since the second walk still needs the level.
    const bool sectioned = info != nullptr && info->level == DELTA_SECTIONED_LEVEL;
    delta_free(info);
    if (status == DELTA_OK && verbose) {
        printf(
            "  commands, each where it goes in NEW:\n"
            "  %12s %10s  kind\n",
            "at", "length");
        // A second walk, now that the fields stand above the commands.
        static int sectionedMark;
        // The mark's address only has to be non-null. This call's status replaces the first one,
        // and its info is freed without being printed again.
        status = delta_inspect_file(name, bytes, piped.size(), &options, &info, PrintCommand,
                                    sectioned ? &sectionedMark : nullptr, &result);
        delta_free(info);
    }
    return status;
}
