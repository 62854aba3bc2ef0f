// Seams for the benchmarks: the C library's allocator (linked beside) and printing to stdout.
#include "seam/seam.h"

#include <cstdarg>
#include <cstdio>

void HostPrintf(const char *pcFormat, ...)
{
    va_list args;
    va_start(args, pcFormat);
    std::vprintf(pcFormat, args);
    va_end(args);
}
