/*
 * Charges a block's size to the run's shared counter before asking DosAllocMem for it, and takes
 * the charge back when the limit or the allocation refuses it.
 */
#include "common/allocate_block.h"

#include <cerrno>

#include "common/dos.h"

namespace delta {

Status TakeBlock(RunContext* context, void** block, uint64_t size) {
    *block = nullptr;
    if (context->memoryLimit != 0) {
        const uint64_t before = AddShared(context->memoryTaken, size, std::memory_order_relaxed);
        // Adding first and checking afterwards keeps two threads from both passing on the same
        // remaining space. The second test catches a sum that wraps past 64 bits.
        if (before + size > context->memoryLimit || before + size < before) {
            SubtractShared(context->memoryTaken, size, std::memory_order_relaxed);
            return ENOMEM;
        }
    }
    const APIRET rc = DosAllocMem(block, size);
    if (rc != 0 && context->memoryLimit != 0)
        SubtractShared(context->memoryTaken, size, std::memory_order_relaxed);
    return rc;
}

Status AllocateBlock(RunContext* context, void** block, uint64_t size, int report,
                     OnFailure onFailure) {
    const Status rc = TakeBlock(context, block, size);
    if (rc != 0 && onFailure == OnFailure::Report) {
        Report(context, report, "Could not allocate a buffer of %lu bytes (DosRc = %lu)",
               static_cast<unsigned long>(size), static_cast<unsigned long>(rc));
    }
    return rc;
}

}  // namespace delta
