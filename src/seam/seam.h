// The cores' side of whatever hosts them: printing, working memory and the clock of the timing
// lines, as the cores see them.
//
// Cores print and obtain working memory only through these routines, so they never include the
// host's header. A plug-in links the host's print binding (host/) and the C library's allocator
// (alloc_std.cpp beside this header); the core tests link a capturing printer and an allocator
// that can be told to fail.
#ifndef OSTREL_SEAM_SEAM_H
#define OSTREL_SEAM_SEAM_H

#include <chrono>
#include <cstddef>

// printf-style text to the host's console.
void HostPrintf(const char *pcFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Zero-filled block of iCount elements of iSize bytes; null when memory runs out. A request for 0
// elements succeeds with a valid (non-null) block, whatever the C library does for it.
void *ZeroAlloc(size_t iCount, size_t iSize);

// Zero-filled block that a run obtains once and lends to its repeated work (the working memory
// of its fast marches). Same contract as ZeroAlloc. A null result is never a failure: the caller
// then obtains per-call memory through ZeroAlloc as it would without the block, so a test
// allocator can refuse these requests apart from the others.
void *ZeroAllocReusable(size_t iCount, size_t iSize);

// Releases a block from ZeroAlloc or ZeroAllocReusable; null is ignored.
void ZeroFree(void *pv);

// Every printed timing is the difference of two HostClock() readings divided by this, in seconds.
constexpr double kdClockDivisor = 1000.0;

// Reading of the monotonic clock in milliseconds from an arbitrary origin. It counts wall time
// (the processor clock would count the time of every thread of the process together, and where
// it ticks in microseconds its difference over kdClockDivisor would be milliseconds, not seconds).
inline double HostClock()
{
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

#endif
