#include "vantrel/session/fresh_memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vantrel {
namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;
// Blocks from this size on are worth a huge page even when they fill only half of one.
constexpr std::size_t largeBlock = hugePage / 2;
// What the allocator adds to a block that gets a mapping of its own, with room to spare.
constexpr std::size_t allocatorOverhead = 32;

std::size_t wholeHugePages(std::size_t count, std::size_t elementSize)
{
    const std::size_t bytes = count * elementSize;
    if (elementSize == 0 || bytes < largeBlock)
        return count;
    const std::size_t pages = (bytes + allocatorOverhead + hugePage - 1) / hugePage;
    const std::size_t fitting = (pages * hugePage - allocatorOverhead) / elementSize;
    return fitting > count ? fitting : count;
}

} // namespace

void preferHugePages(const void *data, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < largeBlock)
        return;
    // From the huge page the block starts in, so that the allocator's header before it is covered.
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = begin & ~(hugePage - 1);
    const std::uintptr_t last = (begin + bytes + hugePage - 1) & ~(hugePage - 1);
    // Advice only: a range that runs past the mapping is advised where it is mapped.
    ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#if defined(MADV_COLLAPSE)
    constexpr int collapse = MADV_COLLAPSE;
#else
    constexpr int collapse = 25; // Linux 6.1 on, whatever the C library's headers know
#endif
    // A block that starts its own mapping: the allocator wrote its header into the first page
    // already, which keeps that huge page from forming on a later fault; collapsing it now turns it
    // into one. Elsewhere (memory the allocator reuses) the pages are there already.
    if (begin - first <= allocatorOverhead)
        ::madvise(reinterpret_cast<void *>(first), hugePage, collapse);
#else
    (void)data;
    (void)bytes;
#endif
}

const BlockAdvice &hugePageAdvice()
{
    static const BlockAdvice advice{wholeHugePages, preferHugePages};
    return advice;
}

} // namespace vantrel
