// Argument checks and host errors shared by the three gateways.
//
// Every check raises the host's error with the identifier "<plug-in>:<kind>" from one closed
// vocabulary and a message naming the input (counted from 1, with the README's names) and what it
// must be. The host's error call does not return and may run no destructors, so gateways check
// everything before obtaining anything, and release whatever they obtained before they raise
// "<plug-in>:memory" or "<plug-in>:failed".
#ifndef OSTREL_HOST_ARGS_H
#define OSTREL_HOST_ARGS_H

#include "mex.h"

#include <cstddef>

// nargin, nargout, class, size, value: the call is refused before any work; memory: memory ran
// out during the call (the printed lines before the error name what); failed: the computation
// cannot give a result for this input (the message names the cause).
enum HostErrorKind { ERR_NARGIN, ERR_NARGOUT, ERR_CLASS, ERR_SIZE, ERR_VALUE, ERR_MEMORY, ERR_FAILED };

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

// The host's array creator (real, zero-filled), null when the array cannot be had. Octave's
// creator never returns null: it unwinds through the plug-in with an exception of its own, which
// ends here; other hosts return null, or end the call themselves.
mxArray *HostCreateArray(mwSize iDims, const mwSize *piSizes, mxClassID eClass);

#endif
