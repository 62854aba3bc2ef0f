// The Python host: array records, printing into the calling thread's buffer, errors as exceptions.
#include "pyhost.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The call running on this thread: its print buffer and the arrays it created and still holds.
struct CallContext {
    std::string sPrinted;
    std::vector<mxArray *> created;
};
thread_local CallContext *gpContext = nullptr;
PyHostPython gsPython = {nullptr, nullptr};

void Remember(mxArray *pa)
{
    if (gpContext)
        gpContext->created.push_back(pa);
}

void Forget(mxArray *pa)
{
    if (!gpContext)
        return;
    std::vector<mxArray *> &v = gpContext->created;
    v.erase(std::remove(v.begin(), v.end(), pa), v.end());
}

std::vector<mwSize> OctaveDims(mwSize ndim, const mwSize *dims)
{
    std::vector<mwSize> v(dims, dims + ndim);
    while (v.size() > 2 && v.back() == 1)
        v.pop_back();
    if (v.size() < 2)
        v.resize(2, 1);
    return v;
}

size_t Numel(const std::vector<mwSize> &dims)
{
    size_t n = 1;
    for (mwSize d : dims)
        n *= d;
    return n;
}

} // namespace

size_t PyHostElementSize(mxClassID eClass)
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
    default: return 1;
    }
}

mxArray *PyHostWrap(mxClassID eClass, bool bComplex, const std::vector<mwSize> &dims, void *pData)
{
    mxArray *pa = new mxArray;
    pa->eClass = eClass;
    pa->bComplex = bComplex;
    pa->bSparse = false;
    pa->dims = OctaveDims(dims.size(), dims.data());
    pa->iNumel = Numel(pa->dims);
    pa->pData = pData;
    pa->bOwned = false;
    pa->pvObject = nullptr;
    return pa;
}

void PyHostSetPython(const PyHostPython &python) { gsPython = python; }

mxArray *PyHostWrapCallable(void *pvCallable)
{
    static unsigned char acNone[1];
    mxArray *pa = PyHostWrap(mxFUNCTION_CLASS, false, {1, 1}, acNone);
    pa->pvObject = pvCallable;
    return pa;
}

mxArray *PyHostNewObjectArray(void *pvObject)
{
    mxArray *pa = mxCreateNumericArray(0, nullptr, mxUNKNOWN_CLASS, mxREAL);
    pa->pvObject = pvObject;
    return pa;
}

void PyHostFree(mxArray *pa)
{
    if (!pa)
        return;
    if (pa->bOwned) {
        std::free(pa->pData);
        if (pa->pvObject && gsPython.pfRelease)
            gsPython.pfRelease(pa->pvObject);
    }
    delete pa;
}

PyHostResult PyHostCall(PyHostEntry pfEntry, int nlhs, const std::vector<const mxArray *> &inputs)
{
    PyHostResult result;
    CallContext context;
    gpContext = &context;
    // the table has room for max(nlhs, 1) outputs, as in the real hosts
    const size_t iSlots = static_cast<size_t>(std::max(nlhs, 1));
    std::unique_ptr<mxArray *[]> table(new mxArray *[iSlots]());
    std::vector<const mxArray *> in(inputs);
    try {
        pfEntry(nlhs, table.get(), static_cast<int>(in.size()), in.empty() ? nullptr : in.data());
    } catch (const PyHostError &error) {
        result.eStatus = PyHostResult::CALL_HOST_ERROR;
        result.error = error;
    } catch (const PyHostRethrow &rethrow) {
        result.eStatus = PyHostResult::CALL_PYTHON;
        result.pvException = rethrow.pvObject;
    } catch (const std::bad_alloc &) {
        result.eStatus = PyHostResult::CALL_MEMORY;
    } catch (const std::exception &e) {
        result.eStatus = PyHostResult::CALL_OTHER;
        result.error.sMessage = e.what();
    }
    gpContext = nullptr;
    result.sPrinted.swap(context.sPrinted);
    if (result.eStatus == PyHostResult::CALL_OK) {
        result.outputs.assign(table.get(), table.get() + iSlots);
        for (mxArray *pa : result.outputs)
            context.created.erase(
                std::remove(context.created.begin(), context.created.end(), pa),
                context.created.end());
    }
    for (mxArray *pa : context.created)
        PyHostFree(pa);
    return result;
}

// ---- the MEX operations ----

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

mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid, mxComplexity flag)
{
    std::vector<mwSize> v = OctaveDims(ndim, dims);
    const size_t iNumel = Numel(v);
    const size_t iElement = PyHostElementSize(classid) * (flag == mxCOMPLEX ? 2 : 1);
    if (iElement && iNumel > static_cast<size_t>(-1) / iElement)
        throw std::bad_alloc();
    void *pData = std::calloc(std::max<size_t>(iNumel * iElement, 1), 1);
    if (!pData)
        throw std::bad_alloc();
    mxArray *pa;
    try {
        pa = new mxArray;
        Remember(pa);
    } catch (...) {
        std::free(pData);
        throw;
    }
    pa->eClass = classid;
    pa->bComplex = flag == mxCOMPLEX;
    pa->bSparse = false;
    pa->dims.swap(v);
    pa->iNumel = iNumel;
    pa->pData = pData;
    pa->bOwned = true;
    pa->pvObject = nullptr;
    return pa;
}

mxArray *mxCreateDoubleScalar(double value)
{
    const mwSize aOne[2] = {1, 1};
    mxArray *pa = mxCreateNumericArray(2, aOne, mxDOUBLE_CLASS, mxREAL);
    *static_cast<double *>(pa->pData) = value;
    return pa;
}

double mxGetScalar(const mxArray *pa)
{
    if (pa->iNumel == 0 || pa->bComplex)
        return 0.0;
    const void *pv = pa->pData;
    switch (pa->eClass) {
    case mxDOUBLE_CLASS: return *static_cast<const double *>(pv);
    case mxSINGLE_CLASS: return *static_cast<const float *>(pv);
    case mxLOGICAL_CLASS:
    case mxUINT8_CLASS: return *static_cast<const unsigned char *>(pv);
    case mxINT8_CLASS: return *static_cast<const signed char *>(pv);
    case mxINT16_CLASS: return *static_cast<const short *>(pv);
    case mxUINT16_CLASS: return *static_cast<const unsigned short *>(pv);
    case mxINT32_CLASS: return *static_cast<const int *>(pv);
    case mxUINT32_CLASS: return *static_cast<const unsigned int *>(pv);
    case mxINT64_CLASS: return static_cast<double>(*static_cast<const long long *>(pv));
    case mxUINT64_CLASS: return static_cast<double>(*static_cast<const unsigned long long *>(pv));
    default: return 0.0;
    }
}

bool mxIsFunctionHandle(const mxArray *pa) { return pa->eClass == mxFUNCTION_CLASS; }

mxArray *mexCallMATLABWithTrap(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[],
                               const char *pcName)
{
    if (std::strcmp(pcName, "feval") == 0 && nrhs >= 1 && mxIsFunctionHandle(prhs[0]) &&
        gsPython.pfFeval)
        return gsPython.pfFeval(nlhs, plhs, nrhs, prhs);
    // a trapped error without a Python exception: "rethrow" reports it as a host error
    mxArray *pa = PyHostNewObjectArray(nullptr);
    return pa;
}

int mexCallMATLAB(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[], const char *pcName)
{
    if (std::strcmp(pcName, "rethrow") == 0 && nrhs == 1 && prhs[0]) {
        void *pvException = prhs[0]->pvObject;
        if (pvException) {
            prhs[0]->pvObject = nullptr; // handed to the exception
            throw PyHostRethrow{pvException};
        }
        throw PyHostError{"ostrel:failed", "a call back into Python failed"};
    }
    if (std::strcmp(pcName, "feval") == 0) {
        mxArray *paError = mexCallMATLABWithTrap(nlhs, plhs, nrhs, prhs, pcName);
        if (paError)
            return mexCallMATLAB(0, nullptr, 1, &paError, "rethrow");
        return 0;
    }
    throw PyHostError{"ostrel:failed", std::string("no function ") + pcName + " on this host"};
}

void mxDestroyArray(mxArray *pa)
{
    if (!pa)
        return;
    Forget(pa);
    PyHostFree(pa);
}

int mexPrintf(const char *pcFormat, ...)
{
    va_list args;
    va_start(args, pcFormat);
    va_list copy;
    va_copy(copy, args);
    const int iLength = std::vsnprintf(nullptr, 0, pcFormat, args);
    va_end(args);
    if (iLength > 0 && gpContext) {
        std::vector<char> buffer(static_cast<size_t>(iLength) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), pcFormat, copy);
        gpContext->sPrinted.append(buffer.data(), static_cast<size_t>(iLength));
    }
    va_end(copy);
    return iLength;
}

void mexErrMsgIdAndTxt(const char *pcId, const char *pcFormat, ...)
{
    char acText[1024];
    va_list args;
    va_start(args, pcFormat);
    std::vsnprintf(acText, sizeof acText, pcFormat, args);
    va_end(args);
    throw PyHostError{pcId, acText};
}
