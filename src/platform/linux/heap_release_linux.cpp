#include "platform/heap_release.h"

#include <malloc.h>

namespace velko::platform {

void releaseFreedHeap()
{
    // glibc: returns whole free pages of every arena (not only the top of the
    // heap) with madvise(MADV_DONTNEED); the address ranges stay reserved.
    malloc_trim(0);
}

} // namespace velko::platform
