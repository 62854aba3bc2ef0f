// The cores' allocator for the memory benchmark: the C library's zero-filled blocks, counted.
#include "alloc_count.h"

#include "seam/seam.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace
{

// a header of 16 bytes keeps the block aligned as calloc aligns it
constexpr size_t kiHeader = 16;

std::atomic<size_t> g_iHeld{0}, g_iPeak{0}, g_iObtained{0}, g_iBlocks{0};

} // namespace

void *ZeroAlloc(size_t iCount, size_t iSize)
{
    iCount = iCount ? iCount : 1;
    iSize = iSize ? iSize : 1;
    if (iCount > (SIZE_MAX - kiHeader) / iSize)
        return nullptr;
    const size_t iBytes = iCount * iSize;
    unsigned char *pc = static_cast<unsigned char *>(std::calloc(1, iBytes + kiHeader));
    if (!pc)
        return nullptr;
    *reinterpret_cast<size_t *>(pc) = iBytes;
    const size_t iHeld = g_iHeld.fetch_add(iBytes) + iBytes;
    size_t iPeak = g_iPeak.load();
    while (iHeld > iPeak && !g_iPeak.compare_exchange_weak(iPeak, iHeld)) {
    }
    g_iObtained += iBytes;
    g_iBlocks++;
    return pc + kiHeader;
}

// the blocks a run keeps for its repeated work count as any other
void *ZeroAllocReusable(size_t iCount, size_t iSize)
{
    return ZeroAlloc(iCount, iSize);
}

void ZeroFree(void *pv)
{
    if (!pv)
        return;
    unsigned char *pc = static_cast<unsigned char *>(pv) - kiHeader;
    g_iHeld -= *reinterpret_cast<size_t *>(pc);
    std::free(pc);
}

AllocCounts CurrentAllocCounts()
{
    return {g_iHeld.load(), g_iPeak.load(), g_iObtained.load(), g_iBlocks.load()};
}

void ResetAllocCounts()
{
    g_iPeak = g_iHeld.load();
    g_iObtained = 0;
    g_iBlocks = 0;
}
