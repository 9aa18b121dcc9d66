// Files seen through a mapping instead of read into a block.
//
// Reading a file into fresh memory makes the kernel zero every page of the block before the copy
// lands in it, and on a virtual machine that touches memory for the first time the zeroing costs
// several times the copy (16 MiB: 13 ms, against about 1 ms to map the same file, whose pages are
// in the cache already). A view maps those pages themselves.
//
// A view is no snapshot. A change that another process makes to the file shows through it, and a
// page past the end of a file that was cut shorter raises SIGBUS when it is touched. The guard
// below takes that fault for an address inside a live view, puts zero pages over the rest of the
// view, notes that the view was cut and returns, so that the access that faulted reads zeros. A
// caller that checks what it made from the view against a CRC-32 then fails that check and says
// so, where the signal would have ended the program without a word; one that can do better asks
// FileViewWasCut, which also sees a cut within the last page. A bus error anywhere else, or of
// another kind, keeps the action it had, but for one that was ignored. The guard reaches only
// threads that have SIGBUS unblocked, which the programs see to as they start.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include "common/dos.h"
#include "common/dos_shared.h"
#include "common/threads.h"

namespace delta {

using namespace dos_layer;

namespace {

// A run holds one view at a time (OLD); a few slots leave room for tests that hold more.
constexpr int kViewSlots = 8;

// A slot is free while `begin` is 0. Slots are taken and given back under gSlotsLock, end first
// and begin last, and emptied by clearing begin, so that the guard, which takes no lock, never
// sees a begin without its end.
struct ViewSlot {
    // Read by the guard, which may run on any thread at any moment, so only as shared fields.
    uintptr_t begin;
    uintptr_t end;  // the end of the mapping, rounded up to whole pages
    bool cut;       // set by the guard
    uint32_t size;  // the file's size when it was mapped
    int file;       // a descriptor of the file, to see its size now
};

ViewSlot gViews[kViewSlots];
pthread_mutex_t gSlotsLock = PTHREAD_MUTEX_INITIALIZER;
uintptr_t gPageSize;
struct sigaction gEarlierAction;

uintptr_t RoundUpToPage(uintptr_t value) {
    return (value + gPageSize - 1) & ~(gPageSize - 1);
}

// Whether the signal comes from an access that faults again when it runs again.
bool ComesBack(const siginfo_t& info) {
    return info.si_code == BUS_ADRERR || info.si_code == BUS_ADRALN || info.si_code == BUS_OBJERR ||
           info.si_code == BUS_MCEERR_AR;
}

bool WasIgnored() {
    return !(gEarlierAction.sa_flags & SA_SIGINFO) && gEarlierAction.sa_handler == SIG_IGN;
}

// Hands the signal to the action there was before the guard: a fault reaches it when the access
// runs again; a signal that another process sent, or the machine's report of a memory error
// elsewhere, has to be raised again. A signal that was ignored (a disposition inherited across
// exec) is ignored still, and the guard stays for the views; a fault is never ignored, and ends the
// program as it would have.
void PassOn(siginfo_t* info) {
    const bool comesBack = ComesBack(*info);
    if (!comesBack && WasIgnored())
        return;
    sigaction(SIGBUS, &gEarlierAction, nullptr);
    if (!comesBack)
        raise(SIGBUS);
}

void OnBusError(int, siginfo_t* info, void*) {
    // A page past the file's end is BUS_ADRERR; a signal sent by a process carries no address.
    if (info->si_code != BUS_ADRERR) {
        PassOn(info);
        return;
    }
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (ViewSlot& slot : gViews) {
        const uintptr_t begin = LoadShared(slot.begin, std::memory_order_seq_cst);
        const uintptr_t end = LoadShared(slot.end, std::memory_order_seq_cst);
        if (begin == 0 || address < begin || address >= end)
            continue;
        // The file ends before this page now: the rest of the view reads as zeros. (mmap is no
        // async-signal-safe function by the letter of POSIX; on Linux it is the bare system call.)
        const uintptr_t from = address & ~(gPageSize - 1);
        void* zeros = mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros == MAP_FAILED)
            break;
        StoreShared(slot.cut, true, std::memory_order_seq_cst);
        return;
    }
    PassOn(info);
}

bool InstallGuard() {
    gPageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &gEarlierAction) == 0;
}

// The slot of the view that starts at `begin`, or with 0 a free one; null for none. Under
// gSlotsLock.
ViewSlot* ViewSlotAt(uintptr_t begin) {
    for (ViewSlot& slot : gViews) {
        if (LoadShared(slot.begin, std::memory_order_seq_cst) == begin)
            return &slot;
    }
    return nullptr;
}

bool Register(uintptr_t begin, uint32_t size, int file) {
    pthread_mutex_lock(&gSlotsLock);
    ViewSlot* const slot = ViewSlotAt(0);
    if (slot != nullptr) {
        StoreShared(slot->end, RoundUpToPage(begin + size), std::memory_order_seq_cst);
        StoreShared(slot->cut, false, std::memory_order_seq_cst);
        slot->size = size;
        slot->file = file;
        StoreShared(slot->begin, begin, std::memory_order_seq_cst);
    }
    pthread_mutex_unlock(&gSlotsLock);
    return slot != nullptr;
}

void Unregister(uintptr_t begin) {
    pthread_mutex_lock(&gSlotsLock);
    ViewSlot* const slot = ViewSlotAt(begin);
    if (slot != nullptr) {
        StoreShared(slot->begin, uintptr_t{0}, std::memory_order_seq_cst);
        close(slot->file);
    }
    pthread_mutex_unlock(&gSlotsLock);
}

// A cut within the last page faults nowhere: that page stays, its tail zeroed by the system. So
// the file's size is looked at too.
bool SlotWasCut(const ViewSlot& slot) {
    if (LoadShared(slot.cut, std::memory_order_seq_cst))
        return true;
    struct stat now;
    return fstat(slot.file, &now) != 0 || now.st_size < static_cast<off_t>(slot.size);
}

}  // namespace

APIRET MapFileView(HFILE handle, uint32_t size, const uint8_t** view) {
    *view = nullptr;
    int code;
    if (Injected(HostCall::MapFileView, &code))
        return code;
    if (size == 0)
        return ERROR_INVALID_PARAMETER;
    static const bool guarded = InstallGuard();
    if (!guarded)
        return ENOTSUP;
    // Populated at once: the caller reads the whole file straight away, and one call maps its pages
    // where a fault per few pages would.
    const int file = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (file < 0)
        return LastError();
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, handle, 0);
    if (mapped == MAP_FAILED) {
        const APIRET rc = LastError();
        close(file);
        return rc;
    }
    const auto begin = reinterpret_cast<uintptr_t>(mapped);
    if (!Register(begin, size, file)) {
        munmap(mapped, size);
        close(file);
        return EMFILE;
    }
    *view = static_cast<const uint8_t*>(mapped);
    return 0;
}

bool FileViewWasCut(const uint8_t* view) {
    pthread_mutex_lock(&gSlotsLock);
    const ViewSlot* const slot = ViewSlotAt(reinterpret_cast<uintptr_t>(view));
    const bool cut = slot != nullptr && SlotWasCut(*slot);
    pthread_mutex_unlock(&gSlotsLock);
    return cut;
}

void UnmapFileView(const uint8_t* view, uint32_t size) {
    const auto begin = reinterpret_cast<uintptr_t>(view);
    Unregister(begin);
    munmap(const_cast<uint8_t*>(view), size);
}

}  // namespace delta
