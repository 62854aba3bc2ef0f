// The MEX operations the gateways use, provided by the Python host of the ostrel module. The same
// gateway sources as the plug-ins are compiled against this header: arrays are records over
// buffers the binding owns or hands to numpy, printing goes into the calling thread's buffer, and
// the error call throws PyHostError, which the binding catches and raises as a Python exception.
#ifndef OSTREL_PYHOST_MEX_H
#define OSTREL_PYHOST_MEX_H

#include <cstddef>

typedef size_t mwSize;
typedef struct PyHostArray mxArray;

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

void *mxGetData(const mxArray *pa);
size_t mxGetM(const mxArray *pa);
size_t mxGetN(const mxArray *pa);
size_t mxGetNumberOfElements(const mxArray *pa);
mwSize mxGetNumberOfDimensions(const mxArray *pa);
const mwSize *mxGetDimensions(const mxArray *pa);
mxClassID mxGetClassID(const mxArray *pa);
bool mxIsComplex(const mxArray *pa);
bool mxIsSparse(const mxArray *pa);
// Zero-filled; throws std::bad_alloc when the memory cannot be obtained, as Octave's creator
// unwinds through the plug-in.
mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid, mxComplexity flag);
mxArray *mxCreateDoubleScalar(double value);
double mxGetScalar(const mxArray *pa);
bool mxIsFunctionHandle(const mxArray *pa);
void mxDestroyArray(mxArray *pa);
// "feval" of a function-handle array (a Python callable): the callable is called with the other
// inputs as numpy arrays, its result (a number, or None for 0) becomes a double scalar. An
// exception it raises comes back as an array that "rethrow" raises again. Names other than these
// two are not available on this host.
mxArray *mexCallMATLABWithTrap(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[],
                               const char *pcName);
int mexCallMATLAB(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[], const char *pcName);
int mexPrintf(const char *pcFormat, ...);
void mexErrMsgIdAndTxt(const char *pcId, const char *pcFormat, ...);
}

#endif
