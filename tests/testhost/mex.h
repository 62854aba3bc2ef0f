// A small host of our own with the MEX operations the plug-ins use, for testing gateways without
// Octave. Arrays are the records of mexarray/, whose data are exactly sized and zero-filled so
// sanitizers catch any read past them, and the host keeps the set of live arrays (testhost.h:
// destroying one twice is caught, a creation can be refused with a null result); the error call
// throws MexError (TestHostError), which TestHostCall catches.
//
// "feval" of a function handle calls the test's observer (TestHostSetObserver); an error there
// comes back from mexCallMATLABWithTrap as an error array (null when none), which "rethrow"
// raises again.
#ifndef OSTREL_TESTHOST_MEX_H
#define OSTREL_TESTHOST_MEX_H

#include "mexarray/mex_api.h"

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

#endif
