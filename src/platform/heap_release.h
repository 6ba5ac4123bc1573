#pragma once

namespace velko::platform {

// Hands the pages of freed heap blocks back to the system. The C library
// keeps freed blocks inside its heap for reuse; a large one lying below a
// live small block stays resident (and counted as the process's memory) until
// told otherwise. Costs a walk of the heap's free lists: call it after a burst
// of allocations, not on every one.
void releaseFreedHeap();

} // namespace velko::platform
