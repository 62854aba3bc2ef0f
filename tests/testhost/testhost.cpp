// The test host: its arrays (mexarray's records) tracked and counted, injected creation failures,
// printing into a buffer, calls of the observer.
#include "testhost.h"

#include "mexarray/mex_array.h"
#include "support/append_format.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <set>

namespace {

std::string gsPrinted;
std::set<const mxArray *> gLive; // every array created and not yet destroyed
long giBadDestroys = 0;          // destroy calls on arrays not alive (destroyed twice, or foreign)
long giCreations = 0;            // creation requests since the last TestHostFailCreateAt
long giFailCreateAt = 0;         // the creation request that returns null, 0 for none
std::function<mxArray *(const std::vector<mxArray *> &)> gfnObserver;
const char kacObserverError[] = "testhost:observer";
std::vector<TestHostError> gasTrapped; // errors trapped by mexCallMATLABWithTrap

// A live array: memory that runs out for real ends the test (only an injected failure is null).
mxArray *NewArray(mwSize ndim, const mwSize *dims, mxClassID classid, mxComplexity flag)
{
    mxArray *pa = MexArrayNew(ndim, dims, classid, flag);
    if (!pa)
        throw std::bad_alloc();
    try {
        gLive.insert(pa);
    } catch (...) {
        MexArrayFree(pa);
        throw;
    }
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
    MexArrayFree(pa);
}

int mexPrintf(const char *pcFormat, ...)
{
    va_list args;
    va_start(args, pcFormat);
    const int iLength = iAppendFormat(&gsPrinted, pcFormat, args);
    va_end(args);
    return iLength;
}

mxArray *mxCreateDoubleScalar(double dValue)
{
    mxArray *pa = TestHostArrayOf(mxDOUBLE_CLASS, 1, 1);
    std::memcpy(pa->pData, &dValue, sizeof dValue);
    return pa;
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
