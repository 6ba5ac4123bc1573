#pragma once

namespace velko::platform {

// Hands the pages of freed heap blocks back to the system. The C library
// keeps freed blocks inside its heap for reuse; a large one lying below a
// live small block stays resident (and counted as the process's memory) until
// told otherwise. Costs a walk of the heap's free lists: call it after a burst
// of allocations, not on every one.
void releaseFreedHeap();

// Caps the heaps the C library keeps for allocating threads, in this process
// and in the engine's processes it starts. Left alone, every thread that
// allocates while the others hold their heaps gets a heap of its own (up to
// eight per core), and the pages each one touched stay resident in it: the
// shell held ~45 of them once its page was up and ~48 in a call, its renderer
// ~13 and ~30. Call it first thing in main, before any thread starts; a cap
// the user set in the environment is kept as it is. The engine's processes
// learn it from the environment, so programs the shell starts for the user
// (the browser a link opens) inherit it too.
void capThreadHeaps();

} // namespace velko::platform
