// Argument checks shared by the three gateways.
//
// Every check raises the host's error with the identifier "<plug-in>:<kind>" from one closed
// vocabulary and a message naming the input and what it must be. The host's error call does not
// return and runs no destructors, so gateways check everything before obtaining anything.
#ifndef OSTREL_HOST_ARGS_H
#define OSTREL_HOST_ARGS_H

#include "mex.h"

#include <cstddef>

enum HostErrorKind { ERR_NARGIN, ERR_NARGOUT, ERR_CLASS, ERR_SIZE, ERR_VALUE, ERR_FAILED };

// Raises "<pcPlugin>:<kind>" with a printf-style message. Never returns.
[[noreturn]] void HostArgError(const char *pcPlugin, HostErrorKind eKind, const char *pcFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Exactly iInputs inputs and at most iMaxOutputs outputs; pcUsage is put into the message.
void HostCheckCounts(const char *pcPlugin, int nrhs, int iInputs, int nlhs, int iMaxOutputs,
                     const char *pcUsage);

// Class single (or int32), real, not sparse.
void HostCheckSingle(const char *pcPlugin, const mxArray *pa, const char *pcName);
void HostCheckInt32(const char *pcPlugin, const mxArray *pa, const char *pcName);

// Total element count of an array (all dimensions).
size_t HostNumel(const mxArray *pa);

// At least iMin elements (iMin >= 1 refuses an empty array).
void HostCheckMinNumel(const char *pcPlugin, const mxArray *pa, const char *pcName, size_t iMin);

// A non-empty 2-D array.
void HostCheckMatrix(const char *pcPlugin, const mxArray *pa, const char *pcName);

// A 2-D array of exactly iRows x iCols.
void HostCheckSize2D(const char *pcPlugin, const mxArray *pa, const char *pcName, size_t iRows,
                     size_t iCols);

// Every element of a single array finite (for short parameter vectors: the first iCount).
void HostCheckFinite(const char *pcPlugin, const mxArray *pa, const char *pcName, size_t iCount);

// A single value that truncates toward zero to a 32-bit int without overflow.
void HostCheckIntRange(const char *pcPlugin, float fValue, const char *pcName);

#endif
