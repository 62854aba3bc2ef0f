// Argument checks shared by the three gateways.
#include "args.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Turns a failed test on an input array into a host error whose identifier joins the plug-in name
// and a kind word. The checks hand a failure to HostArgError, which leaves through
// mexErrMsgIdAndTxt, so a check that returns has passed. Order matters to callers: HostCheckFinite
// casts the data to float without testing the class, so HostCheckSingle has to come first.
const char *KindName(HostErrorKind eKind)
{
    switch (eKind) {
    case ERR_NARGIN: return "nargin";
    case ERR_NARGOUT: return "nargout";
    case ERR_CLASS: return "class";
    case ERR_SIZE: return "size";
    case ERR_VALUE: return "value";
    case ERR_MEMORY: return "memory";
    case ERR_FAILED: return "failed";
    }
    return "value";
}

bool IsRealDense(const mxArray *pa)
{
    // Sparse storage holds only the nonzero elements, so a plain index over the element count
    // would run past its data.
    return !mxIsComplex(pa) && !mxIsSparse(pa);
}

} // namespace

void HostArgError(const char *pcPlugin, HostErrorKind eKind, const char *pcFormat, ...)
{
    // Stack buffers leave nothing to free when the host's error call skips destructors; longer
    // text is cut to 95 and 511 characters.
    char acId[96];
    char acText[512];
    std::snprintf(acId, sizeof acId, "%s:%s", pcPlugin, KindName(eKind));
    va_list args;
    va_start(args, pcFormat);
    std::vsnprintf(acText, sizeof acText, pcFormat, args);
    va_end(args);
    // The finished text is passed as an argument, so a percent sign in it is not read as a format
    // again.
    mexErrMsgIdAndTxt(acId, "%s", acText);
    std::abort(); // not reached: the host's error call does not return
}

void HostCheckCounts(const char *pcPlugin, int nrhs, int iInputs, int nlhs, int iMaxOutputs,
                     const char *pcUsage)
{
    if (nrhs != iInputs)
        HostArgError(pcPlugin, ERR_NARGIN, "%s takes %d inputs, got %d. Usage: %s", pcPlugin,
                     iInputs, nrhs, pcUsage);
    if (nlhs > iMaxOutputs)
        HostArgError(pcPlugin, ERR_NARGOUT, "%s returns at most %d outputs, %d requested. Usage: %s",
                     pcPlugin, iMaxOutputs, nlhs, pcUsage);
}

void HostCheckSingle(const char *pcPlugin, const mxArray *pa, const char *pcName)
{
    if (mxGetClassID(pa) != mxSINGLE_CLASS || !IsRealDense(pa))
        HostArgError(pcPlugin, ERR_CLASS, "%s must be a real, non-sparse single array", pcName);
}

void HostCheckInt32(const char *pcPlugin, const mxArray *pa, const char *pcName)
{
    if (mxGetClassID(pa) != mxINT32_CLASS || !IsRealDense(pa))
        HostArgError(pcPlugin, ERR_CLASS, "%s must be a real, non-sparse int32 array", pcName);
}

size_t HostNumel(const mxArray *pa)
{
    return static_cast<size_t>(mxGetNumberOfElements(pa));
}

void HostCheckMinNumel(const char *pcPlugin, const mxArray *pa, const char *pcName, size_t iMin)
{
    if (HostNumel(pa) < iMin)
        HostArgError(pcPlugin, ERR_SIZE, "%s must have at least %zu element%s, got %zu", pcName,
                     iMin, iMin == 1 ? "" : "s", HostNumel(pa));
}

void HostCheckMatrix(const char *pcPlugin, const mxArray *pa, const char *pcName)
{
    // Scalars and vectors count as 2-D and pass; a 0 x 5 array is 2-D too, and only the element
    // count refuses it.
    if (mxGetNumberOfDimensions(pa) != 2 || HostNumel(pa) == 0)
        HostArgError(pcPlugin, ERR_SIZE, "%s must be a non-empty 2-D array", pcName);
}

void HostCheckSize2D(const char *pcPlugin, const mxArray *pa, const char *pcName, size_t iRows,
                     size_t iCols)
{
    // mxGetN multiplies all dimensions after the first, so without the dimension test a 3 x 4 x 2
    // array would pass as 3 x 8.
    if (mxGetNumberOfDimensions(pa) != 2 || static_cast<size_t>(mxGetM(pa)) != iRows ||
        static_cast<size_t>(mxGetN(pa)) != iCols)
        HostArgError(pcPlugin, ERR_SIZE, "%s must be %zu x %zu, got %zu x %zu", pcName, iRows,
                     iCols, static_cast<size_t>(mxGetM(pa)), static_cast<size_t>(mxGetN(pa)));
}

void HostCheckFinite(const char *pcPlugin, const mxArray *pa, const char *pcName, size_t iCount)
{
    const float *pf = static_cast<const float *>(mxGetData(pa));
    // Stops at the shorter of the two counts, so an array with fewer than iCount elements passes
    // if those are finite; its length needs HostCheckMinNumel.
    size_t iEnd = iCount < HostNumel(pa) ? iCount : HostNumel(pa);
    for (size_t i = 0; i < iEnd; i++)
        if (!std::isfinite(pf[i]))
            HostArgError(pcPlugin, ERR_VALUE, "%s must be finite (element %zu is not)", pcName,
                         i + 1);
}

namespace {
// The int32 range as floats: 2^31, and the float just below -2^31 (floats there are 256 apart).
// A float strictly between them truncates toward zero to a value in [-2^31, 2^31 - 1], so the
// conversion to int is defined; 2^31 - 1 itself is no float.
constexpr float kfInt32Above = 2147483648.0f;  // 2^31
constexpr float kfInt32Below = -2147483904.0f; // -2^31 - 256
} // namespace

void HostCheckIntRange(const char *pcPlugin, float fValue, const char *pcName)
{
    // Written as a negated range test so that a NaN, which fails both comparisons, is refused.
    // -2147483648 passes, 2147483648 does not.
    if (!(fValue > kfInt32Below && fValue < kfInt32Above))
        HostArgError(pcPlugin, ERR_VALUE, "%s must lie within the int32 range", pcName);
}

mxArray *HostCreateArray(mwSize iDims, const mwSize *piSizes, mxClassID eClass)
{
    try {
        return mxCreateNumericArray(iDims, piSizes, eClass, mxREAL);
    } catch (...) {
        // whatever the host throws here means the array was not made; nothing else runs in it
        return nullptr;
    }
}
