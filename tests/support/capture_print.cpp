/*
 * Formats each print onto one shared string, which CapturedText hands over and leaves empty, so
 * text is seen once. Prints off the starting thread are counted but still appended, without a
 * lock.
 */
#include "capture_print.h"

#include "append_format.h"
#include "seam/seam.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace {
std::string gsCaptured;
// static initialisation runs on the thread that starts the program
const std::thread::id gMainThread = std::this_thread::get_id();
std::atomic<long> giOffMainThread{0};
} // namespace

void HostPrintf(const char *pcFormat, ...)
{
    if (std::this_thread::get_id() != gMainThread)
        giOffMainThread++;
    va_list args;
    va_start(args, pcFormat);
    // Appending keeps successive prints in call order.
    iAppendFormat(&gsCaptured, pcFormat, args);
    va_end(args);
}

std::string CapturedText()
{
    std::string s;
    s.swap(gsCaptured);
    return s;
}

long CapturedPrintsOffMainThread() { return giOffMainThread.load(); }
