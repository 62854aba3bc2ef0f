// Allocator of the plug-ins' fault builds (build/.../mex-faults), for tests in octave-cli: the
// C library's zero-filled allocation, with the request that OSTREL_FAIL_AT names failing.
//
// OSTREL_FAIL_AT holds "<k> <tag>": whenever its text changes the count starts again, and the
// k-th request from there fails (k = 0: none). After each request and release the counts are put
// back into the environment, where the test reads them: OSTREL_ALLOC_REQUESTS (requests since the
// count started) and OSTREL_ALLOC_LIVE (blocks obtained and not released). The delivered plug-ins
// never read the environment; only these builds do.
#include "seam/seam.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string gsSetting;
long giRequests = 0;
long giFailAt = 0;
long giLive = 0;

void Publish()
{
    char ac[32];
    std::snprintf(ac, sizeof ac, "%ld", giRequests);
    setenv("OSTREL_ALLOC_REQUESTS", ac, 1);
    std::snprintf(ac, sizeof ac, "%ld", giLive);
    setenv("OSTREL_ALLOC_LIVE", ac, 1);
}

} // namespace

void *ZeroAlloc(size_t iCount, size_t iSize)
{
    const char *pc = std::getenv("OSTREL_FAIL_AT");
    const std::string s = pc ? pc : "";
    if (s != gsSetting) {
        gsSetting = s;
        giRequests = 0;
        giFailAt = std::atol(s.c_str());
    }
    giRequests++;
    void *pv = nullptr;
    if (giFailAt <= 0 || giRequests != giFailAt) {
        pv = std::calloc(iCount ? iCount : 1, iSize ? iSize : 1);
        if (pv)
            giLive++;
    }
    Publish();
    return pv;
}

// The reused working memory of a run is not refused here (its callers fall back to ZeroAlloc,
// whose requests are the ones counted and failed).
void *ZeroAllocReusable(size_t iCount, size_t iSize)
{
    void *pv = std::calloc(iCount ? iCount : 1, iSize ? iSize : 1);
    if (pv)
        giLive++;
    Publish();
    return pv;
}

void ZeroFree(void *pv)
{
    if (pv)
        giLive--;
    std::free(pv);
    Publish();
}
