/*
 * Forwards the request to DosAllocMem and returns its code unchanged, so a caller that silenced
 * the report still sees the failure.
 */
#include "common/allocate_block.h"

#include "common/dos.h"

Status AllocateBlock(void** block, uint64_t size, int report, OnFailure onFailure) {
    const APIRET rc = DosAllocMem(block, size);
    if (rc != 0 && onFailure == OnFailure::Report) {
        ReportError(report, "Could not allocate a buffer of %lu bytes (DosRc = %lu)",
                    static_cast<unsigned long>(size), static_cast<unsigned long>(rc));
    }
    return rc;
}
