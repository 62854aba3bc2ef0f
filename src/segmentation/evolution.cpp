// The evolution loop: start-up, iterations, outputs, release.
#include "segmentation/evolution.h"

#include "seam/seam.h"
#include "kernel/march_workspace.h"
#include "kernel/sdf.h"
#include "region/region_force.h"
#include "segmentation/band_chunks.h"
#include "segmentation/boundary_term.h"
#include "segmentation/loop_settings.h"
#include "state/band_lists.h"
#include "state/ostrel_state.h"
#include "segmentation/shape_region_steps.h"
#include "segmentation/upwind.h"
#include "state/constants.h"
#include "state/smoothed_step.h"
#include "shape/shape_prior.h"
#include "bspline/bspline_group.h"
#include "parallel/parallel_for.h"
#include "state/branch.h"
#include "region/region_force.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kfBandFactor = 1.5f;   // the Dirac is refreshed where |phi| < 1.5 * epsilon
constexpr float kfReinitBand = 2.0f;   // band half-width of the reinitialisation
constexpr int kiSplineDegree = 3;      // cubic B-splines in every warp

// Smoothed Dirac (1 + cos(pi phi / epsilon)) / (2 epsilon) where |phi| <= epsilon, 0 where
// epsilon < |phi| < 1.5 epsilon; points farther out keep their last value.
inline void RefreshPoint(float *pfDirac, double dPhi, double dEpsilon)
{
    *pfDirac = fSmoothedDirac(dPhi, dEpsilon);
}

// The refresh at every point, and with band lists the lists it leaves, in the same pass.
void DiracRefreshWhole(const LoopSettings &c, const OstrelState &s, double dBand)
{
    const double dEpsilon = s.fEpsilon;
    BandLists *psB = s.psBands;
    if (!psB) {
        for (int x = 0; x < c.N; x++) {
            const float *pfPhi = s.ppfPhi[x];
            float *pfDirac = s.ppfDirac[x];
            for (int y = 0; y < c.M; y++) {
                const double dPhi = pfPhi[y];
                if (std::fabs(dPhi) < dBand)
                    RefreshPoint(pfDirac + y, dPhi, dEpsilon);
            }
        }
        return;
    }
    int *piRefresh = psB->sRefresh.piPoints, *piDirac = psB->sDirac.piPoints;
    int iRefresh = 0, iDirac = 0;
    for (int x = 0; x < c.N; x++) {
        const float *pfPhi = s.ppfPhi[x];
        float *pfDirac = s.ppfDirac[x];
        const int iColumn = x * c.M;
        for (int y = 0; y < c.M; y++) {
            const double dPhi = pfPhi[y];
            if (std::fabs(dPhi) < dBand) {
                RefreshPoint(pfDirac + y, dPhi, dEpsilon);
                piRefresh[iRefresh++] = iColumn + y;
            }
            if (pfDirac[y] > kfDiracBand)
                piDirac[iDirac++] = iColumn + y;
        }
    }
    psB->sRefresh.iCount = iRefresh;
    psB->sDirac.iCount = iDirac;
    psB->bScanWhole = false;
    psB->bScanMoved = false;
}

// The refresh of the candidates of the flat range [p0, p1): the points there of the three
// ascending lists A, B and C, from the positions iA, iB and iC on, merged as they are read. The
// new refresh and Dirac lists are written from piRefresh and piDirac on; their lengths are
// returned in *piRefreshCount and *piDiracCount (each at most p1 - p0).
void RefreshRange(const OstrelState &s, int M, double dBand, const int *piA, int nA, int iA,
                  const int *piB, int nB, int iB, const int *piC, int nC, int iC, int p0, int p1,
                  int *piRefresh, int *piDirac, int *piRefreshCount, int *piDiracCount)
{
    const double dEpsilon = s.fEpsilon;
    const int kiPast = 2147483647; // beyond every flat index
    int iRefresh = 0, iDirac = 0;
    int x = p0 / M, iColumn = x * M, iNext = iColumn + M;
    for (;;) {
        const int a = iA < nA ? piA[iA] : kiPast;
        const int b = iB < nB ? piB[iB] : kiPast;
        const int d = iC < nC ? piC[iC] : kiPast;
        const int ab = a < b ? a : b;
        const int p = ab < d ? ab : d;
        if (p >= p1)
            break;
        iA += a == p;
        iB += b == p;
        iC += d == p;
        while (p >= iNext) {
            x++;
            iColumn = iNext;
            iNext += M;
        }
        const int y = p - iColumn;
        float *pfDirac = s.ppfDirac[x] + y;
        const double dPhi = s.ppfPhi[x][y];
        if (std::fabs(dPhi) < dBand) {
            RefreshPoint(pfDirac, dPhi, dEpsilon);
            piRefresh[iRefresh++] = p;
        }
        if (*pfDirac > kfDiracBand)
            piDirac[iDirac++] = p;
    }
    *piRefreshCount = iRefresh;
    *piDiracCount = iDirac;
}

// Most parts the refresh's candidates are cut into.
constexpr int kiRefreshParts = 64;

// The refresh. Since the last one phi has moved only at the points of the Dirac band (the
// update), unless it was re-distanced: then every point is visited. Otherwise a point with
// |phi| < 1.5 epsilon now either had it at the last refresh or was updated, so the refresh band
// and the Dirac band of the last refresh hold every point the refresh changes; every other point
// keeps its Dirac, and with it its place in or out of the Dirac band.
void DiracRefresh(const LoopSettings &c, const OstrelState &s)
{
    const double dEpsilon = s.fEpsilon;
    const double dBand = kfBandFactor * dEpsilon;
    BandLists *psB = s.psBands;
    if (!psB || psB->bScanWhole) {
        DiracRefreshWhole(c, s, dBand);
        return;
    }
    // the candidates are the union of sRefresh, sDirac and (after a re-distancing) sMoved,
    // visited ascending by a merge of the three as they are read; the new lists go to two spare
    // lists, which then trade their memory with the old ones
    const int *piA = psB->sRefresh.piPoints, *piB = psB->sDirac.piPoints;
    const int *piC = psB->sMoved.piPoints;
    const int nA = psB->sRefresh.iCount, nB = psB->sDirac.iCount;
    const int nC = psB->bScanMoved ? psB->sMoved.iCount : 0;
    psB->bScanMoved = false;
    int *piRefresh = psB->piScratch, *piDirac = psB->piAlso;
    const int M = c.M, iPoints = M * c.N;
    int iRefresh = 0, iDirac = 0;
    // Parts of the flat index range, cut at points of sRefresh, refreshed by as many threads:
    // each writes its lists from its first flat index on (a part of the range [p0, p1) has at
    // most p1 - p0 points, so the parts' lists do not overlap), and they are then moved together
    // in the order of the parts. Each point is refreshed as in one merge of the whole.
    const ptrdiff_t iGrain = BandChunkGrain();
    int nParts = parallel_threads() > 1 ? static_cast<int>(nA / iGrain) : 1;
    nParts = nParts < kiRefreshParts ? nParts : kiRefreshParts;
    if (nParts <= 1) {
        RefreshRange(s, M, dBand, piA, nA, 0, piB, nB, 0, piC, nC, 0, 0, iPoints, piRefresh,
                     piDirac, &iRefresh, &iDirac);
    } else {
        int aiRefresh[kiRefreshParts], aiDirac[kiRefreshParts], aiFirst[kiRefreshParts + 1];
        aiFirst[0] = 0;
        for (int k = 1; k < nParts; k++)
            aiFirst[k] = piA[static_cast<size_t>(nA) * k / nParts];
        aiFirst[nParts] = iPoints;
        parallel_for_chunks(nParts, 1, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
            for (ptrdiff_t k = iBegin; k < iEnd; k++) {
                const int p0 = aiFirst[k], p1 = aiFirst[k + 1];
                const int iA = static_cast<int>(std::lower_bound(piA, piA + nA, p0) - piA);
                const int iB = static_cast<int>(std::lower_bound(piB, piB + nB, p0) - piB);
                const int iC = static_cast<int>(std::lower_bound(piC, piC + nC, p0) - piC);
                RefreshRange(s, M, dBand, piA, nA, iA, piB, nB, iB, piC, nC, iC, p0, p1,
                             piRefresh + p0, piDirac + p0, aiRefresh + k, aiDirac + k);
            }
        });
        for (int k = 0; k < nParts; k++) {
            const int p0 = aiFirst[k];
            std::memmove(piRefresh + iRefresh, piRefresh + p0, aiRefresh[k] * sizeof(int));
            std::memmove(piDirac + iDirac, piDirac + p0, aiDirac[k] * sizeof(int));
            iRefresh += aiRefresh[k];
            iDirac += aiDirac[k];
        }
    }
    psB->piScratch = psB->sRefresh.piPoints;
    psB->piAlso = psB->sDirac.piPoints;
    psB->sRefresh = {piRefresh, iRefresh};
    psB->sDirac = {piDirac, iDirac};
}

// phi += fTimeStep * (wB * boundary term + wS * shape term) where the Dirac exceeds 0.0001.
void UpdateInBand(const LoopSettings &c, const OstrelState &s)
{
    const float wB = c.fWeightBoundaryTerm, wS = c.fWeightShapeTerm, fTimeStep = c.fTimeStep;
    const BandList *psList = s.psBands ? &s.psBands->sDirac : nullptr;
    FloatGrid ppfPhi = s.ppfPhi, ppfTB = s.ppfBoundaryTerm, ppfTS = s.ppfShapeTerm;
    ForEachBandPoint(psList, s.ppfDirac, c.N, c.M, false, [&](int x, int y) {
        ppfPhi[x][y] = ppfPhi[x][y] + fTimeStep * (wB * ppfTB[x][y] + wS * ppfTS[x][y]);
    });
}

// Phi's steps of an iteration before the shape and region steps: the Dirac refresh, then the
// boundary force or, for the shape force alone, the upwind gradient.
struct PhiStepsCall {
    const LoopSettings *psSettings;
    OstrelState *ps;
    const float *pfEdge, *pfBoundaryWeights;
};

void RunPhiSteps(void *pv)
{
    const PhiStepsCall &w = *static_cast<const PhiStepsCall *>(pv);
    const LoopSettings &c = *w.psSettings;
    DiracRefresh(c, *w.ps);
    if (c.fWeightBoundaryTerm > 0.0f)
        BoundaryForce(c.N, c.M, w.ps, w.pfEdge, w.pfBoundaryWeights, c.iQuiet);
    else if (c.fWeightShapeTerm > 0.0f)
        UpwindGradient(c.N, c.M, w.ps);
}

// Whether phi's steps are handed to the shape prior, which does them beside the conversions of
// psi and its derivatives: they print nothing (quiet), and those conversions run side by side
// (branch SR alone with band lists, more than one thread, the warp planes and scratch held, a
// grid small enough for each conversion to run on one thread). Nothing the prior reads before
// them is written by them (phi's Dirac band, which it reads later, it lists after them); on every
// other path they run first, as they are.
bool bPhiStepsBeside(const LoopSettings &c, const OstrelState &s)
{
    const ShapeRegionBranch sBranch =
        ShapeRegionBranchOf(c.fWeightShapeTerm, c.fWeightRegionTerm);
    const ptrdiff_t iPoints = static_cast<ptrdiff_t>(c.M) * c.N;
    return c.iQuiet != 0 && parallel_threads() > 1 && s.psBands && s.pfWarpPlanes &&
           s.pfWarpScratch && sBranch.bBoth && !sBranch.bShape && !sBranch.bRegion &&
           iPoints < kParallelCheapFactor * parallel_min_points();
}

// Phi's steps of an iteration after the shape and region steps: the update in the band, and in
// the iterations of the re-distancing period the re-distancing of phi on psBlock (null: on
// per-call memory) with the lists' record of what it moved. iMarched is set to 0 when the
// re-distancing failed (the caller prints its line and ends the call), else 1; bDone when the
// steps ran.
struct PhiTailCall {
    const LoopSettings *psSettings;
    OstrelState *ps;
    const int *piDims;
    MarchWorkspace *psBlock;
    int iIteration;
    int iMarched;
    bool bDone;
};

// Whether the re-distancing is due after iteration i.
inline bool bRedistances(const LoopSettings &c, int i)
{
    return c.iReinitPeriod >= 1 && i % c.iReinitPeriod == 0;
}

void RunPhiTail(void *pv)
{
    PhiTailCall &w = *static_cast<PhiTailCall *>(pv);
    const LoopSettings &c = *w.psSettings;
    OstrelState &s = *w.ps;
    const int i = w.iIteration;
    w.bDone = true;
    w.iMarched = 1;
    UpdateInBand(c, s);
    // the re-distancing looks for its seeds only near the points phi moved at since the last
    // one (and those that one wrote), when the lists marked them
    if (s.psBands)
        BandListsMarkDirac(s.psBands);
    const uint32_t *puMoved = s.psBands && s.psBands->bChanged ? s.psBands->puChanged : nullptr;
    if (bRedistances(c, i) &&
        !iFM2D_SDF(s.ppfPhi, w.piDims, kfReinitBand, w.psBlock, puMoved)) {
        w.iMarched = 0;
        return;
    }
    // a re-distancing moves phi at the points its march wrote and on the border ring: the
    // next refresh visits those too, or every point when the march kept no list
    if (bRedistances(c, i) && s.psBands) {
        const MarchWorkspace *psWork = psMarchWorkspaceFor(w.psBlock, c.M, c.N);
        if (psWork && !s.psBands->bScanWhole)
            BandListsMovedFrom(s.psBands, psWork->piTouched, psWork->nWritten);
        else {
            s.psBands->bScanWhole = true;
            s.psBands->bChanged = false;
        }
    }
}

// Whether phi's tail may be handed to the shape and region steps of an iteration, to run beside
// the region's extensions after the shape force (which happens in quiet calls of branch SR alone
// whose extensions run side by side with threads to spare): with band lists, and, when it
// re-distances, with a march block of its own, as the extensions march on the run's.
bool bPhiTailBeside(const LoopSettings &c, const OstrelState &s, const MarchWorkspace *psPhiMarch,
                    int i)
{
    const ShapeRegionBranch sBranch =
        ShapeRegionBranchOf(c.fWeightShapeTerm, c.fWeightRegionTerm);
    return c.iQuiet != 0 && s.psBands && sBranch.bBoth && !sBranch.bShape && !sBranch.bRegion &&
           (!bRedistances(c, i) || psPhiMarch);
}

// The run state and the warp and march memory and band lists beside it.
void ReleaseRun(OstrelState *ps, const LoopInputs &in)
{
    if (ps->psMarchWorkspace)
        MarchWorkspaceRelease(ps->psMarchWorkspace);
    ps->psMarchWorkspace = nullptr;
    if (ps->psExtensionBlocks)
        ExtensionBlocksRelease(ps->psExtensionBlocks);
    ps->psExtensionBlocks = nullptr;
    if (ps->psBands)
        BandListsRelease(ps->psBands);
    ps->psBands = nullptr;
    if (ps->psPhiMarchWorkspace)
        MarchWorkspaceRelease(ps->psPhiMarchWorkspace);
    ps->psPhiMarchWorkspace = nullptr;
    ZeroFree(ps->pfWarpScratch);
    ZeroFree(ps->pfModeCoefficients);
    ZeroFree(ps->pfWarpPlanes);
    ps->pfWarpScratch = ps->pfModeCoefficients = ps->pfWarpPlanes = nullptr;
    OstrelMemoryFree(ps, in.piDims, in.piDims3, in.pfBoundaryWeights, in.pfShapeParameters,
                     in.pfRegionParameters);
}

void ZeroHost(float *pf, int M, int N)
{
    std::memset(pf, 0, static_cast<size_t>(M) * static_cast<size_t>(N) * sizeof(float));
}

} // namespace

int iLevelSetEvolution(const int *piDims, const int *piDims3, const float *pfParameters,
                       const float *pfPhiInit, float *pfPhiOut, const float *pfImage,
                       const float *pfBoundaryWeights, const float *pfEdge,
                       const float *pfShapeParameters, float *pfShapePriorOut, float *pfPose,
                       float *pfCoefPca, const float *pfEigenModes, const float *pfEigenValues,
                       const float *pfMeanShape, const float *pfRegionParameters,
                       float *pfApproximationOut, float *pfUinOut, float *pfUoutOut,
                       float *pfUnused)
{
    return iLevelSetEvolutionObserved(
        piDims, piDims3, pfParameters, pfPhiInit, pfPhiOut, pfImage, pfBoundaryWeights, pfEdge,
        pfShapeParameters, pfShapePriorOut, pfPose, pfCoefPca, pfEigenModes, pfEigenValues,
        pfMeanShape, pfRegionParameters, pfApproximationOut, pfUinOut, pfUoutOut, pfUnused,
        nullptr, nullptr, nullptr);
}

int iLevelSetEvolutionObserved(const int *piDims, const int *piDims3, const float *pfParameters,
                               const float *pfPhiInit, float *pfPhiOut, const float *pfImage,
                               const float *pfBoundaryWeights, const float *pfEdge,
                               const float *pfShapeParameters, float *pfShapePriorOut,
                               float *pfPose, float *pfCoefPca, const float *pfEigenModes,
                               const float *pfEigenValues, const float *pfMeanShape,
                               const float *pfRegionParameters, float *pfApproximationOut,
                               float *pfUinOut, float *pfUoutOut, float *pfUnused,
                               IterationHook pfnHook, void *pvHookContext, int *piDone)
{
    (void)pfUnused;
    const LoopInputs in = {piDims,      piDims3,           pfParameters, pfPhiInit,
                           pfImage,     pfBoundaryWeights, pfEdge,       pfShapeParameters,
                           pfEigenModes, pfEigenValues,    pfMeanShape,  pfRegionParameters};
    const LoopOutputs out = {pfPhiOut,           pfShapePriorOut, pfPose,   pfCoefPca,
                             pfApproximationOut, pfUinOut,        pfUoutOut};
    const LoopSettings c = LoopSettingsOf(&in);
    const float wB = c.fWeightBoundaryTerm, wS = c.fWeightShapeTerm, wR = c.fWeightRegionTerm;

    // start-up: run state, scalars, shape and region preparation, phi
    OstrelState sOstrel;
    if (!iOstrelMemoryAllocation(&sOstrel, piDims, piDims3, pfBoundaryWeights, pfShapeParameters,
                                 pfRegionParameters)) {
        HostPrintf("Memory allocation failure for the structure sOstrel\n");
        return 0;
    }
    // the shared warp pass of the shape prior runs faster through this scratch; without it
    // (memory short) it gives the same values more slowly, so a failure here is not one
    sOstrel.pfWarpScratch =
        (wS > 0.0f || wR > 0.0f)
            ? static_cast<float *>(ZeroAlloc(WarpGroupScratchFloats(c.M, c.N), sizeof(float)))
            : nullptr;
    // likewise the modes' spline coefficients, the same in every iteration, made once
    sOstrel.pfModeCoefficients = (wS > 0.0f || wR > 0.0f)
                                     ? pfShapeModeCoefficients(c.N, c.M, pfEigenModes, c.K)
                                     : nullptr;
    // and the planes the prior's warps convert psi and its derivatives in, each iteration anew
    sOstrel.pfWarpPlanes = c.iNbIterations > 0 && (wS > 0.0f || wR > 0.0f)
                               ? pfShapePriorWarpPlanes(c.N, c.M)
                               : nullptr;
    // the re-distancings of phi and of the enlarging prior and the four extensions of each region
    // recomputation march on one block, obtained here and left clean by each; without it each
    // obtains its own memory per call, with the same values
    MarchWorkspace sMarchWorkspace;
    const bool bMarches = c.iNbIterations > 0 && (c.iReinitPeriod >= 1 || wS > 0.0f || wR > 0.0f);
    sOstrel.psMarchWorkspace =
        bMarches && iMarchWorkspaceObtain(&sMarchWorkspace, c.M, c.N) ? &sMarchWorkspace : nullptr;
    // with more threads the extensions run side by side, each group on a block of its own besides
    // that one; without them (one thread, memory short) one after another, with the same values
    ExtensionBlocks sExtensionBlocks;
    sOstrel.psExtensionBlocks = sOstrel.psMarchWorkspace && wR > 0.0f && c.M >= 3 && c.N >= 3 &&
                                        iExtensionBlocksObtain(&sExtensionBlocks, c.M, c.N)
                                    ? &sExtensionBlocks
                                    : nullptr;
    // the band passes visit lists kept from iteration to iteration; without their memory they
    // test every point, with the same values
    BandLists sBands;
    sOstrel.psBands =
        c.iNbIterations > 0 && iBandListsObtain(&sBands, c.M, c.N) ? &sBands : nullptr;
    // in quiet calls whose extensions run side by side with threads to spare, phi's update and
    // re-distancing run beside them (branch SR alone), the re-distancing on a block of its own;
    // without it after them, as they are
    MarchWorkspace sPhiMarch;
    const ShapeRegionBranch sBranch = ShapeRegionBranchOf(wS, wR);
    sOstrel.psPhiMarchWorkspace =
        c.iQuiet != 0 && c.iReinitPeriod >= 1 && sOstrel.psBands && sOstrel.psExtensionBlocks &&
                sBranch.bBoth && !sBranch.bShape && !sBranch.bRegion &&
                iExtensionsLeaveThreads(c.N, c.M, &sOstrel) &&
                iMarchWorkspaceObtain(&sPhiMarch, c.M, c.N)
            ? &sPhiMarch
            : nullptr;
    sOstrel.fEpsilon = kfEpsilon;
    sOstrel.iSplineDegree = kiSplineDegree;
    sOstrel.fHeavisideZero = fSmoothedHeaviside(0.0, kfEpsilon);
    sOstrel.fXCenter = sOstrel.fYCenter = sOstrel.fLengthContour = sOstrel.fMaxMeanShape = 0.0f;
    sOstrel.iIteration = 0;
    ShapeRegionStartUp(&c, &in, &out, &sOstrel);
    GridFromHost(sOstrel.ppfPhi, pfPhiInit, c.M, c.N);

    PhiStepsCall sPhiCall = {&c, &sOstrel, pfEdge, pfBoundaryWeights};
    const SideWork sPhiSteps = {RunPhiSteps, &sPhiCall};
    const bool bPhiBeside = c.iNbIterations > 0 && bPhiStepsBeside(c, sOstrel);
    int iDone = 0;
    for (int i = 0; i < c.iNbIterations; i++) {
        sOstrel.iIteration = i;
        if (!bPhiBeside)
            RunPhiSteps(&sPhiCall);
        // psi's Heaviside is read at every point where Uin and Uout are recomputed and after the
        // last iteration (also the last an observer may end the run at)
        if (sOstrel.psBands)
            sOstrel.psBands->bPsiWhole = pfnHook || i == c.iNbIterations - 1 ||
                                         iRecomputesUinUout(c.N, c.M, pfRegionParameters, i);
        // phi's tail: beside the region's extensions on the block of its own when it goes there,
        // else here on the run's
        PhiTailCall sTail = {&c, &sOstrel, piDims, sOstrel.psPhiMarchWorkspace, i, 1, false};
        const SideWork sTailSteps = {RunPhiTail, &sTail};
        const bool bTail = bPhiTailBeside(c, sOstrel, sOstrel.psPhiMarchWorkspace, i);
        ShapeRegionIterationAfter(&c, &in, &out, &sOstrel, bPhiBeside ? &sPhiSteps : nullptr,
                                  bTail ? &sTailSteps : nullptr);
        if (!sTail.bDone) {
            sTail.psBlock = sOstrel.psMarchWorkspace;
            RunPhiTail(&sTail);
        }
        if (!sTail.iMarched) {
            HostPrintf("\n\nError in iFM2D_SDF: return an array with null elements\n");
            ZeroHost(pfPhiOut, c.M, c.N);
            // released here as well, so a failing call leaks nothing
            ReleaseRun(&sOstrel, in);
            return 0;
        }
        iDone = i + 1;
        if (pfnHook && pfnHook(pvHookContext, iDone, sOstrel.ppfPhi, pfPose, pfCoefPca))
            break;
    }
    if (piDone)
        *piDone = iDone;

    // outputs and release
    if (wB > 0.0f || wS > 0.0f)
        GridToHost(pfPhiOut, sOstrel.ppfPhi, c.M, c.N);
    ShapeRegionOutput(&c, &in, &out, &sOstrel);
    ReleaseRun(&sOstrel, in);
    return 1;
}
