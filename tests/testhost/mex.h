// A small host of our own with the MEX operations the plug-ins use, for testing gateways without
// Octave. Arrays own exactly-sized zero-filled data so sanitizers catch any read past them, and the
// host keeps the set of live arrays (testhost.h: destroying one twice is caught, a creation can be
// refused with a null result); the error call throws TestHostError, which TestHostCall catches.
#ifndef OSTREL_TESTHOST_MEX_H
#define OSTREL_TESTHOST_MEX_H

#include <cstddef>

typedef size_t mwSize;
typedef struct TestHostArray mxArray;

typedef enum {
    mxUNKNOWN_CLASS = 0, mxDOUBLE_CLASS = 6, mxSINGLE_CLASS = 7, mxINT32_CLASS = 12,
    mxFUNCTION_CLASS = 16
} mxClassID;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

extern "C" {

void *mxGetData(const mxArray *pa);
size_t mxGetM(const mxArray *pa);
size_t mxGetN(const mxArray *pa);
size_t mxGetNumberOfElements(const mxArray *pa);
mwSize mxGetNumberOfDimensions(const mxArray *pa);
const mwSize *mxGetDimensions(const mxArray *pa);
mxClassID mxGetClassID(const mxArray *pa);
bool mxIsComplex(const mxArray *pa);
bool mxIsSparse(const mxArray *pa);
mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid, mxComplexity flag);
void mxDestroyArray(mxArray *pa);
int mexPrintf(const char *pcFormat, ...);
void mexErrMsgIdAndTxt(const char *pcId, const char *pcFormat, ...);
bool mxIsFunctionHandle(const mxArray *pa);
mxArray *mxCreateDoubleScalar(double dValue);
double mxGetScalar(const mxArray *pa);
// "feval" of a function handle calls the test's observer (TestHostSetObserver); an error there
// comes back as an error array (null when none), which "rethrow" raises again
mxArray *mexCallMATLABWithTrap(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[],
                               const char *pcName);
int mexCallMATLAB(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[], const char *pcName);

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

}

#endif
