// The final shape prior: the reconstruction for the final coefficients warped by the final pose.
#include "shape/final_prior.h"
#include "shape/pca_reconstruction.h"
#include "shape/shape_warp.h"

void FinalShapePrior(int N, int M, const OstrelState *psOstrel, const int *piDims3,
                     float *pfShapePriorOut, const float *pfEigenModes,
                     const float *pfEigenValues, const float *pfMeanShape, int K,
                     const float *pfCoefPca, int iShearing, const float *pfPose,
                     const float *pfShapeParameters, const float *pfParameters)
{
    (void)piDims3;
    (void)pfShapeParameters;
    const int iQuiet = static_cast<int>(pfParameters[0]);
    FloatGrid ppfPsi = psOstrel->ppfShapePrior;
    ReconstructShape(N, M, ppfPsi, pfEigenModes, pfEigenValues, pfMeanShape, K, pfCoefPca, iQuiet,
                     true);
    LoadTransform(psOstrel->pfSpatialTransform, pfPose, iShearing, TRANSFORM_FULL);
    // the centre shown is the one the contour gave last, not the transform's
    TimedWarp(ppfPsi, nullptr, N, M, psOstrel, iShearing, psOstrel->fMaxMeanShape,
              iQuiet, ERROR_ALWAYS, psOstrel->fXCenter, psOstrel->fYCenter);
    GridToHost(pfShapePriorOut, ppfPsi, M, N);
}
