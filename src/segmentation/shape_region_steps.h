// The three places of the evolution loop where the shape prior and the region term do their work:
// a start-up step before the loop, a step in every iteration and an output step after the loop.
// Each routine tests the shape weight wS and the region weight wR itself and does nothing when
// both are 0 or less.
//
// Host arrays are flat, in host order (element (x, y) at y + x*M); the PCA modes hold mode k at
// offset k*M*N. piDims = {M, N}, piDims3 = {M, N, K}. pfPose is output 2 (nine floats: XCenter,
// YCenter, Scale, Angle, Tx, Ty, Shearing, 0, 0) and pfCoefPca output 3 (K floats), both worked on
// in place.
#ifndef OSTREL_SEGMENTATION_SHAPE_REGION_STEPS_H
#define OSTREL_SEGMENTATION_SHAPE_REGION_STEPS_H

#include "state/ostrel_state.h"

// Before the loop. With wR > 0 copies Uin (output 5) into ppfUin and ppfUinOld and Uout
// (output 6) into ppfUout and ppfUoutOld. With wS > 0 or wR > 0 makes the pose centre 0-based in
// pfPose, sets fMaxMeanShape (signed mean-shape value of largest magnitude, first met on ties),
// fXCenter and fYCenter.
void ShapeRegionStartUp(int N, int M, OstrelState *psOstrel, const int *piDims,
                        const int *piDims3, float fWeightShapeTerm, float fWeightRegionTerm,
                        int iShearing, int K, float *pfPose, const float *pfMeanShape,
                        const float *pfUinHost, const float *pfUoutHost);

// One iteration, after the boundary term and before the update of phi: the centre of the contour
// (ContourCenter, which sets psOstrel->fXCenter, fYCenter and fLengthContour), the shape prior,
// the pose and mode update and the shape force, in the sequences chosen by wS and wR.
void ShapeRegionIteration(int N, int M, OstrelState *psOstrel, const int *piDims,
                          const int *piDims3, float fWeightShapeTerm, float fWeightRegionTerm,
                          int iShearing, int K, const float *pfParameters, const float *pfImage,
                          const float *pfShapeParameters, const float *pfEigenModes,
                          const float *pfEigenValues, const float *pfMeanShape,
                          const float *pfRegionParameters, float *pfPose, float *pfCoefPca,
                          float fTimeStep, int iQuiet);

// After the loop. With wS > 0 or wR > 0 writes the final shape prior into pfShapePriorOut
// (output 1) and makes the pose centre 1-based again. With wR > 0 writes Uin, Uout and
// Uin*Hin + Uout*Hout into outputs 5, 6 and 4.
void ShapeRegionOutput(int N, int M, const OstrelState *psOstrel, const int *piDims,
                       const int *piDims3, float fWeightShapeTerm, float fWeightRegionTerm,
                       int iShearing, int K, const float *pfParameters,
                       const float *pfShapeParameters, const float *pfEigenModes,
                       const float *pfEigenValues, const float *pfMeanShape,
                       const float *pfRegionParameters, float *pfPose, const float *pfCoefPca,
                       float *pfShapePriorOut, float *pfApproximationOut, float *pfUinOut,
                       float *pfUoutOut);

#endif
