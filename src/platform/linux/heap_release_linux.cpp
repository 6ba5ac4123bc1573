#include "platform/heap_release.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>

namespace velko::platform {

namespace {

// The main heap and three for threads.
constexpr int kThreadHeapCap = 4;

// glibc reads both at a process's start: MALLOC_ARENA_MAX alone, or
// glibc.malloc.arena_max among GLIBC_TUNABLES.
bool userSetCap()
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return std::getenv("MALLOC_ARENA_MAX") != nullptr
        || (tunables != nullptr && std::strstr(tunables, "glibc.malloc.arena_max=") != nullptr);
}

} // namespace

void releaseFreedHeap()
{
    // glibc: returns whole free pages of every arena (not only the top of the
    // heap) with madvise(MADV_DONTNEED); the address ranges stay reserved.
    malloc_trim(0);
}

void capThreadHeaps()
{
    if (userSetCap())
        return;
    // This process read its environment before main; the engine's zygote,
    // and every renderer forked from it, read theirs when they start. The
    // variable rather than GLIBC_TUNABLES: glibc copies that one out of the
    // environment block at a process's start, which keeps the engine from
    // writing its processes' titles there (a renderer would show as a zygote).
    mallopt(M_ARENA_MAX, kThreadHeapCap);
    setenv("MALLOC_ARENA_MAX", std::to_string(kThreadHeapCap).c_str(), 0);
}

} // namespace velko::platform
