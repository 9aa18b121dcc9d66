// Running ApplyBuildFile in-process on files in a scratch folder, with its console captured.
#pragma once

#include <map>
#include <string>

#include "common/byte_count.h"
#include "support/test_support.h"

// The tests use the core's names as its own code does.
using namespace delta;

struct RunOutcome {
    Status status;
    std::string out;
    std::string err;
};

// Calls ApplyBuildFile with the given names (null: not given) and captures the console.
RunOutcome ApplyInProcess(const std::string& buildName, const char* oldName, const char* newName);

// Every file in `folder` with its contents, to show that a run changed nothing else.
std::map<std::string, Bytes> FolderContents(const std::string& folder);
