// Run state of one segmentation call: obtaining and releasing exactly the grids of the enabled
// terms.
#include "segmentation/ostrel_state.h"

#include "host/seam.h"

#include <initializer_list>

namespace {

// The weights that decide which grids exist.
struct Weights {
    // Each flag uses a strict comparison, so a weight of zero, a negative weight and a NaN all
    // switch the term off.
    bool bBoundary; // wB > 0
    bool bShape;    // wS > 0
    bool bRegion;   // wR > 0
};

// Only element 0 of each parameter array is read. Allocation and release both derive their flags
// here, so the arrays must give the same signs in both calls; a weight that dropped to 0 in
// between would make the release skip its grids.
Weights WeightsOf(const float *pfBoundaryWeights, const float *pfShapeParameters,
                  const float *pfRegionParameters)
{
    return Weights{pfBoundaryWeights[0] > 0.0f, pfShapeParameters[0] > 0.0f,
                   pfRegionParameters[0] > 0.0f};
}

// Every array field starts null, so a release after a partial allocation frees only what exists.
void ClearArrays(OstrelState *ps)
{
    // The table holds addresses of the fields, so the loop below nulls the fields themselves. A
    // grid added to a group in iObtainGroups must be listed here too, or a release after an early
    // failure would read an unset pointer.
    FloatGrid *apGrids[] = {
        &ps->ppfPhi, &ps->ppfDirac, &ps->ppfDxPlus, &ps->ppfDxMinus, &ps->ppfDyPlus,
        &ps->ppfDyMinus, &ps->ppfGradNorm, &ps->ppfCurvatureTerm, &ps->ppfAttractionValleyTerm,
        &ps->ppfBoundaryTerm, &ps->ppfAttractionValleyShapeTerm, &ps->ppfShapeTerm,
        &ps->ppfShapePrior, &ps->ppfShapePriorDx, &ps->ppfShapePriorDy, &ps->ppfDiracShapePrior,
        &ps->ppfHeavisideIn, &ps->ppfHeavisideOut, &ps->ppfUin, &ps->ppfUout, &ps->ppfUinOld,
        &ps->ppfUoutOld, &ps->ppfRegionTerm, &ps->ppfG2Uin, &ps->ppfG2Uout};
    for (FloatGrid *pp : apGrids)
        *pp = nullptr;
    ps->pppfEigenModes = nullptr;
    ps->pfSumPca = ps->pfMaxSumPca = ps->pfSpatialTransform = nullptr;
    ps->pfSumPcaShape = ps->pfSumPcaRegion = nullptr;
    // These two and the march workspace are only cleared here: iObtainGroups obtains none of them
    // and OstrelMemoryFree releases none.
    ps->pfWarpScratch = ps->pfModeCoefficients = nullptr;
    ps->psMarchWorkspace = nullptr;
}

// The groups of the allocation, in their fixed order; each stops at its first failure.
int iObtainGroups(OstrelState *ps, int M, int N, int K, Weights w)
{
    // Grids are indexed [x][y], so the first extent is N and the second M: piDims of {200, 300}
    // gives 300 lines of 200 floats.
    auto grid = [N, M](FloatGrid *pp) { return iMemoryAllocation2D(pp, N, M); };
    auto block = [](float **pp, int iCount) { return iMemoryAllocation1D(pp, iCount); };

    // These four are needed whatever the weights. The && chain stops at the first failure, leaving
    // the later fields null.
    if (!(grid(&ps->ppfPhi) && grid(&ps->ppfDirac) && grid(&ps->ppfBoundaryTerm) &&
          grid(&ps->ppfShapeTerm)))
        return 0;
    // The shape force reads the four differences as well, so wS > 0 needs them even when wB is 0.
    if ((w.bBoundary || w.bShape) &&
        !(grid(&ps->ppfDxPlus) && grid(&ps->ppfDxMinus) && grid(&ps->ppfDyPlus) &&
          grid(&ps->ppfDyMinus) && grid(&ps->ppfGradNorm)))
        return 0;
    if (w.bBoundary && !(grid(&ps->ppfCurvatureTerm) && grid(&ps->ppfAttractionValleyTerm)))
        return 0;
    if (w.bShape && !(grid(&ps->ppfAttractionValleyShapeTerm) && block(&ps->pfSumPcaShape, K)))
        return 0;
    // Shared by both terms, because the region sequence also computes the shape prior when wS is
    // 0. With only wR > 0 the call obtains 4 + 3 + 10 = 17 plain grids, the mode volume and 4
    // blocks.
    if ((w.bShape || w.bRegion) &&
        !(grid(&ps->ppfShapePrior) && grid(&ps->ppfShapePriorDx) && grid(&ps->ppfShapePriorDy) &&
          iMemoryAllocation3D(&ps->pppfEigenModes, K, N, M) && block(&ps->pfSumPca, K) &&
          block(&ps->pfMaxSumPca, K) && block(&ps->pfSpatialTransform, 7)))
        return 0;
    if (w.bRegion &&
        !(grid(&ps->ppfDiracShapePrior) && grid(&ps->ppfHeavisideIn) &&
          grid(&ps->ppfHeavisideOut) && grid(&ps->ppfUin) && grid(&ps->ppfUout) &&
          grid(&ps->ppfUinOld) && grid(&ps->ppfUoutOld) && grid(&ps->ppfRegionTerm) &&
          block(&ps->pfSumPcaRegion, K) && grid(&ps->ppfG2Uin) && grid(&ps->ppfG2Uout)))
        return 0;
    return 1;
}

} // namespace

int iOstrelMemoryAllocation(OstrelState *psOstrel, const int *piDims, const int *piDims3,
                            const float *pfBoundaryWeights, const float *pfShapeParameters,
                            const float *pfRegionParameters)
{
    // Must precede any allocation, since the failure path releases through these fields. It also
    // drops whatever pointers the state held, so a state still owning grids has to be released
    // first.
    ClearArrays(psOstrel);
    Weights w = WeightsOf(pfBoundaryWeights, pfShapeParameters, pfRegionParameters);
    if (iObtainGroups(psOstrel, piDims[0], piDims[1], piDims3[2], w))
        return 1;
    HostPrintf("Memory allocation failure\n");
    // what was obtained is released here, so a failing call leaks nothing
    OstrelMemoryFree(psOstrel, piDims, piDims3, pfBoundaryWeights, pfShapeParameters,
                     pfRegionParameters);
    return 0;
}

// Mirrors the conditions of iObtainGroups group by group; a field moved to another group there
// must move here as well. The dimensions must be those of the allocation.
void OstrelMemoryFree(OstrelState *psOstrel, const int *piDims, const int *piDims3,
                      const float *pfBoundaryWeights, const float *pfShapeParameters,
                      const float *pfRegionParameters)
{
    OstrelState *ps = psOstrel;
    // Releasing a grid takes only the count of its first index, so M is not needed.
    const int N = piDims[1];
    const int K = piDims3[2];
    Weights w = WeightsOf(pfBoundaryWeights, pfShapeParameters, pfRegionParameters);
    // every release ignores a null field, which covers a partly obtained state

    for (FloatGrid *pp : {&ps->ppfPhi, &ps->ppfDirac, &ps->ppfBoundaryTerm, &ps->ppfShapeTerm})
        MemoryFree2D(pp, N);
    if (w.bBoundary || w.bShape)
        for (FloatGrid *pp : {&ps->ppfDxPlus, &ps->ppfDxMinus, &ps->ppfDyPlus, &ps->ppfDyMinus,
                              &ps->ppfGradNorm})
            MemoryFree2D(pp, N);
    if (w.bBoundary)
        for (FloatGrid *pp : {&ps->ppfCurvatureTerm, &ps->ppfAttractionValleyTerm})
            MemoryFree2D(pp, N);
    if (w.bShape) {
        MemoryFree2D(&ps->ppfAttractionValleyShapeTerm, N);
        MemoryFree1D(&ps->pfSumPcaShape);
    }
    if (w.bShape || w.bRegion) {
        for (FloatGrid *pp : {&ps->ppfShapePrior, &ps->ppfShapePriorDx, &ps->ppfShapePriorDy})
            MemoryFree2D(pp, N);
        // The volume was obtained as K x N x M, hence the two leading extents in that order.
        MemoryFree3D(&ps->pppfEigenModes, K, N);
        for (float **pp : {&ps->pfSumPca, &ps->pfMaxSumPca, &ps->pfSpatialTransform})
            MemoryFree1D(pp);
    }
    if (w.bRegion) {
        for (FloatGrid *pp : {&ps->ppfDiracShapePrior, &ps->ppfHeavisideIn, &ps->ppfHeavisideOut,
                              &ps->ppfUin, &ps->ppfUout, &ps->ppfUinOld, &ps->ppfUoutOld,
                              &ps->ppfRegionTerm})
            MemoryFree2D(pp, N);
        MemoryFree1D(&ps->pfSumPcaRegion);
        for (FloatGrid *pp : {&ps->ppfG2Uin, &ps->ppfG2Uout})
            MemoryFree2D(pp, N);
    }
}
