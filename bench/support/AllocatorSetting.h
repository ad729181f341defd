#pragma once

#include "platform/ProcessMemory.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillary::bench {

// The allocator as the app's main sets it, or, when QUILLARY_BENCH_OLD_ALLOCATOR is set, as the
// app set it before: a 4 MB trim limit alone (which also fixes the size from which a block gets
// a mapping of its own at 128 KB). The same program run both ways gives the comparison. Called
// first thing in main, while the process has one thread; true when the old setting is in force.
inline bool applyAllocatorSetting()
{
    if (std::getenv("QUILLARY_BENCH_OLD_ALLOCATOR") == nullptr) {
        limitFreedMemoryKept();
        return false;
    }
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
    return true;
}

} // namespace quillary::bench
