// Test-side controls of the test host: building inputs, calling a gateway, reading what it printed.
#ifndef OSTREL_TESTHOST_H
#define OSTREL_TESTHOST_H

#include "mex.h"
#include "mexarray/mex_array.h"

#include <functional>
#include <string>
#include <vector>

// What the error call throws (mexarray's): the identifier and the message.
typedef MexError TestHostError;

// Owning wrappers are left to the tests; these create host arrays like the real host does.
mxArray *TestHostSingle(size_t iRows, size_t iCols, const std::vector<float> &values);
mxArray *TestHostSingle3(size_t iRows, size_t iCols, size_t iPages, const std::vector<float> &values);
mxArray *TestHostInt32(int iValue);
mxArray *TestHostArrayOf(mxClassID eClass, size_t iRows, size_t iCols, bool bComplex = false,
                         bool bSparse = false);
std::vector<float> TestHostValues(const mxArray *pa);

// A function handle; calling it through the host runs the observer set below.
mxArray *TestHostFunctionHandle();

// What a call of a function handle does: gets the inputs after the handle, returns the output
// (a host array, or null for none), or throws TestHostError, which the trapping call returns as
// an error array. An empty function makes every call an error.
void TestHostSetObserver(std::function<mxArray *(const std::vector<mxArray *> &)> fn);

// Number of host arrays alive (created and not destroyed): outputs the gateway hands back count.
long TestHostLiveArrays();
// Destroy calls on an array that is not alive (destroyed before, or never created here); such a
// call frees nothing and is only counted.
long TestHostBadDestroys();
// Whether pa is an array created here and not yet destroyed.
bool TestHostIsAlive(const mxArray *pa);

// Makes the k-th array creation from now return null, as a host that cannot have the memory
// (1 = the next one); 0 turns this off. Either way the creation count starts again from 0.
void TestHostFailCreateAt(long k);
// Creation requests since the last TestHostFailCreateAt.
long TestHostCreations();

// Calls a gateway with an output table of exactly max(nlhs, 1) entries, as the real hosts do.
// Returns the outputs the gateway stored (null where it stored none). On a host error, fills
// *psError (when given) and returns outputs stored so far; without psError the error is rethrown.
struct TestHostResult {
    std::vector<mxArray *> outputs;
    bool bError = false;
    TestHostError error;
};
TestHostResult TestHostCall(int nlhs, const std::vector<const mxArray *> &inputs);

// Releases every output of a result.
void TestHostRelease(TestHostResult &result);

// Text printed through mexPrintf since the last TestHostTakePrinted.
std::string TestHostTakePrinted();

#endif
