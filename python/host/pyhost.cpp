// The Python host: its arrays (mexarray's records) tracked per call, printing into the calling
// thread's buffer, calls back into Python.
#include "pyhost.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The call running on this thread: its print buffer and the arrays it created and still holds.
struct CallContext {
    // Moved into the result whether the entry returned or threw a caught exception, so text
    // printed before an error is kept.
    std::string sPrinted;
    std::vector<mxArray *> created;
};
// Null outside PyHostCall: arrays created then are tracked by nobody, and printed text is dropped.
thread_local CallContext *gpContext = nullptr;
// Both pointers stay null until PyHostSetPython runs, so each use tests its pointer first.
PyHostPython gsPython = {nullptr, nullptr};

void Remember(mxArray *pa)
{
    if (gpContext)
        gpContext->created.push_back(pa);
}

// A pointer that was never remembered, such as an input record, leaves the list unchanged.
void Forget(mxArray *pa)
{
    if (!gpContext)
        return;
    std::vector<mxArray *> &v = gpContext->created;
    v.erase(std::remove(v.begin(), v.end(), pa), v.end());
}

} // namespace

// The record is not remembered, so the cleanup after a call leaves it alone and whoever wrapped it
// must free it.
mxArray *PyHostWrap(mxClassID eClass, bool bComplex, const std::vector<mwSize> &dims, void *pData)
{
    mxArray *pa = MexArrayWrap(dims.size(), dims.data(), eClass, bComplex, pData);
    if (!pa)
        throw std::bad_alloc();
    return pa;
}

void PyHostSetPython(const PyHostPython &python) { gsPython = python; }

mxArray *PyHostWrapCallable(void *pvCallable)
{
    // One shared byte gives every handle a non-null data pointer; it is never freed, as a wrapped
    // record does not own its data.
    static unsigned char acNone[1];
    mxArray *pa = PyHostWrap(mxFUNCTION_CLASS, false, {1, 1}, acNone);
    pa->pvHost = pvCallable;
    return pa;
}

mxArray *PyHostNewObjectArray(void *pvObject)
{
    mxArray *pa = mxCreateNumericArray(0, nullptr, mxUNKNOWN_CLASS, mxREAL);
    pa->pvHost = pvObject;
    return pa;
}

void PyHostFree(mxArray *pa)
{
    if (!pa)
        return;
    // A wrapped callable also has pvHost set, but is only borrowed; bOwnsData tells the two apart.
    if (pa->bOwnsData && pa->pvHost && gsPython.pfRelease)
        gsPython.pfRelease(pa->pvHost);
    MexArrayFree(pa);
}

PyHostResult PyHostCall(PyHostEntry pfEntry, int nlhs, const std::vector<const mxArray *> &inputs)
{
    PyHostResult result;
    CallContext context;
    gpContext = &context;
    // the table has room for max(nlhs, 1) outputs, as in the real hosts
    const size_t iSlots = static_cast<size_t>(std::max(nlhs, 1));
    // The trailing () nulls every slot, so an output the gateway never stores reads as null.
    std::unique_ptr<mxArray *[]> table(new mxArray *[iSlots]());
    // The entry takes a non-const pointer table, so it gets a copy and the caller's vector cannot
    // be altered.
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
    // After an error outputs stays empty, and arrays already stored in the table are still in
    // created, so the loop below frees them.
    if (result.eStatus == PyHostResult::CALL_OK) {
        // With nlhs = 0 there is still one slot, so outputs has one entry, perhaps null.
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

// ---- the MEX operations of this host (the accessors are mexarray's) ----

mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid, mxComplexity flag)
{
    mxArray *pa = MexArrayNew(ndim, dims, classid, flag);
    if (!pa)
        throw std::bad_alloc();
    // Growing the list can itself throw; the array is on no list yet and would leak.
    try {
        Remember(pa);
    } catch (...) {
        MexArrayFree(pa);
        throw;
    }
    return pa;
}

mxArray *mxCreateDoubleScalar(double value)
{
    const mwSize aOne[2] = {1, 1};
    mxArray *pa = mxCreateNumericArray(2, aOne, mxDOUBLE_CLASS, mxREAL);
    *static_cast<double *>(pa->pData) = value;
    return pa;
}

mxArray *mexCallMATLABWithTrap(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[],
                               const char *pcName)
{
    // Any other name, a first input that is no function handle, or an unset pfFeval ends in the
    // error array below.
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
        void *pvException = prhs[0]->pvHost;
        if (pvException) {
            // Otherwise the cleanup in PyHostCall would release the object while pvException still
            // refers to it.
            prhs[0]->pvHost = nullptr; // handed to the exception
            throw PyHostRethrow{pvException};
        }
        throw PyHostError{"ostrel:failed", "a call back into Python failed"};
    }
    // Untrapped feval: a returned error array goes through "rethrow", which throws, so 0 is
    // returned only on success.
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
    // Must come before the free, or PyHostCall would free the same record again at the end of the
    // call.
    Forget(pa);
    PyHostFree(pa);
}

int mexPrintf(const char *pcFormat, ...)
{
    va_list args;
    va_start(args, pcFormat);
    va_list copy;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(copy, args);
    const int iLength = std::vsnprintf(nullptr, 0, pcFormat, args);
    va_end(args);
    if (iLength > 0 && gpContext) {
        // Room for the terminator, which is not appended: "ab\n" measures 3, takes a buffer of 4
        // and adds 3 characters.
        std::vector<char> buffer(static_cast<size_t>(iLength) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), pcFormat, copy);
        gpContext->sPrinted.append(buffer.data(), static_cast<size_t>(iLength));
    }
    va_end(copy);
    return iLength;
}
