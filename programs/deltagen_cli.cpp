/*
 * Turns deltagen's command line into one call of the library's maker, and the outcome into an exit
 * status. DeltagenMain parses the options, answers help and version at once, prints the banner,
 * checks the operands, and only then installs the signal handlers and hands over to RunDeltagen.
 * That ties a console and the cancel flag to the library's options and lets the library write the
 * build file by name; for a build name of "-" it goes through MakeToStandardOutput, which holds
 * the whole file in memory first. Statuses keep their full width here, and a signal that cancelled
 * the run replaces the status at the end.
 */
#include "programs/deltagen_cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "programs/command_line.h"
#include "programs/console.h"
#include "programs/host_process.h"
#include "programs/signals.h"
#include "programs/standard_streams.h"

namespace {

// The host keeps the low 8 bits of these: 10818 leaves 66, 10725 leaves 229 and 10159 leaves 175.
constexpr uint32_t kUsageStatus = 10818;
constexpr uint32_t kBuildFileNotOpened = 10725;
constexpr uint32_t kShortBuildWrite = 10159;
// --best and --level have no short letter, so control characters stand for them in DeltagenMain's
// option table and in AskedLevel. They must stay distinct from the letters and digits in that
// table.
constexpr char kBestOption = '\x01';
constexpr char kLevelOption = '\x02';

// The format level the options ask for, the last of -2, -3 and --level N winning; 0 for none,
// and -1 for a --level that is no number. A level that deltagen does not write is the library's
// to refuse, with its report.
int AskedLevel(const CommandLine& line) {
    // Each later option overwrites the level, a bad one included: "--level x -3" gives 3, while
    // "-3 --level x" gives -1 and ends in the usage report.
    int level = 0;
    for (size_t k = 0; k < line.options.size(); k++) {
        const char option = line.options[k];
        if (option == '2' || option == '3') {
            level = option - '0';
        } else if (option == kLevelOption) {
            char* end;
            // strtol sets errno when a number does not fit but does not clear it on success, so a
            // value left from an earlier call would make a good number look bad.
            errno = 0;
            // The whole text must be a decimal number from 1 to 65535: "3x" stops at the x and
            // gives -1, and so does "0", which would otherwise pass for no level asked. "7" goes
            // through as 7, for the library to judge.
            const long asked = strtol(line.values[k], &end, 10);
            const bool number =
                end != line.values[k] && *end == '\0' && errno == 0 && asked > 0 && asked <= 65535;
            level = number ? static_cast<int>(asked) : -1;
        }
    }
    return level;
}

void ReportUsage() {
    ReportOnConsole(802,
                    "Incorrect number of parameters, expected %d as follows:\n\n"
                    "\t1. Old File Name.\n\n"
                    "\t2. Current File Name.\n"
                    "\t   Note that this may be either a full or relative filename and this\n"
                    "\t   name is stored as supplied into the generated build file, this\n"
                    "\t   becomes the default input & output file on a \"DELTAPLY\" command.\n\n"
                    "\t3. Name of build file to create.\n"
                    "\t   This generated output file describes the steps that DELTAPLY.EXE\n"
                    "\t   should take to convert the OLD file into the NEW file.  Almost\n"
                    "\t   infinite 'compression' could be achieved if the differences are\n"
                    "\t   as simple as a set of patches, however quite good 'compression'\n"
                    "\t   generally occurs even if files are dissimilar.\n",
                    3);
}

void PrintHelp() {
    fputs(
        "Usage: deltagen [OPTION]... OLD NEW BUILD\n"
        "Makes BUILD, a build file that turns OLD into NEW: NEW described as copies of runs\n"
        "from OLD and the bytes that are new, compressed with zlib. deltaply applies it.\n"
        "\n"
        "      --best      the smallest build file of several ways of making it, which\n"
        "                  every deltaply applies; slower (each way on a core of its own)\n"
        "  -3, --level 3   format level 3: copies that carry differences, in sections\n"
        "                  compressed by LZMA2; much smaller for programs and\n"
        "                  libraries, and only a deltaply of this version or later reads it\n"
        "  -2, --level 2   format level 2, which every deltaply reads (the default)\n"
        "  -q, --quiet     print no banner, progress bar or statistics; errors still show\n"
        "  -h, --help      print this help and exit\n"
        "  -V, --version   print the version and the build files' format level, and exit\n"
        "  --              end of options: a file name after it may start with '-'\n"
        "\n"
        "BUILD may be '-' for standard output (never a terminal); the lines then go to the\n"
        "error stream. NEW's name is stored as given: it is the file that deltaply BUILD, with\n"
        "no other argument, updates. With DELTAGEN set in the environment, a DEBUG line per\n"
        "command takes the place of the progress bar.\n"
        "\n"
        "Exit status: 0 when the build file is complete; otherwise the low 8 bits of the\n"
        "failure's status (see deltagen(1)), or 128 + N after signal N.\n",
        stdout);
}

void PrintVersion() {
    // The maker version is split at the thousands, with zeros kept in the second part: 96280
    // prints as 96.280, and 96005 would print as 96.005.
    printf(
        "deltagen %s (build files of format level %d, or %d when asked, maker version "
        "%02d.%03d)\n",
        delta_version_string(), DELTA_FORMAT_LEVEL, DELTA_SECTIONED_LEVEL,
        DELTA_MAKER_VERSION / 1000, DELTA_MAKER_VERSION % 1000);
}

// The build file down standard output: whole and complete, or not at all where that is a
// terminal, whose screen is no place for it.
uint32_t MakeToStandardOutput(const char* oldName, const char* newName,
                              const delta_make_choices& choices, const delta_options& options) {
    // Checked before any work is done, so a terminal gets the report at once rather than after a
    // long search.
    if (isatty(STDOUT_FILENO)) {
        ReportOnConsole(724, "Can't open the 'build' file \"%s\" (Reason = #%lu - \"%s\")", "-",
                        static_cast<unsigned long>(ENOTTY), strerror(ENOTTY));
        return kBuildFileNotOpened;
    }
    uint8_t* build = nullptr;
    size_t length = 0;
    // The name of NEW is passed twice: as the file to read and as the name stored in the build
    // file. Nothing has gone to standard output yet, so a failure in the making leaves the pipe
    // empty.
    uint32_t status = delta_make_file_to_memory_with(oldName, newName, newName, &choices, &options,
                                                     &build, &length, nullptr);
    if (status == DELTA_OK) {
        size_t written;
        // The build file is complete in memory, but a write can still fail part way; `written`
        // then tells how much the reader of the pipe received.
        const int error = WriteStandardOutput(build, length, &written);
        if (error != 0) {
            ReportOnConsole(158,
                            "Wrote %lu out of %lu bytes to the build file (Reason = #%lu - \"%s\")",
                            static_cast<unsigned long>(written), static_cast<unsigned long>(length),
                            static_cast<unsigned long>(error), strerror(error));
            status = kShortBuildWrite;
        }
    }
    delta_free(build);
    return status;
}

}  // namespace

uint32_t RunDeltagen(const char* oldName, const char* newName, const char* buildName,
                     ProgramSettings settings) {
    const bool toPipe = strcmp(buildName, "-") == 0;
    Console console = MakeConsole(toPipe ? stderr : stdout, settings.quiet);
    delta_options options;
    // The defaults go in first, since setting them after the assignments below would undo those;
    // the same order holds for the choices.
    delta_options_init(&options);
    options.threads = settings.threads;
    options.cancel = CancelFlag();
    // The callbacks are given the address of a local console, so it has to outlive the library's
    // call; both calls below end before this function returns.
    options.callbacks = ConsoleCallbacks(&console, settings.listing);
    delta_make_choices choices;
    delta_make_choices_init(&choices);
    choices.best = settings.best;
    choices.level = settings.level;
    if (toPipe)
        return MakeToStandardOutput(oldName, newName, choices, options);
    return delta_make_file_with(oldName, newName, buildName, newName, &choices, &options, nullptr);
}

uint32_t DeltagenMain(int argc, char** argv) {
    const CommandLine line = ParseCommandLine(argc, argv,
                                              {{'h', "help"},
                                               {'V', "version"},
                                               {'q', "quiet"},
                                               {kBestOption, "best"},
                                               {kLevelOption, "level", true},
                                               {'2', ""},
                                               {'3', ""}});
    // Help and version win over missing or surplus file names, but not over an unknown option,
    // which falls through to the usage report. Help is looked at first when both are given.
    if (line.unknown.empty() && line.Has('h')) {
        PrintHelp();
        return 0;
    }
    if (line.unknown.empty() && line.Has('V')) {
        PrintVersion();
        return 0;
    }
    const bool quiet = line.Has('q');
    // The count is tested first, as there may be no third operand to look at. The banner needs the
    // answer before the arguments are checked, so that it stays out of a build file going down the
    // pipe.
    const bool toPipe = line.operands.size() == 3 && strcmp(line.operands[2], "-") == 0;
    if (!quiet)
        PrintBanner(toPipe ? stderr : stdout, "DELTAGEN.EXE",
                    "makes build files that turn OLD files into NEW ones", 52);
    const int level = AskedLevel(line);
    // A level of -1 means a --level that was no number; it is reported like a wrong number of file
    // names, beneath the banner unless -q was given.
    if (!line.unknown.empty() || line.operands.size() != 3 || level < 0) {
        ReportUsage();
        return kUsageStatus;
    }
    CatchEndingSignals();
    // Only the presence of DELTAGEN in the environment counts, not its value.
    const ProgramSettings settings = {getenv("DELTAGEN") != nullptr, DELTA_THREADS_AUTO, quiet,
                                      line.Has(kBestOption), level};
    const uint32_t status =
        RunDeltagen(line.operands[0], line.operands[1], line.operands[2], settings);
    if (status == 0)
        Beep();
    // A run cancelled by SIGINT, signal 2, ends with 130; a status other than DELTA_CANCELLED is
    // passed on even if a signal was caught.
    return ExitStatusAfterSignals(status);
}
