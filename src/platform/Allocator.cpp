#include "platform/Allocator.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace ostrel {

namespace {

constexpr std::size_t MiB = 1024 * 1024;
constexpr std::uintptr_t hugePage = 2 * MiB;
// Address space set aside at the top of the heap for huge pages: no memory is used until it is written.
// Below the trim threshold, so freeing into it never hands it back.
constexpr std::size_t hugeReserve = 448 * MiB;

// Bytes the kernel holds free in blocks of a huge page or more (/proc/buddyinfo: free blocks of each
// order, order 9 being 2 MiB); nothing when it cannot tell.
std::optional<std::size_t> freeHugePageBytes() {
    std::FILE* file = std::fopen("/proc/buddyinfo", "re");
    if (!file) return std::nullopt;
    std::size_t bytes = 0;
    char line[512];
    while (std::fgets(line, sizeof line, file)) {
        // "Node 0, zone   Normal  <order 0> <order 1> … <order 10>"
        const char* at = std::strstr(line, "zone");
        if (!at) continue;
        at += 4;
        while (*at == ' ') ++at;
        while (*at && *at != ' ') ++at; // the zone's name
        for (int order = 0; *at; ++order) {
            char* end = nullptr;
            const unsigned long long count = std::strtoull(at, &end, 10);
            if (end == at) break;
            if (order >= 9) bytes += std::size_t(count) << (order + 12);
            at = end;
        }
    }
    std::fclose(file);
    return bytes;
}

// Marks [start, end) for huge pages, as far as the kernel has them free now. A fault in a marked range
// takes a huge page at once when one is free, and otherwise stalls while the kernel moves pages to make
// one (direct compaction): after a large copy had filled memory with file pages, the first open of a
// library spent more time there than reading it. So only what a quarter of the free huge pages cover
// is marked (other threads and programs take them too), and nothing when that is little; the rest
// keeps small pages.
void markForHugePages(std::uintptr_t start, std::uintptr_t end) {
    if (end <= start) return;
    std::size_t length = end - start;
    if (const std::optional<std::size_t> free = freeHugePageBytes()) {
        const std::size_t spare = (*free / 4) & ~(hugePage - 1);
        length = spare < 64 * MiB ? 0 : std::min(length, spare);
    }
    if (length > 0) ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
}

// Loading a 100,000-item library writes ~300 MB of fresh heap; with 4 KiB pages that is ~75,000 page
// faults, which on a virtual machine cost about as much as reading the catalog. The C allocator asks for
// huge pages only when told before the process starts (GLIBC_TUNABLES), so the heap is grown once here
// and marked for transparent huge pages (in the kernel's "madvise" mode; "always" gives them anyway,
// "never" leaves 4 KiB pages and nothing else changes).
void reserveHugePageHeap() {
    const int oldPad = 128 * 1024;
    if (mallopt(M_TOP_PAD, int(hugeReserve)) == 0) return;
    // Larger than whatever is left at the top, smaller than the mmap threshold: the heap grows by this
    // plus the top pad, and the block sits at the start of the new space.
    void* block = std::malloc(MiB);
    mallopt(M_TOP_PAD, oldPad);
    if (!block) return;
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + hugePage - 1) & ~(hugePage - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(hugePage - 1);
    // The heap moved elsewhere (the break could not grow): leave the pages as they are.
    if (end > start && end - start <= hugeReserve + 2 * MiB) markForHugePages(start, end);
    std::free(block);
}

std::atomic<bool> heapBlocksKept{false};

} // namespace

void prepareThreadHeap(std::size_t bytes) {
    // Below one huge page there is nothing to gain.
    if (!heapBlocksKept.load(std::memory_order_relaxed) || bytes < hugePage) return;
    bytes = std::min(bytes, 30 * MiB); // under the mmap threshold set below
    void* block = std::malloc(bytes);
    if (!block) return;
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + hugePage - 1) & ~(hugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(hugePage - 1);
    markForHugePages(start, end);
    // Freed, the space stays with this thread's heap: freed blocks are kept (no trim below 512 MiB).
    std::free(block);
}

void returnFreedMemory() {
    malloc_trim(0);
}

bool allocatorTuningDisabled() {
    const char* value = std::getenv("OSTREL_ALLOCATOR");
    return value && std::string_view(value) == "system";
}

bool keepFreedMemoryForReuse() {
    if (allocatorTuningDisabled()) return false;
    // Blocks up to 32 MiB (the allocator's ceiling for this setting), such as item lists, come from the
    // heap rather than from mmap, so freeing them keeps the pages; the heap is trimmed only once 512 MiB
    // lie unused at its top.
    mallopt(M_MMAP_THRESHOLD, 32 * MiB);
    mallopt(M_TRIM_THRESHOLD, 512 * MiB);
    reserveHugePageHeap();
    heapBlocksKept.store(true);
    return true;
}

} // namespace ostrel
