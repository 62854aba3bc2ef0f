/*
 * Wraps calloc and free with counters that the tests read and steer. The two allocation calls
 * number their requests separately but share one live count, which ZeroFree lowers for blocks of
 * either kind.
 */
#include "fault_alloc.h"

#include "seam/seam.h"

#include <cstdlib>

namespace {
long giRequests = 0;
long giFailAt = 0;
long giLive = 0;
long giReusable = 0;
long giRefuseFrom = 0;
} // namespace

// Stored as an absolute number: after 4 requests, k = 2 stores 6.
void FaultAllocFailAt(long k) { giFailAt = k > 0 ? giRequests + k : 0; }
void FaultAllocRefuseReusable(long k) { giRefuseFrom = k > 0 ? giReusable + k : 0; }
long FaultAllocReusableRequests() { return giReusable; }
long FaultAllocRequests() { return giRequests; }
long FaultAllocLive() { return giLive; }
void FaultAllocReset()
{
    giRequests = 0;
    giFailAt = 0;
    giLive = 0;
    giRefuseFrom = giRefuseFrom != 0 ? 1 : 0; // refusal stays on across a reset
    giReusable = 0;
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

void *ZeroAllocReusable(size_t iCount, size_t iSize)
{
    giReusable++;
    // Refuses from that request onward, whereas ZeroAlloc fails a single one.
    if (giRefuseFrom != 0 && giReusable >= giRefuseFrom)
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
