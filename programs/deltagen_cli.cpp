#include "programs/deltagen_cli.h"

#include <cstdio>
#include <cstdlib>

#include "programs/console.h"
#include "programs/host_process.h"

namespace {

constexpr uint32_t kUsageStatus = 10818;

void PrintBanner() {
    const char* rule =
        "[]--------------------------------------------------------------------------[]";
    printf("%s\n", rule);
    printf("| DELTAGEN.EXE v%02lu.%03lu, %-52s |\n", 96ul, 280ul,
           "makes build files that turn OLD files into NEW ones");
    printf("%s\n\n", rule);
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

}  // namespace

uint32_t RunDeltagen(const char* oldName, const char* newName, const char* buildName,
                     DeltagenSettings settings) {
    Console console = {ConsoleWantsUtf8(), 0};
    delta_options options;
    delta_options_init(&options);
    options.threads = settings.threads;
    options.callbacks = ConsoleCallbacks(&console, settings.listing);
    return delta_make_file(oldName, newName, buildName, newName, &options, nullptr);
}

uint32_t DeltagenMain(int argc, char** argv) {
    PrintBanner();
    if (argc != 4) {
        ReportUsage();
        return kUsageStatus;
    }
    const DeltagenSettings settings = {getenv("DELTAGEN") != nullptr, DELTA_THREADS_AUTO};
    const uint32_t status = RunDeltagen(argv[1], argv[2], argv[3], settings);
    if (status == 0)
        Beep();
    return status;
}
