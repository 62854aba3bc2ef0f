// Print seam for core tests: text goes into a buffer that the test takes and compares.
#ifndef OSTREL_CAPTURE_PRINT_H
#define OSTREL_CAPTURE_PRINT_H

#include <string>

// Text printed since the last call.
std::string CapturedText();

// Prints made, since the program started, by a thread other than the one that started it (the
// cores print only from the thread that called them).
long CapturedPrintsOffMainThread();

#endif
