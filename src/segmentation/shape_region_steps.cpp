// Shape and region steps of the evolution loop: start-up, per-iteration sequences, outputs.
#include "segmentation/shape_region_steps.h"

#include "region/pose_update.h"
#include "shape/shape_force.h"
#include "shape/shape_prior.h"
#include "state/branch.h"

#include <cmath>
#include <cstddef>

void ShapeRegionStartUp(int N, int M, OstrelState *psOstrel, const int *piDims,
                        const int *piDims3, float fWeightShapeTerm, float fWeightRegionTerm,
                        int iShearing, int K, float *pfPose, const float *pfMeanShape,
                        const float *pfUinHost, const float *pfUoutHost)
{
    (void)piDims;
    (void)piDims3;
    (void)iShearing;
    (void)K;
    if (fWeightRegionTerm > 0.0f) {
        GridFromHost(psOstrel->ppfUin, pfUinHost, M, N);
        GridFromHost(psOstrel->ppfUinOld, pfUinHost, M, N);
        GridFromHost(psOstrel->ppfUout, pfUoutHost, M, N);
        GridFromHost(psOstrel->ppfUoutOld, pfUoutHost, M, N);
    }
    if (!(fWeightShapeTerm > 0.0f || fWeightRegionTerm > 0.0f))
        return;

    // the pose centre is 0-based until the output step
    pfPose[0] = pfPose[0] - 1.0f;
    pfPose[1] = pfPose[1] - 1.0f;
    // fill value of the warps: the signed mean-shape value of largest magnitude, first on ties
    float fMax = 0.0f;
    const size_t iCount = static_cast<size_t>(M) * static_cast<size_t>(N);
    for (size_t i = 0; i < iCount; i++)
        if (std::fabs(pfMeanShape[i]) > std::fabs(fMax))
            fMax = pfMeanShape[i];
    psOstrel->fMaxMeanShape = fMax;
    psOstrel->fXCenter = pfPose[0];
    psOstrel->fYCenter = pfPose[1];
}

namespace {

// Prior and pose update, preceded by the contour centre and followed by the shape force when
// bShape.
void RunSequence(int N, int M, OstrelState *ps, const int *piDims3, int iShearing, int K,
                 const float *pfParameters, const float *pfImage, const float *pfShapeParameters,
                 const float *pfEigenModes, const float *pfEigenValues, const float *pfMeanShape,
                 const float *pfRegionParameters, float *pfPose, float *pfCoefPca,
                 float fTimeStep, int iQuiet, bool bShape)
{
    if (bShape)
        ContourCenter(N, M, ps, &ps->fXCenter, &ps->fYCenter, &ps->fLengthContour, iQuiet);
    ShapePrior(N, M, ps, piDims3, pfEigenModes, pfEigenValues, pfMeanShape, K, pfCoefPca,
               iShearing, pfPose, pfShapeParameters, pfRegionParameters, pfParameters);
    RegionTerm(N, M, ps, pfEigenModes, pfEigenValues, K, pfCoefPca, iShearing, pfPose,
               pfShapeParameters, fTimeStep, pfRegionParameters, pfImage, pfParameters);
    if (bShape) {
        AttractionValleyShapeTerm(N, M, ps, pfShapeParameters, iQuiet);
        ShapeTerm(N, M, ps, pfShapeParameters, iQuiet);
    }
}

} // namespace

void ShapeRegionIteration(int N, int M, OstrelState *psOstrel, const int *piDims,
                          const int *piDims3, float fWeightShapeTerm, float fWeightRegionTerm,
                          int iShearing, int K, const float *pfParameters, const float *pfImage,
                          const float *pfShapeParameters, const float *pfEigenModes,
                          const float *pfEigenValues, const float *pfMeanShape,
                          const float *pfRegionParameters, float *pfPose, float *pfCoefPca,
                          float fTimeStep, int iQuiet)
{
    (void)piDims;
    const ShapeRegionBranch sBranch = ShapeRegionBranchOf(fWeightShapeTerm, fWeightRegionTerm);
    if (sBranch.bShape)
        RunSequence(N, M, psOstrel, piDims3, iShearing, K, pfParameters, pfImage,
                    pfShapeParameters, pfEigenModes, pfEigenValues, pfMeanShape,
                    pfRegionParameters, pfPose, pfCoefPca, fTimeStep, iQuiet, true);
    if (sBranch.bRegion)
        RunSequence(N, M, psOstrel, piDims3, iShearing, K, pfParameters, pfImage,
                    pfShapeParameters, pfEigenModes, pfEigenValues, pfMeanShape,
                    pfRegionParameters, pfPose, pfCoefPca, fTimeStep, iQuiet, false);
    if (sBranch.bBoth)
        RunSequence(N, M, psOstrel, piDims3, iShearing, K, pfParameters, pfImage,
                    pfShapeParameters, pfEigenModes, pfEigenValues, pfMeanShape,
                    pfRegionParameters, pfPose, pfCoefPca, fTimeStep, iQuiet, true);
}

void ShapeRegionOutput(int N, int M, const OstrelState *psOstrel, const int *piDims,
                       const int *piDims3, float fWeightShapeTerm, float fWeightRegionTerm,
                       int iShearing, int K, const float *pfParameters,
                       const float *pfShapeParameters, const float *pfEigenModes,
                       const float *pfEigenValues, const float *pfMeanShape,
                       const float *pfRegionParameters, float *pfPose, const float *pfCoefPca,
                       float *pfShapePriorOut, float *pfApproximationOut, float *pfUinOut,
                       float *pfUoutOut)
{
    (void)piDims;
    (void)pfRegionParameters;
    const float wS = fWeightShapeTerm, wR = fWeightRegionTerm;
    if (wS > 0.0f || wR > 0.0f) {
        FinalShapePrior(N, M, psOstrel, piDims3, pfShapePriorOut, pfEigenModes, pfEigenValues,
                        pfMeanShape, K, pfCoefPca, iShearing, pfPose, pfShapeParameters,
                        pfParameters);
        pfPose[0] = pfPose[0] + 1.0f;
        pfPose[1] = pfPose[1] + 1.0f;
    }
    if (!(wR > 0.0f))
        return;
    GridToHost(pfUinOut, psOstrel->ppfUin, M, N);
    GridToHost(pfUoutOut, psOstrel->ppfUout, M, N);
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++)
            pfApproximationOut[y + static_cast<size_t>(x) * M] =
                psOstrel->ppfUin[x][y] * psOstrel->ppfHeavisideIn[x][y] +
                psOstrel->ppfUout[x][y] * psOstrel->ppfHeavisideOut[x][y];
}
