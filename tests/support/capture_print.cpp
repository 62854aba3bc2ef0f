#include "capture_print.h"

#include "host/seam.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
std::string gsCaptured;
}

void HostPrintf(const char *pcFormat, ...)
{
    va_list args;
    va_start(args, pcFormat);
    va_list copy;
    va_copy(copy, args);
    int iLength = std::vsnprintf(nullptr, 0, pcFormat, args);
    va_end(args);
    if (iLength > 0) {
        std::vector<char> buffer(static_cast<size_t>(iLength) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), pcFormat, copy);
        gsCaptured.append(buffer.data(), static_cast<size_t>(iLength));
    }
    va_end(copy);
}

std::string CapturedText()
{
    std::string s;
    s.swap(gsCaptured);
    return s;
}
