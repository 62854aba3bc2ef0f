// The evolution loop of the segmentation.
#ifndef OSTREL_SEGMENTATION_EVOLUTION_H
#define OSTREL_SEGMENTATION_EVOLUTION_H

// Evolves phi for pfParameters[1] iterations: each one refreshes the smoothed Dirac in the band
// |phi| < 2.25, computes the enabled forces, moves phi by fTimeStep * (wB * boundary term +
// wS * shape term) where the Dirac exceeds 0.0001, and every pfParameters[2] iterations
// (from iteration 0; never when below 1) resets phi to a signed distance function.
//
// piDims = {M, N}, piDims3 = {M, N, K}. Every array is flat in host order (element (x, y) at
// y + x*M). pfParameters: iQuiet, iNbIterations, iReinitPeriod, fTimeStep (the first three
// truncated). Inputs (read only): pfPhiInit, pfImage, pfBoundaryWeights, pfEdge,
// pfShapeParameters, pfEigenModes, pfEigenValues, pfMeanShape, pfRegionParameters. Outputs:
// pfPhiOut (written when wB > 0 or wS > 0), pfShapePriorOut, pfPose and pfCoefPca (updated in
// place), pfApproximationOut, pfUinOut and pfUoutOut (hold the initial Uin and Uout on entry);
// pfUnused is never touched.
//
// Returns 1, or 0 after printing when the run state or a reinitialisation cannot obtain memory;
// pfPhiOut is then all zeros and nothing obtained is left behind.
int iLevelSetEvolution(const int *piDims, const int *piDims3, const float *pfParameters,
                       const float *pfPhiInit, float *pfPhiOut, const float *pfImage,
                       const float *pfBoundaryWeights, const float *pfEdge,
                       const float *pfShapeParameters, float *pfShapePriorOut, float *pfPose,
                       float *pfCoefPca, const float *pfEigenModes, const float *pfEigenValues,
                       const float *pfMeanShape, const float *pfRegionParameters,
                       float *pfApproximationOut, float *pfUinOut, float *pfUoutOut,
                       float *pfUnused);

// An observer of a run, called after every iteration (after the update and any
// reinitialisation) with the iterations done so far, phi as the loop holds it (column x is
// ppfPhi[x], M values), the pose (its centre 0-based while the shape or region force is on) and
// the K coefficients. A nonzero return ends the run there: the outputs are then those of a run
// of that many iterations.
typedef int (*IterationHook)(void *pvContext, int iDone, const float *const *ppfPhi,
                             const float *pfPose, const float *pfCoefPca);

// iLevelSetEvolution with an observer; a null pfnHook is a plain run. *piDone (when not null)
// receives the iterations run.
int iLevelSetEvolutionObserved(const int *piDims, const int *piDims3, const float *pfParameters,
                               const float *pfPhiInit, float *pfPhiOut, const float *pfImage,
                               const float *pfBoundaryWeights, const float *pfEdge,
                               const float *pfShapeParameters, float *pfShapePriorOut,
                               float *pfPose, float *pfCoefPca, const float *pfEigenModes,
                               const float *pfEigenValues, const float *pfMeanShape,
                               const float *pfRegionParameters, float *pfApproximationOut,
                               float *pfUinOut, float *pfUoutOut, float *pfUnused,
                               IterationHook pfnHook, void *pvHookContext, int *piDone);

#endif
