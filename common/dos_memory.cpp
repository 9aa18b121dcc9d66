// Blocks of memory that never move.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "common/dos.h"
#include "common/dos_shared.h"

namespace delta {

using namespace dos_layer;

namespace {

constexpr uint64_t kHugePageSize = 2u << 20;

// Fresh memory is faulted in a page at a time on first touch, and for a block that a whole file is
// read into, 4 KiB faults cost several times the copy itself. A block of a huge page or more
// starts on a huge-page boundary and asks for huge pages, so that it faults once per 2 MiB. Where
// the host gives none the advice changes nothing.
void* AllocateLarge(uint64_t size) {
    void* block;
    if (posix_memalign(&block, kHugePageSize, size) != 0)
        return nullptr;
    madvise(block, size, MADV_HUGEPAGE);
    return block;
}

}  // namespace

APIRET DosAllocMem(void** block, uint64_t size) {
    *block = nullptr;
    int code;
    if (Injected(HostCall::DosAllocMem, &code))
        return code;
    if (size == 0)
        return ERROR_INVALID_PARAMETER;
    if (size > SIZE_MAX)
        return ENOMEM;
    *block = size >= kHugePageSize ? AllocateLarge(size) : malloc(size);
    return *block ? 0 : ENOMEM;
}

APIRET DosFreeMem(void* block) {
    free(block);
    return 0;
}

}  // namespace delta
