/*
 * Applies a build file inside the test's own process and takes snapshots of folders, so that runs
 * can be compared by status, console text and files left.
 */
#include "applier/applier_run.h"

#include <filesystem>

#include "applier/apply_build_file.h"
#include "support/test_run.h"

using namespace delta;

RunOutcome ApplyInProcess(const std::string& buildName, const char* oldName, const char* newName) {
    BeginCapture();
    // Kept until EndCapture has run, so a failing status ends the capture too.
    const Status status = ApplyBuildFile(ConsoleRun(), buildName.c_str(), oldName, newName);
    const Captured console = EndCapture();
    return {status, console.out, console.err};
}

std::map<std::string, Bytes> FolderContents(const std::string& folder) {
    std::map<std::string, Bytes> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        contents[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    return contents;
}
