#include "fault_alloc.h"

#include "seam/seam.h"

#include <cstdlib>

namespace {
long giRequests = 0;
long giFailAt = 0;
long giLive = 0;
} // namespace

void FaultAllocFailAt(long k) { giFailAt = k > 0 ? giRequests + k : 0; }
long FaultAllocRequests() { return giRequests; }
long FaultAllocLive() { return giLive; }
void FaultAllocReset()
{
    giRequests = 0;
    giFailAt = 0;
    giLive = 0;
}

void *ZeroAlloc(size_t iCount, size_t iSize)
{
    giRequests++;
    if (giFailAt != 0 && giRequests == giFailAt)
        return nullptr;
    void *pv = std::calloc(iCount ? iCount : 1, iSize ? iSize : 1);
    if (pv)
        giLive++;
    return pv;
}

void ZeroFree(void *pv)
{
    if (pv)
        giLive--;
    std::free(pv);
}
