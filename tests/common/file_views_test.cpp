#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

#include "common/dos.h"
#include "support/test_support.h"

using namespace delta;

namespace {

struct OpenView {
    HFILE handle;
    const uint8_t* view;
};

OpenView MapWhole(const std::string& path, uint32_t size) {
    OpenView v{-1, nullptr};
    EXPECT_EQ(DosOpen(path.c_str(), &v.handle), 0u);
    EXPECT_EQ(MapFileView(v.handle, size, &v.view), 0u);
    return v;
}

}  // namespace

// Another process cuts the file while it is viewed: what is left reads as before, what was cut
// reads as zeros, and the program goes on.
TEST(FileViews, APartCutOffTheFileReadsAsZeros) {
    ScratchDir dir;
    const uint32_t size = 3u << 20;
    const uint32_t kept = (1u << 20) + 100;  // within a page
    const Bytes bytes = RandomBytes(size, 7);
    WriteFileBytes(dir.Path("f"), bytes);
    const OpenView v = MapWhole(dir.Path("f"), size);
    ASSERT_NE(v.view, nullptr);
    EXPECT_EQ(Bytes(v.view, v.view + size), bytes);
    ASSERT_EQ(truncate(dir.Path("f").c_str(), kept), 0);
    EXPECT_EQ(Bytes(v.view, v.view + kept), Bytes(bytes.begin(), bytes.begin() + kept));
    EXPECT_EQ(Bytes(v.view + kept, v.view + size), Bytes(size - kept, 0));
    UnmapFileView(v.view, size);
    DosClose(v.handle);
}

// A cut within the last page faults nowhere (the system zeroes that page's tail and keeps it), so
// only the file's size can tell; a view whose file kept its size, or grew, was not cut.
TEST(FileViews, ACutIsSeenAlsoWithinTheLastPage) {
    ScratchDir dir;
    const uint32_t size = (3u << 20) + 500;
    WriteFileBytes(dir.Path("f"), RandomBytes(size, 9));
    const OpenView v = MapWhole(dir.Path("f"), size);
    ASSERT_NE(v.view, nullptr);
    EXPECT_FALSE(FileViewWasCut(v.view));
    const int fd = open(dir.Path("f").c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(fd, "more", 4), 4);
    close(fd);
    EXPECT_FALSE(FileViewWasCut(v.view)) << "grown, not cut";
    ASSERT_EQ(truncate(dir.Path("f").c_str(), size - 400), 0);
    EXPECT_EQ(Bytes(v.view + size - 400, v.view + size), Bytes(400, 0));
    EXPECT_TRUE(FileViewWasCut(v.view));
    UnmapFileView(v.view, size);
    DosClose(v.handle);
}

// The guard answers only for views. A bus error anywhere else, raised or met, still ends the
// program as it would without it: by the signal, or by what a sanitizer had set up for it.
TEST(FileViewsDeathTest, ABusErrorElsewhereStillEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    const Bytes bytes = RandomBytes(1u << 20, 8);
    WriteFileBytes(dir.Path("viewed"), bytes);
    WriteFileBytes(dir.Path("mapped"), bytes);
    const auto withAView = [&](auto&& then) {
        const OpenView v = MapWhole(dir.Path("viewed"), 1u << 20);
        then();
        UnmapFileView(v.view, 1u << 20);
    };
    EXPECT_DEATH(withAView([] { raise(SIGBUS); }), "");
    EXPECT_DEATH(withAView([&] {
                     // A mapping of the program's own, not a view: touching past the end faults.
                     const int fd = open(dir.Path("mapped").c_str(), O_RDWR);
                     auto* p = static_cast<volatile uint8_t*>(
                         mmap(nullptr, 1u << 20, PROT_READ, MAP_SHARED, fd, 0));
                     (void)!ftruncate(fd, 0);
                     (void)p[4096];
                 }),
                 "");
}
