// Helpers shared by the test programs: scratch directories, whole-file I/O, running a built
// program as a user would, and capturing the console of in-process calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system's temporary folder, removed with its contents at the end.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string Path(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

void WriteFileBytes(const std::string& path, const Bytes& bytes);
void WriteFileText(const std::string& path, const std::string& text);
Bytes ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
Bytes ToBytes(const std::string& text);
std::string ToText(const Bytes& bytes);

// Deterministic pseudo-random bytes.
Bytes RandomBytes(size_t count, uint32_t seed);

// `size` bytes of "ab" said `pairs` times and then `end`, over and over: stretches that defeat the
// gram chains of the maker (see GramMatcher.CostlyChainsTurnToTheSuffixArray).
Bytes AbStretches(size_t size, int pairs, char end);

// Everything in the file behind `fd`, read from its start.
std::string ReadAll(int fd);
// The C form of an argument or environment list, ending with a null pointer; points into
// `strings`, which must outlive it.
std::vector<char*> Pointers(std::vector<std::string>& strings);

// The environment RunProgram gives a child: this process's, less the names in `unset` and the
// locale's (LANG, LC_*) unless `add` sets them, with the entries of `add` ("NAME=value").
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& add,
                                          const std::vector<std::string>& unset);

struct ProgramResult {
    int exitStatus;  // the 8-bit status the shell sees; -1 when killed by a signal
    std::string out;
    std::string err;
};

// Where a program's standard output goes: to a file the result holds, nowhere (the descriptor
// closed), or into a pipe whose reader has gone.
enum class StandardOutput { Captured, Closed, BrokenPipe };

// Runs `program` with `args` in `workDir`. `env` entries ("NAME=value") are added to the
// environment; names listed in `unset` are removed from it, and so are the locale's (LANG, LC_*)
// unless `env` sets them.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir = ".", const std::vector<std::string>& env = {},
                         const std::vector<std::string>& unset = {},
                         StandardOutput output = StandardOutput::Captured);

// The console output of an in-process call.
struct Captured {
    std::string out;
    std::string err;
};
void BeginCapture();
Captured EndCapture();
