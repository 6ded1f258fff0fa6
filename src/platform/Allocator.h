#pragma once

namespace ostrel {

// Keeps memory freed by the C allocator for reuse instead of handing it back to the kernel at once.
// Reloading a 100,000-item library builds lists of the same size again and again; returning the old
// ones to the kernel makes every reload fault in ~100 MB of fresh pages, which costs more than the
// catalog read itself. Call once at start-up, before the first library loads.
void keepFreedMemoryForReuse();

} // namespace ostrel
