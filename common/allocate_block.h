// Taking a large block, with the report every program gives when there is no memory for it.
#pragma once

#include <cstdint>

#include "common/console.h"

// DosAllocMem of `size` bytes; on failure reports `report` as "Could not allocate a buffer of
// <size> bytes (DosRc = <code>)", unless asked to stay quiet, and returns the code.
Status AllocateBlock(void** block, uint64_t size, int report,
                     OnFailure onFailure = OnFailure::Report);
