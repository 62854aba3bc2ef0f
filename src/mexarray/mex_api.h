// The MEX operations that our own hosts (the Python module's host over numpy buffers, the test
// host of the gateway tests and fuzzers) give the gateways: the host API's types and names, over
// the array records of mex_array.h. The accessors and the error call are defined once, in
// mex_array.cpp; creation, destruction, printing and calls back into the host are each host's own
// (its "mex.h", which includes this header, says how they behave there).
#ifndef OSTREL_MEXARRAY_MEX_API_H
#define OSTREL_MEXARRAY_MEX_API_H

#include <cstddef>

typedef size_t mwSize;
typedef struct MexArray mxArray;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

extern "C" {

// ---- mex_array.cpp ----
void *mxGetData(const mxArray *pa);
size_t mxGetM(const mxArray *pa);
// the product of every dimension after the first
size_t mxGetN(const mxArray *pa);
size_t mxGetNumberOfElements(const mxArray *pa);
mwSize mxGetNumberOfDimensions(const mxArray *pa);
const mwSize *mxGetDimensions(const mxArray *pa);
mxClassID mxGetClassID(const mxArray *pa);
bool mxIsComplex(const mxArray *pa);
bool mxIsSparse(const mxArray *pa);
bool mxIsFunctionHandle(const mxArray *pa);
// the first element (its real part) as a double; 0 for an empty array or a class without numbers
double mxGetScalar(const mxArray *pa);
// throws MexError (mex_array.h) with the identifier and the message, which the host's call of the
// gateway catches: like the real hosts' error call it does not return
void mexErrMsgIdAndTxt(const char *pcId, const char *pcFormat, ...);

// ---- the host's own ----
mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid, mxComplexity flag);
mxArray *mxCreateDoubleScalar(double value);
void mxDestroyArray(mxArray *pa);
int mexPrintf(const char *pcFormat, ...);
mxArray *mexCallMATLABWithTrap(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[],
                               const char *pcName);
int mexCallMATLAB(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[], const char *pcName);
}

#endif
