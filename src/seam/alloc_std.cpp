// Production allocator: the C library's zero-filled allocation. The host's own allocator would end
// the call on exhaustion, and the cores' failure lines could never appear.
#include "seam/seam.h"

#include <cstdlib>

void *ZeroAlloc(size_t iCount, size_t iSize)
{
    return std::calloc(iCount ? iCount : 1, iSize ? iSize : 1);
}

void *ZeroAllocReusable(size_t iCount, size_t iSize)
{
    return ZeroAlloc(iCount, iSize);
}

void ZeroFree(void *pv)
{
    std::free(pv);
}
