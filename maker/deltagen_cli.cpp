/*
 * Turns three file names into one call of MakeBuildFile and hands its status back as the exit
 * status. The banner comes first, so it also precedes a usage report. The environment is read
 * before the build starts, because the search loop looks at ProgressBarEnabled while it runs.
 */
#include "maker/deltagen_cli.h"

#include <cstdio>
#include <cstdlib>

#include "common/dos.h"
#include "maker/make_build_file.h"
#include "maker/progress.h"

namespace {

constexpr Status kUsageStatus = 10818;

void PrintBanner() {
    const char* rule =
        "[]--------------------------------------------------------------------------[]";
    printf("%s\n", rule);
    printf("| DELTAGEN.EXE v%02lu.%03lu, %-52s |\n", 96ul, 280ul,
           "makes build files that turn OLD files into NEW ones");
    printf("%s\n\n", rule);
}

void ReportUsage() {
    ReportError(802,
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

Status DeltagenMain(int argc, char** argv) {
    PrintBanner();
    // argv[0] counts too, so three file names make argc 4.
    if (argc != 4) {
        ReportUsage();
        return kUsageStatus;
    }
    // Only the variable's presence matters: even an empty value turns debugging on and the bar
    // off.
    if (getenv("DELTAGEN")) {
        DebugMode = true;
        ProgressBarEnabled = false;
    }
    // The current file's name goes in twice, as usage promises that it is also stored as supplied.
    const Status status = MakeBuildFile(argv[3], argv[2], argv[1], argv[2]);
    if (status == 0)
        DosBeep();
    return status;
}
