// The final shape prior of a run: the reconstruction for the final coefficients warped by the
// final pose.
#ifndef OSTREL_SHAPE_FINAL_PRIOR_H
#define OSTREL_SHAPE_FINAL_PRIOR_H

#include "state/ostrel_state.h"

// Writes into pfShapePriorOut (M x N, host order) the reconstruction for pfCoefPca warped by the
// full pose, without re-distancing or scaling; ppfShapePrior is its working grid. A failed warp
// prints its line and leaves the unwarped reconstruction.
void FinalShapePrior(int N, int M, const OstrelState *psOstrel, const int *piDims3,
                     float *pfShapePriorOut, const float *pfEigenModes,
                     const float *pfEigenValues, const float *pfMeanShape, int K,
                     const float *pfCoefPca, int iShearing, const float *pfPose,
                     const float *pfShapeParameters, const float *pfParameters);

#endif
