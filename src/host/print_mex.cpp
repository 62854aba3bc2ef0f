// Print seam bound to the host console through mexPrintf.
#include "seam/seam.h"

#include "mex.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

// Formats into a stack buffer, and again into a heap buffer of the exact length when the text does
// not fit, before mexPrintf gets it.
void HostPrintf(const char *pcFormat, ...)
{
    char acSmall[512];
    va_list args;
    va_start(args, pcFormat);
    va_list copy;
    // The first vsnprintf uses up args, so the second pass needs its own copy.
    va_copy(copy, args);
    int iLength = std::vsnprintf(acSmall, sizeof acSmall, pcFormat, args);
    va_end(args);
    if (iLength < 0) {
        va_end(copy);
        return;
    }
    if (static_cast<size_t>(iLength) < sizeof acSmall) {
        va_end(copy);
        mexPrintf("%s", acSmall);
        return;
    }
    std::vector<char> large(static_cast<size_t>(iLength) + 1);
    std::vsnprintf(large.data(), large.size(), pcFormat, copy);
    va_end(copy);
    mexPrintf("%s", large.data());
}
