// Taking a large block within the run's memory limit, with the report every program gives when
// there is no memory for it.
#pragma once

#include <cstdint>

#include "common/byte_count.h"

namespace delta {

// DosAllocMem of `size` bytes, refused with ENOMEM before anything is taken when the run's blocks
// would pass its memory limit. The limit counts every block taken this way, not what has been
// given back: a run's large blocks are few, and most of them live until its end. Only blocks of a
// few KiB, and those given back within the step that takes them, are taken by DosAllocMem alone.
Status TakeBlock(RunContext* context, void** block, uint64_t size);

// TakeBlock; on failure reports `report` as "Could not allocate a buffer of <size> bytes (DosRc =
// <code>)", unless asked to stay quiet, and returns the code.
Status AllocateBlock(RunContext* context, void** block, uint64_t size, int report,
                     OnFailure onFailure = OnFailure::Report);

}  // namespace delta
