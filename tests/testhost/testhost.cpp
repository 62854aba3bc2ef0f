// The test host: array storage, printing into a buffer, errors as exceptions.
#include "testhost.h"

#include "support/append_format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

struct TestHostArray {
    mxClassID eClass;
    bool bComplex;
    bool bSparse;
    std::vector<mwSize> dims;
    size_t iNumel;
    unsigned char *pData; // exactly iNumel * element size bytes (at least 1), zero-filled
};

namespace {

std::string gsPrinted;
std::set<const mxArray *> gLive; // every array created and not yet destroyed
long giBadDestroys = 0;          // destroy calls on arrays not alive (destroyed twice, or foreign)
long giCreations = 0;            // creation requests since the last TestHostFailCreateAt
long giFailCreateAt = 0;         // the creation request that returns null, 0 for none
std::function<mxArray *(const std::vector<mxArray *> &)> gfnObserver;
const char kacObserverError[] = "testhost:observer";
std::vector<TestHostError> gasTrapped; // errors trapped by mexCallMATLABWithTrap

size_t ElementSize(mxClassID eClass)
{
    return eClass == mxDOUBLE_CLASS ? 8 : 4;
}


} // namespace

void *mxGetData(const mxArray *pa) { return pa->pData; }
size_t mxGetM(const mxArray *pa) { return pa->dims[0]; }
size_t mxGetN(const mxArray *pa)
{
    size_t n = 1;
    for (size_t i = 1; i < pa->dims.size(); i++)
        n *= pa->dims[i];
    return n;
}
size_t mxGetNumberOfElements(const mxArray *pa) { return pa->iNumel; }
mwSize mxGetNumberOfDimensions(const mxArray *pa) { return pa->dims.size(); }
const mwSize *mxGetDimensions(const mxArray *pa) { return pa->dims.data(); }
mxClassID mxGetClassID(const mxArray *pa) { return pa->eClass; }
bool mxIsComplex(const mxArray *pa) { return pa->bComplex; }
bool mxIsSparse(const mxArray *pa) { return pa->bSparse; }

namespace {

mxArray *NewArray(mwSize ndim, const mwSize *dims, mxClassID classid, mxComplexity flag)
{
    mxArray *pa = new mxArray;
    pa->eClass = classid;
    pa->bComplex = flag == mxCOMPLEX;
    pa->bSparse = false;
    pa->dims.assign(dims, dims + ndim);
    // trailing singleton dimensions beyond the second are dropped, as the real hosts do
    while (pa->dims.size() > 2 && pa->dims.back() == 1)
        pa->dims.pop_back();
    if (pa->dims.size() < 2)
        pa->dims.resize(2, 1);
    pa->iNumel = 1;
    for (mwSize d : pa->dims)
        pa->iNumel *= d;
    size_t iBytes = std::max<size_t>(pa->iNumel * ElementSize(classid), 1);
    pa->pData = new unsigned char[iBytes]();
    gLive.insert(pa);
    return pa;
}

} // namespace

mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid, mxComplexity flag)
{
    giCreations++;
    if (giFailCreateAt != 0 && giCreations == giFailCreateAt)
        return nullptr;
    return NewArray(ndim, dims, classid, flag);
}

void mxDestroyArray(mxArray *pa)
{
    if (!pa)
        return;
    if (gLive.erase(pa) == 0) {
        giBadDestroys++; // not freed again: the count is the finding
        return;
    }
    delete[] pa->pData;
    delete pa;
}

int mexPrintf(const char *pcFormat, ...)
{
    va_list args;
    va_start(args, pcFormat);
    const int iLength = iAppendFormat(&gsPrinted, pcFormat, args);
    va_end(args);
    return iLength;
}

void mexErrMsgIdAndTxt(const char *pcId, const char *pcFormat, ...)
{
    char acText[1024];
    va_list args;
    va_start(args, pcFormat);
    std::vsnprintf(acText, sizeof acText, pcFormat, args);
    va_end(args);
    throw TestHostError{pcId, acText};
}

bool mxIsFunctionHandle(const mxArray *pa) { return pa->eClass == mxFUNCTION_CLASS; }

mxArray *mxCreateDoubleScalar(double dValue)
{
    mxArray *pa = TestHostArrayOf(mxDOUBLE_CLASS, 1, 1);
    std::memcpy(pa->pData, &dValue, sizeof dValue);
    return pa;
}

double mxGetScalar(const mxArray *pa)
{
    if (pa->iNumel == 0)
        return 0.0;
    switch (pa->eClass) {
    case mxDOUBLE_CLASS: return reinterpret_cast<const double *>(pa->pData)[0];
    case mxSINGLE_CLASS: return reinterpret_cast<const float *>(pa->pData)[0];
    case mxINT32_CLASS: return reinterpret_cast<const int *>(pa->pData)[0];
    default: return 0.0;
    }
}

mxArray *mexCallMATLABWithTrap(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[],
                               const char *pcName)
{
    try {
        if (std::strcmp(pcName, "feval") != 0 || nrhs < 1 || !mxIsFunctionHandle(prhs[0]) ||
            !gfnObserver)
            throw TestHostError{kacObserverError, "no observer to call"};
        mxArray *pa = gfnObserver(std::vector<mxArray *>(prhs + 1, prhs + nrhs));
        if (nlhs > 0)
            plhs[0] = pa;
        else
            mxDestroyArray(pa);
        return nullptr;
    } catch (const TestHostError &error) {
        // an int32 array stands for the error: the index of its copy
        gasTrapped.push_back(error);
        mxArray *pa = TestHostArrayOf(mxINT32_CLASS, 1, 1);
        const int iIndex = static_cast<int>(gasTrapped.size() - 1);
        std::memcpy(pa->pData, &iIndex, sizeof iIndex);
        return pa;
    }
}

int mexCallMATLAB(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[], const char *pcName)
{
    if (std::strcmp(pcName, "rethrow") == 0 && nrhs == 1 && prhs[0]->eClass == mxINT32_CLASS) {
        // the error array goes with the call, as a real host frees a call's arrays on an error
        const int iIndex = reinterpret_cast<const int *>(prhs[0]->pData)[0];
        mxDestroyArray(prhs[0]);
        throw gasTrapped.at(static_cast<size_t>(iIndex));
    }
    mxArray *paError = mexCallMATLABWithTrap(nlhs, plhs, nrhs, prhs, pcName);
    if (paError)
        return mexCallMATLAB(0, nullptr, 1, &paError, "rethrow");
    return 0;
}

mxArray *TestHostFunctionHandle() { return TestHostArrayOf(mxFUNCTION_CLASS, 1, 1); }

void TestHostSetObserver(std::function<mxArray *(const std::vector<mxArray *> &)> fn)
{
    gfnObserver = std::move(fn);
}

mxArray *TestHostArrayOf(mxClassID eClass, size_t iRows, size_t iCols, bool bComplex, bool bSparse)
{
    mwSize dims[2] = {iRows, iCols};
    mxArray *pa = NewArray(2, dims, eClass, bComplex ? mxCOMPLEX : mxREAL);
    pa->bSparse = bSparse;
    return pa;
}

mxArray *TestHostSingle(size_t iRows, size_t iCols, const std::vector<float> &values)
{
    mxArray *pa = TestHostArrayOf(mxSINGLE_CLASS, iRows, iCols);
    if (!values.empty())
        std::memcpy(pa->pData, values.data(), std::min(values.size(), pa->iNumel) * sizeof(float));
    return pa;
}

mxArray *TestHostSingle3(size_t iRows, size_t iCols, size_t iPages, const std::vector<float> &values)
{
    mwSize dims[3] = {iRows, iCols, iPages};
    mxArray *pa = NewArray(3, dims, mxSINGLE_CLASS, mxREAL);
    if (!values.empty())
        std::memcpy(pa->pData, values.data(), std::min(values.size(), pa->iNumel) * sizeof(float));
    return pa;
}

mxArray *TestHostInt32(int iValue)
{
    mxArray *pa = TestHostArrayOf(mxINT32_CLASS, 1, 1);
    std::memcpy(pa->pData, &iValue, sizeof iValue);
    return pa;
}

std::vector<float> TestHostValues(const mxArray *pa)
{
    const float *pf = reinterpret_cast<const float *>(pa->pData);
    return std::vector<float>(pf, pf + pa->iNumel);
}

long TestHostLiveArrays() { return static_cast<long>(gLive.size()); }
long TestHostBadDestroys() { return giBadDestroys; }
bool TestHostIsAlive(const mxArray *pa) { return gLive.count(pa) != 0; }

void TestHostFailCreateAt(long k)
{
    giCreations = 0;
    giFailCreateAt = k > 0 ? k : 0;
}
long TestHostCreations() { return giCreations; }

TestHostResult TestHostCall(int nlhs, const std::vector<const mxArray *> &inputs)
{
    TestHostResult result;
    size_t iSlots = static_cast<size_t>(std::max(nlhs, 1));
    // exactly-sized table: a store past it is a heap overflow the sanitizer reports
    std::unique_ptr<mxArray *[]> table(new mxArray *[iSlots]());
    std::vector<const mxArray *> in(inputs);
    try {
        mexFunction(nlhs, table.get(), static_cast<int>(in.size()), in.empty() ? nullptr : in.data());
    } catch (const TestHostError &error) {
        result.bError = true;
        result.error = error;
    }
    result.outputs.assign(table.get(), table.get() + iSlots);
    return result;
}

void TestHostRelease(TestHostResult &result)
{
    for (mxArray *pa : result.outputs)
        mxDestroyArray(pa);
    result.outputs.clear();
}

std::string TestHostTakePrinted()
{
    std::string s;
    s.swap(gsPrinted);
    return s;
}
