// The MEX operations the gateways use, provided by the Python host of the ostrel module. The same
// gateway sources as the plug-ins are compiled against this header: arrays are the records of
// mexarray/ over buffers the binding owns or hands to numpy, printing goes into the calling
// thread's buffer, and the error call throws MexError (PyHostError), which the binding catches
// and raises as a Python exception.
//
// Here mxCreateNumericArray (and mxCreateDoubleScalar) throws std::bad_alloc when the memory
// cannot be obtained, as Octave's creator unwinds through the plug-in. "feval" of a
// function-handle array (a Python callable) calls the callable with the other inputs as numpy
// arrays, its result (a number, or None for 0) becoming a double scalar; an exception it raises
// comes back from mexCallMATLABWithTrap as an array that "rethrow" raises again. Names other
// than these two are not available on this host.
#ifndef OSTREL_PYHOST_MEX_H
#define OSTREL_PYHOST_MEX_H

#include "mexarray/mex_api.h"

#endif
