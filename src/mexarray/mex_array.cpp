// Array records of our own hosts and the MEX accessors over them.
#include "mexarray/mex_array.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Sizes after the host rules into a block of their own: *piCount sizes, null when memory runs out.
mwSize *NewDims(mwSize iDims, const mwSize *piDims, mwSize *piCount)
{
    mwSize iCount = iDims;
    // Stops at two, so {3,4,1,1} becomes {3,4} and {5,1} stays as it is. A 1 ahead of a larger
    // size is kept: {3,1,5} still has three sizes.
    while (iCount > 2 && piDims[iCount - 1] == 1)
        iCount--;
    mwSize *piOut = static_cast<mwSize *>(std::calloc(iCount > 2 ? iCount : 2, sizeof(mwSize)));
    if (!piOut)
        return nullptr;
    // Both leading sizes start as 1 and the copy below overwrites those that were given, so {5}
    // ends as {5,1} and no sizes at all as {1,1}.
    for (mwSize k = 0; k < 2; k++)
        piOut[k] = 1;
    // With no sizes the source is not touched, so piDims may then be null.
    if (iCount)
        std::memcpy(piOut, piDims, iCount * sizeof(mwSize));
    *piCount = iCount > 2 ? iCount : 2;
    return piOut;
}

// A record with its sizes and no data; null when memory runs out or the element count overflows.
mxArray *NewRecord(mwSize iDims, const mwSize *piDims, mxClassID eClass, bool bComplex)
{
    mxArray *pa = static_cast<mxArray *>(std::calloc(1, sizeof(mxArray)));
    if (!pa)
        return nullptr;
    // The count is written only on success; on failure the record holds nothing else yet, so a
    // plain free is enough.
    pa->piDims = NewDims(iDims, piDims, &pa->iDims);
    if (!pa->piDims) {
        std::free(pa);
        return nullptr;
    }
    pa->eClass = eClass;
    pa->bComplex = bComplex;
    pa->bSparse = false;
    pa->iNumel = 1;
    for (mwSize k = 0; k < pa->iDims; k++) {
        const mwSize d = pa->piDims[k];
        // Tested by division before multiplying, since the product itself would wrap. A zero size
        // skips the test, which would divide by zero, and makes the count 0.
        if (d && pa->iNumel > static_cast<size_t>(-1) / d) {
            // The zeroed record has null data it does not own, so this releases just the sizes and
            // the record.
            MexArrayFree(pa); // more elements than a size_t counts
            return nullptr;
        }
        pa->iNumel *= d;
    }
    pa->pData = nullptr;
    pa->bOwnsData = false;
    pa->pvHost = nullptr;
    return pa;
}

} // namespace

size_t MexElementSize(mxClassID eClass)
{
    switch (eClass) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxCHAR_CLASS: return 2;
    // Logical and the 8-bit integers come here too, not just the classes without numbers.
    default: return 1;
    }
}

mxArray *MexArrayNew(mwSize iDims, const mwSize *piDims, mxClassID eClass, mxComplexity eFlag)
{
    const bool bComplex = eFlag == mxCOMPLEX;
    mxArray *pa = NewRecord(iDims, piDims, eClass, bComplex);
    if (!pa)
        return nullptr;
    const size_t iElement = MexElementSize(eClass) * (bComplex ? 2 : 1);
    // The count can fit where the bytes do not: with a 64-bit size_t, 2^61 doubles need 2^64 bytes
    // and are refused.
    if (pa->iNumel > static_cast<size_t>(-1) / iElement) {
        MexArrayFree(pa);
        return nullptr;
    }
    const size_t iBytes = pa->iNumel * iElement;
    // One byte at least, because calloc of zero bytes may return null, which would look like a
    // failure.
    pa->pData = std::calloc(iBytes > 0 ? iBytes : 1, 1);
    if (!pa->pData) {
        MexArrayFree(pa);
        return nullptr;
    }
    pa->bOwnsData = true;
    return pa;
}

mxArray *MexArrayWrap(mwSize iDims, const mwSize *piDims, mxClassID eClass, bool bComplex,
                      void *pData)
{
    mxArray *pa = NewRecord(iDims, piDims, eClass, bComplex);
    // NewRecord left bOwnsData false, so MexArrayFree leaves this buffer to the caller.
    if (pa)
        pa->pData = pData;
    return pa;
}

void MexArrayFree(mxArray *pa)
{
    if (!pa)
        return;
    if (pa->bOwnsData)
        std::free(pa->pData);
    std::free(pa->piDims);
    std::free(pa);
}

// ---- the MEX accessors ----

void *mxGetData(const mxArray *pa) { return pa->pData; }
size_t mxGetM(const mxArray *pa) { return pa->piDims[0]; }
size_t mxGetN(const mxArray *pa)
{
    // Sizes 3, 4, 5 give 20, so M times N is still the element count, 60.
    size_t n = 1;
    for (mwSize k = 1; k < pa->iDims; k++)
        n *= pa->piDims[k];
    return n;
}
size_t mxGetNumberOfElements(const mxArray *pa) { return pa->iNumel; }
mwSize mxGetNumberOfDimensions(const mxArray *pa) { return pa->iDims; }
const mwSize *mxGetDimensions(const mxArray *pa) { return pa->piDims; }
mxClassID mxGetClassID(const mxArray *pa) { return pa->eClass; }
bool mxIsComplex(const mxArray *pa) { return pa->bComplex; }
bool mxIsSparse(const mxArray *pa) { return pa->bSparse; }
bool mxIsFunctionHandle(const mxArray *pa) { return pa->eClass == mxFUNCTION_CLASS; }

double mxGetScalar(const mxArray *pa)
{
    // Checked before the read: an empty array's block may be a single byte, too short for a
    // double.
    if (pa->iNumel == 0)
        return 0.0;
    const void *pv = pa->pData;
    switch (pa->eClass) {
    case mxDOUBLE_CLASS: return *static_cast<const double *>(pv);
    case mxSINGLE_CLASS: return *static_cast<const float *>(pv);
    case mxLOGICAL_CLASS:
    case mxUINT8_CLASS: return *static_cast<const unsigned char *>(pv);
    // Explicitly signed, as plain char is unsigned on some platforms; the byte 0xFF must read as
    // -1.
    case mxINT8_CLASS: return *static_cast<const signed char *>(pv);
    case mxINT16_CLASS: return *static_cast<const short *>(pv);
    case mxUINT16_CLASS: return *static_cast<const unsigned short *>(pv);
    case mxINT32_CLASS: return *static_cast<const int *>(pv);
    case mxUINT32_CLASS: return *static_cast<const unsigned int *>(pv);
    // A double holds integers exactly up to 2^53; larger magnitudes may be rounded here and in the
    // unsigned case.
    case mxINT64_CLASS: return static_cast<double>(*static_cast<const long long *>(pv));
    case mxUINT64_CLASS: return static_cast<double>(*static_cast<const unsigned long long *>(pv));
    default: return 0.0;
    }
}

void mexErrMsgIdAndTxt(const char *pcId, const char *pcFormat, ...)
{
    char acText[1024];
    va_list args;
    va_start(args, pcFormat);
    std::vsnprintf(acText, sizeof acText, pcFormat, args);
    va_end(args);
    // Both texts are copied into the strings of the exception, so the message outlives acText when
    // the stack unwinds.
    throw MexError{pcId, acText};
}
