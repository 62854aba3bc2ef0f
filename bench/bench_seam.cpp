// Seams for the benchmarks: the C library's allocator (linked beside) and printing to stdout; and
// the thread count as the plug-ins take it, from OSTREL_NUM_THREADS when the benchmark starts.
#include "parallel/parallel_for.h"
#include "seam/seam.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
const int kiThreadsSet = [] {
    parallel_set_threads(parallel_threads_from_text(std::getenv("OSTREL_NUM_THREADS")));
    return 0;
}();
} // namespace

void HostPrintf(const char *pcFormat, ...)
{
    va_list args;
    va_start(args, pcFormat);
    std::vprintf(pcFormat, args);
    va_end(args);
}
