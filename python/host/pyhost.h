// Binding-side controls of the Python host: input arrays over caller buffers, one gateway call with
// its own print buffer and its own record of the arrays it created, outputs handed over as
// buffers.
#ifndef OSTREL_PYHOST_H
#define OSTREL_PYHOST_H

#include "mex.h"
#include "mexarray/mex_array.h"

#include <string>
#include <vector>

// The host's arrays are the records of mexarray/mex_array.h. An input's data are the caller's
// buffer; a created array owns its data (std::calloc, released with std::free). pvHost holds a
// Python object: the callable of a function handle (borrowed), or the exception of a trapped
// call (owned by a record that owns its data, released through PyHostPython::pfRelease).

// The binding's side of calls back into Python, set once by the binding.
struct PyHostPython {
    // feval of the handle's callable with the inputs; returns null or the trapped error array
    mxArray *(*pfFeval)(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[]);
    // releases an owned object (takes the interpreter lock)
    void (*pfRelease)(void *pvObject);
};
void PyHostSetPython(const PyHostPython &python);

// Thrown by "rethrow" of a trapped error: the binding raises the exception again.
struct PyHostRethrow {
    void *pvObject; // owned reference
};

// What the error call raised: the identifier and the message.
typedef MexError PyHostError;

// An input record over the caller's buffer of the given class and dimensions (Octave's rules:
// fewer than two dimensions padded with 1, trailing singletons beyond the second dropped).
// Throws std::bad_alloc when memory runs out.
mxArray *PyHostWrap(mxClassID eClass, bool bComplex, const std::vector<mwSize> &dims, void *pData);

// A function-handle record over a Python callable (borrowed: the caller keeps it alive).
mxArray *PyHostWrapCallable(void *pvCallable);

// A record the host owns, created like mxCreateNumericArray but holding an owned object.
mxArray *PyHostNewObjectArray(void *pvObject);

// Releases a record; the buffer (and the object) only when the host obtained it.
void PyHostFree(mxArray *pa);

typedef void (*PyHostEntry)(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

// The result of one call. outputs holds max(nlhs, 1) entries (null where the gateway stored
// none), each owned by the caller now (free with PyHostFree); arrays the gateway created but
// neither handed over nor destroyed are released, as Octave releases them after a call.
struct PyHostResult {
    std::vector<mxArray *> outputs;
    std::string sPrinted;
    enum { CALL_OK, CALL_HOST_ERROR, CALL_MEMORY, CALL_PYTHON, CALL_OTHER } eStatus = CALL_OK;
    PyHostError error;
    void *pvException = nullptr; // CALL_PYTHON: the exception to raise again (owned)
};

// Runs one gateway entry on the calling thread. Touches no Python object, so the binding runs it
// with the interpreter lock released.
PyHostResult PyHostCall(PyHostEntry pfEntry, int nlhs, const std::vector<const mxArray *> &inputs);

#endif
