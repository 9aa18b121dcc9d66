#include "common/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "support/host_faults.h"
#include "support/test_support.h"

using namespace delta;

namespace {

std::string TemporaryNameFor(const std::string& target, const std::string& oldName) {
    std::string name;
    EXPECT_EQ(DosEditName(target.c_str(), oldName.c_str(), &name), 0u);
    return name;
}

}  // namespace

TEST(DosEditName, KeepsTheNamePartInTheTargetsFolder) {
    struct Case {
        const char* target;
        const char* temporary;
    };
    for (const Case& c :
         {Case{"dir/FILE.EXE", "dir/FILE.(T)"}, Case{"FILE.EXE", "FILE.(T)"},
          Case{"FILE", "FILE.(T)"}, Case{"a.tar.gz", "a.tar.(T)"}, Case{".profile", ".profile.(T)"},
          Case{"d.x/name", "d.x/name.(T)"}, Case{"C:\\DIR\\FILE.EXE", "C:\\DIR\\FILE.(T)"},
          Case{"/abs/path/f.bin", "/abs/path/f.(T)"}}) {
        EXPECT_EQ(TemporaryNameFor(c.target, "unrelated-old"), c.temporary) << c.target;
    }
}

TEST(DosEditName, NeverNamesTheTargetOrTheOldFile) {
    EXPECT_EQ(TemporaryNameFor("x.(T)", "old"), "x.(T).(T)");
    EXPECT_EQ(TemporaryNameFor("x.bin", "x.(T)"), "x.bin.(T)");
    EXPECT_EQ(TemporaryNameFor("x", "x.(T)"), "x.(T).(T)");
    // Another name for the OLD file is caught too.
    ScratchDir dir;
    WriteFileText(dir.Path("x.(T)"), "old");
    EXPECT_EQ(TemporaryNameFor(dir.Path("x.bin"), dir.path + "/./x.(T)"), dir.Path("x.bin.(T)"));
}

TEST(DosAllocMem, RefusesZeroBytes) {
    void* block = &block;
    EXPECT_EQ(DosAllocMem(&block, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(block, nullptr);
    ASSERT_EQ(DosAllocMem(&block, 10), 0u);
    DosFreeMem(block);
}

// Blocks of a huge page or more come another way; each must still hold all its bytes.
TEST(DosAllocMem, BlocksOnBothSidesOfTheHugePageSizeHoldAllTheirBytes) {
    for (uint64_t size : {1ull, 10ull, (2ull << 20) - 1, 2ull << 20, (2ull << 20) + 4097}) {
        void* block = nullptr;
        ASSERT_EQ(DosAllocMem(&block, size), 0u) << size;
        auto* bytes = static_cast<uint8_t*>(block);
        memset(bytes, 0xA5, size);
        EXPECT_EQ(bytes[0], 0xA5) << size;
        EXPECT_EQ(bytes[size - 1], 0xA5) << size;
        DosFreeMem(block);
    }
}

TEST(DosPathInfo, PackedStampsRoundTripInLocalTime) {
    // A POSIX rule needs no time zone database on the machine.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    ScratchDir dir;
    const std::string f = dir.Path("f");
    WriteFileText(f, "x");
    struct Case {
        FileDateTime stamp;
        const char* shown;  // how the file system then shows it, UTC
    };
    // 2024-07-15 13:45:58 local (summer time) and 1999-12-31 23:59:58 local (winter time).
    const FileDateTime summer = {static_cast<uint16_t>(15 | 7 << 5 | 44 << 9),
                                 static_cast<uint16_t>(29 | 45 << 5 | 13 << 11)};
    const FileDateTime winter = {static_cast<uint16_t>(31 | 12 << 5 | 19 << 9),
                                 static_cast<uint16_t>(29 | 59 << 5 | 23 << 11)};
    for (const Case& c :
         {Case{summer, "2024-07-15 11:45:58"}, Case{winter, "1999-12-31 22:59:58"}}) {
        ASSERT_EQ(DosSetPathInfo(f.c_str(), c.stamp), 0u);
        struct stat st;
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        char text[32];
        struct tm utc;
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", gmtime_r(&st.st_mtime, &utc));
        EXPECT_STREQ(text, c.shown);
        FileDateTime back;
        ASSERT_EQ(DosQueryPathInfo(f.c_str(), &back), 0u);
        EXPECT_EQ(back.date, c.stamp.date);
        EXPECT_EQ(back.time, c.stamp.time);
    }
    unsetenv("TZ");
    tzset();
}

TEST(DosPathInfo, TimesThePackedFormCannotHoldFail) {
    ScratchDir dir;
    const std::string f = dir.Path("f");
    WriteFileText(f, "x");
    struct timespec times[2] = {{0, UTIME_OMIT}, {86400 * 365, 0}};  // 1971
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    FileDateTime stamp;
    EXPECT_EQ(DosQueryPathInfo(f.c_str(), &stamp), static_cast<APIRET>(EOVERFLOW));
    EXPECT_EQ(DosQueryPathInfo(dir.Path("missing").c_str(), &stamp), static_cast<APIRET>(ENOENT));
}

// A damaged build file may carry fields no date or time has; they are refused, not carried over
// into some other date. The last day of each month, leap days included, is taken.
TEST(DosPathInfo, StampsOfNoRealDayOrTimeAreRefused) {
    ScratchDir dir;
    const std::string f = dir.Path("f");
    WriteFileText(f, "x");
    const auto date = [](int year, int month, int day) {
        return static_cast<uint16_t>(day | month << 5 | (year - 1980) << 9);
    };
    const auto time = [](int hour, int minute, int second) {
        return static_cast<uint16_t>(second / 2 | minute << 5 | hour << 11);
    };
    const uint16_t noon = time(12, 0, 0);
    struct Case {
        FileDateTime stamp;
        bool real;
    } const cases[] = {
        {{date(2024, 13, 1), noon}, false},
        {{date(2024, 0, 1), noon}, false},
        {{date(2024, 1, 0), noon}, false},
        {{date(2023, 2, 29), noon}, false},
        {{date(2100, 2, 29), noon}, false},
        {{date(2024, 4, 31), noon}, false},
        {{date(2024, 1, 1), time(24, 0, 0)}, false},
        {{date(2024, 1, 1), time(23, 60, 0)}, false},
        {{date(2024, 1, 1), time(23, 59, 60)}, false},
        {{date(2024, 2, 29), noon}, true},
        {{date(2000, 2, 29), noon}, true},
        {{date(2024, 4, 30), time(23, 59, 58)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stamp.date << " " << c.stamp.time);
        struct stat before;
        ASSERT_EQ(stat(f.c_str(), &before), 0);
        EXPECT_EQ(DosSetPathInfo(f.c_str(), c.stamp), c.real ? 0u : static_cast<APIRET>(EINVAL));
        FileDateTime back;
        ASSERT_EQ(DosQueryPathInfo(f.c_str(), &back), 0u);
        struct stat after;
        ASSERT_EQ(stat(f.c_str(), &after), 0);
        if (c.real) {
            EXPECT_EQ(back.date, c.stamp.date);
            EXPECT_EQ(back.time, c.stamp.time);
        } else {
            EXPECT_EQ(after.st_mtime, before.st_mtime);
        }
    }
}

// A FIFO is refused by its type alone: opening it would hand a writer waiting on it a reader
// that vanishes at once.
TEST(DosOpen, AFifoIsRefusedWithoutWakingItsWriter) {
    ScratchDir dir;
    const std::string fifo = dir.Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        signal(SIGPIPE, SIG_DFL);
        const int fd = open(fifo.c_str(), O_WRONLY);  // waits for a reader
        _exit(fd >= 0 && write(fd, "x", 1) == 1 ? 0 : 1);
    }
    usleep(50000);  // the writer is in its open by now
    HFILE handle;
    EXPECT_EQ(DosOpen(fifo.c_str(), &handle), static_cast<APIRET>(EINVAL));
    usleep(50000);
    int status;
    EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the writer no longer waits";
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    char byte;
    while (waitpid(writer, &status, WNOHANG) == 0)
        (void)!read(reader, &byte, 1);
    close(reader);
}

std::atomic<bool> leaseBroken;

// A file that another process holds a lease on (a file server, say) is waited for until the lease
// is given up, as any reader waits, not refused as busy.
TEST(DosOpen, ALeasedFileIsWaitedFor) {
    ScratchDir dir;
    const std::string file = dir.Path("leased");
    WriteFileText(file, "x");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        signal(SIGIO, [](int) { leaseBroken = true; });
        const int fd = open(file.c_str(), O_RDWR);
        const char taken = fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &taken, 1);
        while (taken == 'y' && !leaseBroken)
            usleep(1000);
        usleep(100000);  // the server takes its time
        fcntl(fd, F_SETLEASE, F_UNLCK);
        _exit(0);
    }
    char taken = 'n';
    (void)!read(ready[0], &taken, 1);
    if (taken != 'y') {
        waitpid(holder, nullptr, 0);
        GTEST_SKIP() << "this file system gives no leases";
    }
    HFILE handle;
    EXPECT_EQ(DosOpen(file.c_str(), &handle), 0u);
    if (handle >= 0) {
        EXPECT_EQ(DosClose(handle), 0u);
    }
    // Once the open is through the holder has done its part. Under ThreadSanitizer its SIGIO
    // handler may never run, and the kernel breaks the lease by itself after its break time.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST(HostFaults, FailsExactlyThePlannedCall) {
    ScratchDir dir;
    WriteFileText(dir.Path("f"), "x");
    PlanHostFault(HostCall::DosOpen, 2, EACCES);
    HFILE h;
    EXPECT_EQ(DosOpen(dir.Path("f").c_str(), &h), 0u);
    DosClose(h);
    EXPECT_EQ(DosOpen(dir.Path("f").c_str(), &h), static_cast<APIRET>(EACCES));
    EXPECT_EQ(DosOpen(dir.Path("f").c_str(), &h), 0u);
    DosClose(h);
    EXPECT_EQ(HostCallCount(HostCall::DosOpen), 3u);
    ClearHostFault();
}

TEST(Streams, ExclusiveCreationReplacesALeftOverAndNeverFollowsALink) {
    ScratchDir dir;
    WriteFileText(dir.Path("victim"), "keep me");
    ASSERT_EQ(symlink(dir.Path("victim").c_str(), dir.Path("t.(T)").c_str()), 0);
    FILE* stream;
    ASSERT_EQ(StreamCreateExclusive(dir.Path("t.(T)").c_str(), &stream), 0);
    EXPECT_EQ(StreamWrite(stream, "new", 3), 3u);
    EXPECT_EQ(StreamClose(stream), 0);
    EXPECT_EQ(ToText(ReadFileBytes(dir.Path("victim"))), "keep me");
    EXPECT_EQ(ToText(ReadFileBytes(dir.Path("t.(T)"))), "new");
}

// A file another live run has claimed is never taken away, however its stream stands; once the
// claim ends, as when that run dies, the file is a left-over like any other.
TEST(Streams, AClaimedFileIsNeverTakenAway) {
    ScratchDir dir;
    const std::string name = dir.Path("t.(T)");
    FILE* first;
    int claim;
    ASSERT_EQ(StreamCreateExclusive(name.c_str(), &first, &claim), 0);
    EXPECT_EQ(StreamWrite(first, "first", 5), 5u);
    FILE* second;
    EXPECT_EQ(StreamCreateExclusive(name.c_str(), &second), EBUSY);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(StreamClose(first), 0);
    EXPECT_EQ(StreamCreateExclusive(name.c_str(), &second), EBUSY)
        << "the claim outlasts the stream";
    EXPECT_EQ(ToText(ReadFileBytes(name)), "first");
    ReleaseClaim(claim);

    ASSERT_EQ(StreamCreateExclusive(name.c_str(), &second), 0);
    EXPECT_EQ(ReadFileBytes(name).size(), 0u) << "a fresh file in the left-over's place";
    FILE* third;
    EXPECT_EQ(StreamCreateExclusive(name.c_str(), &third), EBUSY);
    EXPECT_EQ(StreamClose(second), 0);
    ASSERT_EQ(StreamCreateExclusive(name.c_str(), &third), 0)
        << "without a kept claim it ends with the stream";
    EXPECT_EQ(StreamClose(third), 0);
}

// The build file's stream claims its file too: a file another run is writing is neither cut nor
// written over, and a run on the build file's name leaves deltagen's file alone while it writes.
TEST(Streams, AStreamCreatedForWritingClaimsItsFileAndLeavesAClaimedOne) {
    ScratchDir dir;
    const std::string name = dir.Path("t.(T)");
    FILE* running;
    int claim;
    ASSERT_EQ(StreamCreateExclusive(name.c_str(), &running, &claim), 0);
    EXPECT_EQ(StreamWrite(running, "first", 5), 5u);
    EXPECT_EQ(StreamClose(running), 0);
    FILE* build;
    EXPECT_EQ(StreamCreate(name.c_str(), &build), EBUSY);
    EXPECT_EQ(build, nullptr);
    EXPECT_EQ(ToText(ReadFileBytes(name)), "first");
    ReleaseClaim(claim);

    ASSERT_EQ(StreamCreate(name.c_str(), &build), 0);
    EXPECT_EQ(ReadFileBytes(name).size(), 0u) << "truncated once no one claims it";
    FILE* other;
    EXPECT_EQ(StreamCreateExclusive(name.c_str(), &other), EBUSY);
    EXPECT_EQ(StreamCreate(name.c_str(), &other), EBUSY);
    EXPECT_EQ(StreamWrite(build, "second", 6), 6u);
    EXPECT_EQ(StreamClose(build), 0);
    EXPECT_EQ(ToText(ReadFileBytes(name)), "second");
    ASSERT_EQ(StreamCreate(name.c_str(), &other), 0) << "the claim ended with the stream";
    EXPECT_EQ(StreamClose(other), 0);
    // A claim kept apart outlasts the stream and follows the file, not the name.
    ASSERT_EQ(StreamCreate(name.c_str(), &build, &claim), 0);
    EXPECT_EQ(StreamWrite(build, "third", 5), 5u);
    EXPECT_EQ(StreamClose(build), 0);
    EXPECT_EQ(StreamCreate(name.c_str(), &other), EBUSY);
    const std::string link = dir.Path("link");
    ASSERT_EQ(symlink(name.c_str(), link.c_str()), 0);
    EXPECT_TRUE(ClaimStandsAt(claim, link.c_str()));
    const std::string aside = dir.Path("aside");
    ASSERT_EQ(rename(name.c_str(), aside.c_str()), 0);
    WriteFileText(name, "another's");
    EXPECT_FALSE(ClaimStandsAt(claim, name.c_str()));
    EXPECT_FALSE(ClaimStandsAt(claim, link.c_str()));
    EmptyClaimedFile(claim);
    EXPECT_EQ(ReadFileBytes(aside).size(), 0u);
    EXPECT_EQ(ToText(ReadFileBytes(name)), "another's");
    ReleaseClaim(claim);
    // A device is written as it is, and two runs may share it whoever holds a lock on it.
    const int held = open("/dev/null", O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ASSERT_EQ(StreamCreate("/dev/null", &other), 0);
    EXPECT_EQ(StreamClose(other), 0);
    close(held);
}

namespace {

size_t OpenDescriptors() {
    DIR* folder = opendir("/proc/self/fd");
    size_t count = 0;
    while (folder != nullptr && readdir(folder) != nullptr)
        count++;
    if (folder != nullptr)
        closedir(folder);
    return count;
}

}  // namespace

// A file that cannot be cut (here one sealed against shrinking) is left with its bytes, and the
// failed call holds nothing of it: no stream, no descriptor, and no claim handed back.
TEST(Streams, AFileThatCannotBeCutIsLeftAsItWas) {
    const int file = memfd_create("build", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "precious", 8), 8);
    ASSERT_EQ(fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    const std::string name = "/proc/self/fd/" + std::to_string(file);
    const size_t descriptors = OpenDescriptors();
    FILE* stream;
    int claim = -12345;
    EXPECT_EQ(StreamCreate(name.c_str(), &stream, &claim), EPERM);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(claim, -12345);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    char bytes[9] = {};
    EXPECT_EQ(pread(file, bytes, 8, 0), 8);
    EXPECT_STREQ(bytes, "precious");
    EXPECT_EQ(flock(file, LOCK_EX | LOCK_NB), 0) << "no claim is left on it";
    close(file);
}

// Where the file system has no locks, a live run's file cannot be told from a left-over, so
// whatever stands at the name is kept; a fresh file there still works unclaimed.
TEST(Streams, WithoutLocksAFileAtTheNameIsKept) {
    ScratchDir dir;
    const std::string name = dir.Path("t.(T)");
    WriteFileText(name, "another run's");
    FILE* stream;
    PlanHostFault(HostCall::FileClaim, 1, ENOLCK);
    EXPECT_EQ(StreamCreateExclusive(name.c_str(), &stream), EEXIST);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(ToText(ReadFileBytes(name)), "another run's");

    ASSERT_EQ(unlink(name.c_str()), 0);
    PlanHostFault(HostCall::FileClaim, 1, ENOLCK);
    ASSERT_EQ(StreamCreateExclusive(name.c_str(), &stream), 0);
    EXPECT_EQ(HostCallCount(HostCall::FileClaim), 1u);
    ClearHostFault();
    EXPECT_EQ(StreamWrite(stream, "mine", 4), 4u);
    EXPECT_EQ(StreamClose(stream), 0);
    EXPECT_EQ(ToText(ReadFileBytes(name)), "mine");
}

// Two runs reach a left-over at the same moment: at no time may both hold the name, and the one
// that holds it must still find its own file there when it comes to rename it. (A run that
// starts only after the other has ended may take its file as a left-over.)
TEST(Streams, RunsMeetingALeftOverTogetherNeverBothHoldTheName) {
    ScratchDir dir;
    const std::string name = dir.Path("t.(T)");
    auto* shared = static_cast<std::atomic<int>*>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    std::atomic<int>& ready = shared[0];
    std::atomic<int>& holding = shared[1];
    std::atomic<int>& bothHeld = shared[2];
    std::atomic<int>& lost = shared[3];
    bothHeld = 0;
    lost = 0;
    for (int round = 0; round < 300; round++) {
        WriteFileText(name, "left over");
        ready = 0;
        holding = 0;
        pid_t runs[2];
        for (pid_t& run : runs) {
            run = fork();
            if (run != 0)
                continue;
            ready++;
            while (ready < 2) {
            }
            FILE* stream;
            int claim;
            if (StreamCreateExclusive(name.c_str(), &stream, &claim) == 0) {
                if (++holding > 1)
                    bothHeld++;
                usleep(2000);  // writing
                struct stat held;
                struct stat named;
                fstat(fileno(stream), &held);
                if (lstat(name.c_str(), &named) != 0 || named.st_ino != held.st_ino)
                    lost++;
                holding--;  // before the claim ends with the process
            }
            _exit(0);
        }
        for (pid_t run : runs)
            waitpid(run, nullptr, 0);
    }
    EXPECT_EQ(bothHeld, 0);
    EXPECT_EQ(lost, 0);
    munmap(shared, 4096);
}

// A link or a FIFO at the temporary name cannot be claimed as a file can. Two runs that meet one
// at the same moment (threads here, each with its own descriptors, as two processes would have)
// must still never both hold the name: one must not remove the file the other has just made.
struct Contender {
    const char* name;
    std::atomic<int>* go;
    FILE* stream;
    int claim;
    int rc;
};

void* Contend(void* argument) {
    auto* run = static_cast<Contender*>(argument);
    while (run->go->load() == 0) {
    }
    run->rc = StreamCreateExclusive(run->name, &run->stream, &run->claim);
    return nullptr;
}

TEST(Streams, RunsMeetingALinkOrFifoTogetherNeverBothHoldTheName) {
    ScratchDir dir;
    const std::string name = dir.Path("t.(T)");
    for (const bool fifo : {false, true}) {
        int bothHeld = 0;
        for (int round = 0; round < 3000; round++) {
            unlink(name.c_str());
            ASSERT_EQ(fifo ? mkfifo(name.c_str(), 0600) : symlink("nowhere", name.c_str()), 0);
            std::atomic<int> go{0};
            Contender runs[2] = {{name.c_str(), &go, nullptr, -1, -1},
                                 {name.c_str(), &go, nullptr, -1, -1}};
            pthread_t threads[2];
            for (int k = 0; k < 2; k++)
                ASSERT_EQ(pthread_create(&threads[k], nullptr, Contend, &runs[k]), 0);
            go = 1;
            for (pthread_t thread : threads)
                pthread_join(thread, nullptr);
            bothHeld += runs[0].rc == 0 && runs[1].rc == 0;
            for (Contender& run : runs) {
                if (run.rc == 0) {
                    StreamClose(run.stream);
                    ReleaseClaim(run.claim);
                }
            }
        }
        EXPECT_EQ(bothHeld, 0) << (fifo ? "a FIFO" : "a link");
    }
}

off_t SizeOnFile(FILE* stream) {
    struct stat st;
    return fstat(fileno(stream), &st) == 0 ? st.st_size : -1;
}

// Short blocks go into the stream's buffer directly; the file must see the same bytes at the same
// moments as through the C library's own write, for blocks that fit, fill or overrun the room.
TEST(Streams, WritesReachTheFileWhenTheLibrarysOwnWritesWould) {
    ScratchDir dir;
    const Bytes data = RandomBytes(400'000, 22);
    FILE* ours;
    FILE* library;
    ASSERT_EQ(StreamCreateExclusive(dir.Path("ours").c_str(), &ours), 0);
    ASSERT_EQ(StreamCreateExclusive(dir.Path("library").c_str(), &library), 0);
    char oursBuffer[31744];
    char libraryBuffer[31744];
    StreamSetBuffer(ours, oursBuffer, sizeof oursBuffer);
    StreamSetBuffer(library, libraryBuffer, sizeof libraryBuffer);
    const size_t pieces[] = {1, 17, 31726, 0, 31744, 5, 31739, 31740, 64, 40000, 2, 31743, 100};
    size_t at = 0;
    for (size_t round = 0; at < data.size(); round++) {
        const size_t piece =
            std::min(pieces[round % std::size(pieces)] + round / 13, data.size() - at);
        ASSERT_EQ(StreamWrite(ours, data.data() + at, piece), piece);
        ASSERT_EQ(fwrite(data.data() + at, 1, piece, library), piece);
        ASSERT_EQ(SizeOnFile(ours), SizeOnFile(library)) << "after " << at + piece << " bytes";
        at += piece;
    }
    EXPECT_EQ(StreamClose(ours), 0);
    EXPECT_EQ(StreamClose(library), 0);
    EXPECT_EQ(ReadFileBytes(dir.Path("ours")), data);
}

// A line-buffered stream keeps its write end behind its tail; no write may take that for room.
TEST(Streams, LineBufferedAndUnbufferedStreamsTakeEveryWriteTheLongWay) {
    ScratchDir dir;
    for (const int mode : {_IOLBF, _IONBF}) {
        FILE* stream;
        ASSERT_EQ(StreamCreateExclusive(dir.Path("t").c_str(), &stream), 0);
        char buffer[64];
        setvbuf(stream, mode == _IONBF ? nullptr : buffer, mode, sizeof buffer);
        std::string expected;
        for (int i = 0; i < 200; i++) {
            const std::string piece = i % 3 == 0 ? "line\n" : "part of a line " + std::to_string(i);
            ASSERT_EQ(StreamWrite(stream, piece.data(), piece.size()), piece.size());
            expected += piece;
            EXPECT_EQ(StreamRoom(stream), 0u);
        }
        EXPECT_EQ(StreamClose(stream), 0);
        EXPECT_EQ(ToText(ReadFileBytes(dir.Path("t"))), expected) << "mode " << mode;
    }
}

// The applier starts the disk on its temporary file while bytes are still buffered in the stream
// and more are to come; the file must end up holding exactly what was written, in order.
TEST(Streams, StartingWritebackMidwayKeepsEveryByteInOrder) {
    ScratchDir dir;
    const Bytes data = RandomBytes(3'000'000, 21);
    FILE* stream;
    ASSERT_EQ(StreamCreateExclusive(dir.Path("t").c_str(), &stream), 0);
    char buffer[31744];
    StreamSetBuffer(stream, buffer, sizeof buffer);
    for (size_t at = 0; at < data.size(); at += 100'003) {
        const size_t piece = std::min<size_t>(100'003, data.size() - at);
        ASSERT_EQ(StreamWrite(stream, data.data() + at, piece), piece);
        StreamStartWriteback(stream);
    }
    EXPECT_EQ(StreamSync(stream), 0);
    EXPECT_EQ(StreamClose(stream), 0);
    EXPECT_EQ(ReadFileBytes(dir.Path("t")), data);
}
