#include "capture_print.h"

#include "append_format.h"
#include "seam/seam.h"

#include <cstdarg>
#include <cstdio>

namespace {
std::string gsCaptured;
}

void HostPrintf(const char *pcFormat, ...)
{
    va_list args;
    va_start(args, pcFormat);
    iAppendFormat(&gsCaptured, pcFormat, args);
    va_end(args);
}

std::string CapturedText()
{
    std::string s;
    s.swap(gsCaptured);
    return s;
}
