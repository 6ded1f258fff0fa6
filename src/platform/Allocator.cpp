#include "platform/Allocator.h"

#include <malloc.h>

namespace ostrel {

void keepFreedMemoryForReuse() {
    // Large blocks (item lists) come from the heap rather than from mmap, so freeing them keeps the
    // pages; the heap is trimmed only once 512 MiB lie unused at its top.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
}

} // namespace ostrel
