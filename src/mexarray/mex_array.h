// The array records of our own hosts: one record for a numeric array, a function handle or a
// host's object, with the routines that obtain and release it. The hosts build their array
// creation and destruction on these (the test host counts and tracks its arrays, the Python host
// hands buffers to numpy); the accessors of mex_api.h read the record. Also what the error call
// throws.
#ifndef OSTREL_MEXARRAY_MEX_ARRAY_H
#define OSTREL_MEXARRAY_MEX_ARRAY_H

#include "mexarray/mex_api.h"

#include <cstddef>
#include <string>

struct MexArray {
    mxClassID eClass;
    bool bComplex;
    bool bSparse;
    mwSize iDims;   // at least two
    mwSize *piDims; // iDims sizes, no trailing singleton beyond the second
    size_t iNumel;  // product of the sizes
    void *pData;    // iNumel elements (both parts of a complex one), at least one byte
    bool bOwnsData; // pData obtained by MexArrayNew (std::calloc, exactly sized, zero-filled):
                    // MexArrayFree releases it with std::free; otherwise the caller's buffer
    void *pvHost;   // the host's own (a Python object, say); never read or released here
};

// Bytes of one element of the class (one part of a complex element); 1 for classes without
// numbers.
size_t MexElementSize(mxClassID eClass);

// A record of the class and sizes with zero-filled data of exactly iNumel elements (at least one
// byte), after the host rules for sizes: fewer than two padded with 1, trailing singletons
// beyond the second dropped. Null when the memory cannot be had or the count of elements or
// bytes overflows.
mxArray *MexArrayNew(mwSize iDims, const mwSize *piDims, mxClassID eClass, mxComplexity eFlag);

// A record over the caller's buffer pData (which must hold the elements the sizes say; the
// record never releases it), sizes as for MexArrayNew. Null when memory runs out (or the count
// of elements overflows).
mxArray *MexArrayWrap(mwSize iDims, const mwSize *piDims, mxClassID eClass, bool bComplex,
                      void *pData);

// Releases the record, and its data when it owns them; null is ignored.
void MexArrayFree(mxArray *pa);

// What mexErrMsgIdAndTxt throws: the identifier and the message (its first 1023 bytes).
struct MexError {
    std::string sId;
    std::string sMessage;
};

#endif
