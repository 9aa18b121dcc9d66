// What the failure tests share: running a routine with its console captured (in this process, or
// in a child so that a run that ends the process, or crashes, is seen from outside), and a record
// of everything a folder holds, so that a run can be shown to have written nothing else.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>

#include "common/byte_count.h"
#include "support/test_support.h"

// The tests use the core's names as its own code does.
using namespace delta;

struct RoutineRun {
    bool returned;  // false: the routine ended the process or was killed
    Status status;  // what it returned, at full width
    int exitCode;   // when it ended the process through exit(): the 8-bit status, else -1
    int signal;     // when it was killed: the signal, else 0
    std::string out;
    std::string err;
};

// Runs `routine` here. Afterwards every stream still open is flushed, as the end of the process
// would do, so that the disk shows what a real run leaves.
RoutineRun RunHere(const std::function<Status()>& routine);

// Runs `routine` in a forked child with the fault plan as it stands; ends the child as a normal
// process end would (open streams flushed).
RoutineRun RunInChild(const std::function<Status()>& routine);

// How often "ERROR(@" opens a line of `err`: a failure is reported exactly once.
int ReportCount(const std::string& err);

// One file or folder as the tests compare it. Contents are kept for files small enough to read.
struct EntryState {
    bool isFolder;
    uint64_t size;
    mode_t mode;
    int64_t mtimeNs;
    Bytes bytes;
    bool operator==(const EntryState&) const = default;
};
using FolderState = std::map<std::string, EntryState>;  // by path relative to the folder

// Everything below `folder`, recursively.
FolderState SnapshotFolder(const std::string& folder);

// Names that differ between two snapshots, to make a failed comparison readable.
std::string DescribeChanges(const FolderState& before, const FolderState& after);

// The decompressed command stream of a build file (image record, stored name, commands).
Bytes CommandsOf(const Bytes& buildFile);

// Mode bits of a file, -1 when it does not exist.
int ModeOf(const std::string& path);
