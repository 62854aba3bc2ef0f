// Shape and region steps of the evolution loop: start-up, per-iteration sequences, outputs.
#include "segmentation/shape_region_steps.h"

#include "region/pose_update.h"
#include "region/region_force.h"
#include "shape/contour_center.h"
#include "shape/final_prior.h"
#include "shape/shape_force.h"
#include "shape/shape_prior.h"
#include "state/branch.h"

#include <cmath>
#include <cstddef>

void ShapeRegionStartUp(const LoopSettings *psSettings, const LoopInputs *psIn,
                        const LoopOutputs *psOut, OstrelState *psOstrel)
{
    const LoopSettings &c = *psSettings;
    const int M = c.M, N = c.N;
    if (c.fWeightRegionTerm > 0.0f) {
        GridFromHost(psOstrel->ppfUin, psOut->pfUinOut, M, N);
        GridFromHost(psOstrel->ppfUinOld, psOut->pfUinOut, M, N);
        GridFromHost(psOstrel->ppfUout, psOut->pfUoutOut, M, N);
        GridFromHost(psOstrel->ppfUoutOld, psOut->pfUoutOut, M, N);
    }
    if (!(c.fWeightShapeTerm > 0.0f || c.fWeightRegionTerm > 0.0f))
        return;

    // the pose centre is 0-based until the output step
    float *pfPose = psOut->pfPose;
    pfPose[0] = pfPose[0] - 1.0f;
    pfPose[1] = pfPose[1] - 1.0f;
    // fill value of the warps: the signed mean-shape value of largest magnitude, first on ties
    const float *pfMeanShape = psIn->pfMeanShape;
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

// The shape force of one iteration, and phi's steps after it when they go with it (psTail).
struct ShapeForceWork {
    const LoopSettings *psSettings;
    const LoopInputs *psIn;
    const OstrelState *psOstrel;
    const SideWork *psTail;
};

void RunShapeForce(void *pv)
{
    const ShapeForceWork &w = *static_cast<const ShapeForceWork *>(pv);
    const LoopSettings &c = *w.psSettings;
    AttractionValleyShapeTerm(c.N, c.M, w.psOstrel, w.psIn->pfShapeParameters, c.iQuiet);
    ShapeTerm(c.N, c.M, w.psOstrel, w.psIn->pfShapeParameters, c.iQuiet);
    if (w.psTail)
        w.psTail->pfnRun(w.psTail->pvContext);
}

// Phi's steps handed over and the contour centre after them (bShape), as the prior's work.
struct PhiWork {
    const LoopSettings *psSettings;
    OstrelState *ps;
    const SideWork *psSteps;
    bool bShape;
};

void RunPhiWork(void *pv)
{
    const PhiWork &w = *static_cast<const PhiWork *>(pv);
    const LoopSettings &c = *w.psSettings;
    OstrelState *ps = w.ps;
    w.psSteps->pfnRun(w.psSteps->pvContext);
    if (w.bShape)
        ContourCenter(c.N, c.M, ps, &ps->fXCenter, &ps->fYCenter, &ps->fLengthContour, c.iQuiet);
}

// Prior and pose update, preceded by the contour centre and followed by the shape force when
// bShape. The shape force reads psi, its derivatives, phi's differences and Dirac, nothing the
// pose update writes: when it prints nothing (quiet) and the region step has threads to spare,
// it runs beside the region's extensions, followed there by phi's tail (psTail, null: none;
// the caller runs it when it did not go there). Phi's steps (psSteps, null: none) come first: the
// prior does them with the centre, which reads only what they write.
void RunSequence(const LoopSettings &c, const LoopInputs &in, const LoopOutputs &out,
                 OstrelState *ps, bool bShape, const SideWork *psSteps,
                 const SideWork *psTail = nullptr)
{
    const int N = c.N, M = c.M;
    PhiWork sPhi = {&c, ps, psSteps, bShape};
    const SideWork sWork = {RunPhiWork, &sPhi};
    if (bShape && !psSteps)
        ContourCenter(N, M, ps, &ps->fXCenter, &ps->fYCenter, &ps->fLengthContour, c.iQuiet);
    ShapePriorWith(N, M, ps, in.piDims3, in.pfEigenModes, in.pfEigenValues, in.pfMeanShape,
                   c.K, out.pfCoefPca, c.iShearing, out.pfPose, in.pfShapeParameters,
                   in.pfRegionParameters, in.pfParameters, psSteps ? &sWork : nullptr);
    const bool bBeside = bShape && c.iQuiet != 0 && c.fWeightRegionTerm > 0.0f &&
                         iRegionStepLeavesThreads(N, M, ps, in.pfRegionParameters);
    ShapeForceWork sShapeForce = {&c, &in, ps, bBeside ? psTail : nullptr};
    const SideWork sSide = {RunShapeForce, &sShapeForce};
    RegionTerm(N, M, ps, in.pfEigenModes, in.pfEigenValues, c.K, out.pfCoefPca, c.iShearing,
               out.pfPose, in.pfShapeParameters, c.fTimeStep, in.pfRegionParameters, in.pfImage,
               in.pfParameters, bBeside ? &sSide : nullptr);
    if (bShape && !bBeside)
        RunShapeForce(&sShapeForce);
}

} // namespace

void ShapeRegionIteration(const LoopSettings *psSettings, const LoopInputs *psIn,
                          const LoopOutputs *psOut, OstrelState *psOstrel)
{
    ShapeRegionIterationAfter(psSettings, psIn, psOut, psOstrel, nullptr);
}

void ShapeRegionIterationAfter(const LoopSettings *psSettings, const LoopInputs *psIn,
                               const LoopOutputs *psOut, OstrelState *psOstrel,
                               const SideWork *psSteps, const SideWork *psTail)
{
    const ShapeRegionBranch sBranch =
        ShapeRegionBranchOf(psSettings->fWeightShapeTerm, psSettings->fWeightRegionTerm);
    // the steps go with the first sequence; without one they are done here
    if (psSteps && !sBranch.bShape && !sBranch.bRegion && !sBranch.bBoth)
        psSteps->pfnRun(psSteps->pvContext);
    if (sBranch.bShape) {
        RunSequence(*psSettings, *psIn, *psOut, psOstrel, true, psSteps);
        psSteps = nullptr;
    }
    if (sBranch.bRegion) {
        RunSequence(*psSettings, *psIn, *psOut, psOstrel, false, psSteps);
        psSteps = nullptr;
    }
    // phi's tail goes beside the region's extensions only where nothing of this iteration's
    // follows that sequence
    const bool bTail = sBranch.bBoth && !sBranch.bShape && !sBranch.bRegion;
    if (sBranch.bBoth)
        RunSequence(*psSettings, *psIn, *psOut, psOstrel, true, psSteps,
                    bTail ? psTail : nullptr);
}

void ShapeRegionOutput(const LoopSettings *psSettings, const LoopInputs *psIn,
                       const LoopOutputs *psOut, const OstrelState *psOstrel)
{
    const LoopSettings &c = *psSettings;
    const int M = c.M, N = c.N;
    if (c.fWeightShapeTerm > 0.0f || c.fWeightRegionTerm > 0.0f) {
        float *pfPose = psOut->pfPose;
        FinalShapePrior(N, M, psOstrel, psIn->piDims3, psOut->pfShapePriorOut, psIn->pfEigenModes,
                        psIn->pfEigenValues, psIn->pfMeanShape, c.K, psOut->pfCoefPca,
                        c.iShearing, pfPose, psIn->pfShapeParameters, psIn->pfParameters);
        pfPose[0] = pfPose[0] + 1.0f;
        pfPose[1] = pfPose[1] + 1.0f;
    }
    if (!(c.fWeightRegionTerm > 0.0f))
        return;
    GridToHost(psOut->pfUinOut, psOstrel->ppfUin, M, N);
    GridToHost(psOut->pfUoutOut, psOstrel->ppfUout, M, N);
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++)
            psOut->pfApproximationOut[y + static_cast<size_t>(x) * M] =
                psOstrel->ppfUin[x][y] * psOstrel->ppfHeavisideIn[x][y] +
                psOstrel->ppfUout[x][y] * psOstrel->ppfHeavisideOut[x][y];
}
