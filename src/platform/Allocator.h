#pragma once

#include <cstddef>

namespace ostrel {

// Keeps memory freed by the C allocator for reuse instead of handing it back to the kernel at once.
// Reloading a 100,000-item library builds lists of the same size again and again; returning the old
// ones to the kernel makes every reload fault in ~100 MB of fresh pages, which costs more than the
// catalog read itself. Call once at start-up, before the first library loads.
// The environment variable OSTREL_ALLOCATOR=system turns this off (and prepareThreadHeap with it): the
// C allocator keeps its own defaults. Answers whether the tuning was applied.
bool keepFreedMemoryForReuse();
// Whether the environment asks for the C allocator's defaults (OSTREL_ALLOCATOR=system).
bool allocatorTuningDisabled();

// Readies the calling thread's heap for about `bytes` of new blocks (at most 30 MiB; call again as
// they are used): grown at once and marked for transparent huge pages. A thread's own heap otherwise
// grows one 4 KiB page at a time, each with a system call that takes the process's memory map lock, so
// eight threads reading a library wait on each other and on ~40,000 page faults. Takes effect only
// once keepFreedMemoryForReuse has run (blocks this large then come from the heap); otherwise does
// nothing.
void prepareThreadHeap(std::size_t bytes);

// Hands the pages of freed blocks back to the kernel, in every thread's heap. Opening a library leaves
// behind the scratch of its eight reading threads (rows, texts converted on the way), a few tens of
// megabytes at 100,000 items that only another full read would reuse; kept, they count in the program's
// resident memory for as long as it runs. Takes the heaps' locks in turn for up to ~100 ms at that size:
// call it off the GUI thread.
void returnFreedMemory();

} // namespace ostrel
