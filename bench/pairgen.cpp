// pairgen KIND SIZE OUTDIR: writes OUTDIR/old and OUTDIR/new, a pair of files for the benchmarks.
// The same KIND and SIZE always give the same bytes, so results from different runs compare.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/pairs/kinds.h"

namespace {

void PrintUsage() {
    std::fprintf(stderr,
                 "usage: pairgen KIND SIZE OUTDIR\n"
                 "  SIZE: bytes, or with a suffix K, M or G (1024-based), e.g. 16M\n"
                 "kinds:\n");
    for (const PairKind& kind : AllPairKinds()) {
        std::fprintf(stderr, "  %-11s %s\n", kind.name, kind.about);
    }
}

std::optional<size_t> ParseSize(const char* text) {
    char* end = nullptr;
    // strtoull reports an out-of-range value only through errno, so errno must be cleared first or
    // an older error would look like one.
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text) {
        return std::nullopt;
    }
    // Whatever follows the digits must be exactly one known letter or nothing: "16M" becomes 16 <<
    // 20 = 16777216, while "16MB" gives nullopt.
    std::string suffix(end);
    if (suffix == "K" || suffix == "k") {
        value <<= 10;
    } else if (suffix == "M" || suffix == "m") {
        value <<= 20;
    } else if (suffix == "G" || suffix == "g") {
        value <<= 30;
    } else if (!suffix.empty()) {
        return std::nullopt;
    }
    return static_cast<size_t>(value);
}

bool WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "pairgen: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing flushes the bytes still buffered, so a full disk may show up only here. It runs even
    // after a short write, which releases the handle.
    bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "pairgen: cannot write %s\n", path.c_str());
    }
    return written && closed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        PrintUsage();
        return 2;
    }
    const PairKind* kind = FindPairKind(argv[1]);
    std::optional<size_t> size = ParseSize(argv[2]);
    if (kind == nullptr || !size) {
        std::fprintf(stderr, "pairgen: unknown kind or bad size\n");
        PrintUsage();
        return 2;
    }
    std::filesystem::path outDir(argv[3]);
    std::error_code error;
    // The overload that takes an error code reports failure without throwing, and a directory that
    // already exists is no error.
    std::filesystem::create_directories(outDir, error);
    if (error) {
        std::fprintf(stderr, "pairgen: cannot create %s: %s\n", argv[3], error.message().c_str());
        return 1;
    }
    // Both halves are built in memory before either file is opened. If writing old fails, the ||
    // stops before new, and the exit code is 1 rather than the 2 used for bad arguments.
    FilePair pair = kind->make(*size);
    if (!WriteFile(outDir / "old", pair.oldBytes) || !WriteFile(outDir / "new", pair.newBytes)) {
        return 1;
    }
    std::printf("%s: old %zu bytes, new %zu bytes\n", kind->name, pair.oldBytes.size(),
                pair.newBytes.size());
    return 0;
}
