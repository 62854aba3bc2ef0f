// printf-style formatting appended to a string, for the test printers.
#ifndef OSTREL_APPEND_FORMAT_H
#define OSTREL_APPEND_FORMAT_H

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

// Appends the text of pcFormat with args to sText; returns its length (negative on a bad format).
inline int iAppendFormat(std::string *psText, const char *pcFormat, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int iLength = std::vsnprintf(nullptr, 0, pcFormat, args);
    if (iLength > 0) {
        std::vector<char> buffer(static_cast<size_t>(iLength) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), pcFormat, copy);
        psText->append(buffer.data(), static_cast<size_t>(iLength));
    }
    va_end(copy);
    return iLength;
}

#endif
