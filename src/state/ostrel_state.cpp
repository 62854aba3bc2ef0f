// Run state of one segmentation call: obtaining and releasing exactly the grids of the enabled
// terms, all driven by one table of its arrays.
#include "state/ostrel_state.h"

#include "seam/seam.h"

namespace {

// When an array exists: by the weights wB, wS, wR of the call (each "> 0").
enum StateWhen { WHEN_ALWAYS, WHEN_B_OR_S, WHEN_B, WHEN_S, WHEN_S_OR_R, WHEN_R };

// One array of the run state: a grid (N lines of M floats), the K warped modes, or a block of
// iFloats floats (0: K floats). Exactly one of the three fields names it.
struct StateArray {
    StateWhen eWhen;
    FloatGrid OstrelState::*pGrid;
    FloatGrid3 OstrelState::*pModes;
    float *OstrelState::*pBlock;
    int iFloats;
};

constexpr StateArray Grid(StateWhen e, FloatGrid OstrelState::*p)
{
    return {e, p, nullptr, nullptr, 0};
}
constexpr StateArray Modes(StateWhen e, FloatGrid3 OstrelState::*p)
{
    return {e, nullptr, p, nullptr, 0};
}
constexpr StateArray Block(StateWhen e, float *OstrelState::*p, int iFloats)
{
    return {e, nullptr, nullptr, p, iFloats};
}

// Every array of the run state, in the order they are obtained and released, by group.
using S = OstrelState;
constexpr StateArray kasArrays[] = {
    // 1. always
    Grid(WHEN_ALWAYS, &S::ppfPhi), Grid(WHEN_ALWAYS, &S::ppfDirac),
    Grid(WHEN_ALWAYS, &S::ppfBoundaryTerm), Grid(WHEN_ALWAYS, &S::ppfShapeTerm),
    // 2. the differences of phi
    Grid(WHEN_B_OR_S, &S::ppfDxPlus), Grid(WHEN_B_OR_S, &S::ppfDxMinus),
    Grid(WHEN_B_OR_S, &S::ppfDyPlus), Grid(WHEN_B_OR_S, &S::ppfDyMinus),
    Grid(WHEN_B_OR_S, &S::ppfGradNorm),
    // 3. the boundary term
    Grid(WHEN_B, &S::ppfCurvatureTerm), Grid(WHEN_B, &S::ppfAttractionValleyTerm),
    // 4. the shape term
    Grid(WHEN_S, &S::ppfAttractionValleyShapeTerm), Block(WHEN_S, &S::pfSumPcaShape, 0),
    // 5. the shape prior and the pose
    Grid(WHEN_S_OR_R, &S::ppfShapePrior), Grid(WHEN_S_OR_R, &S::ppfShapePriorDx),
    Grid(WHEN_S_OR_R, &S::ppfShapePriorDy), Modes(WHEN_S_OR_R, &S::pppfEigenModes),
    Block(WHEN_S_OR_R, &S::pfSumPca, 0), Block(WHEN_S_OR_R, &S::pfMaxSumPca, 0),
    Block(WHEN_S_OR_R, &S::pfSpatialTransform, 7),
    // 6. the region term
    Grid(WHEN_R, &S::ppfDiracShapePrior), Grid(WHEN_R, &S::ppfHeavisideIn),
    Grid(WHEN_R, &S::ppfHeavisideOut), Grid(WHEN_R, &S::ppfUin), Grid(WHEN_R, &S::ppfUout),
    Grid(WHEN_R, &S::ppfUinOld), Grid(WHEN_R, &S::ppfUoutOld), Grid(WHEN_R, &S::ppfRegionTerm),
    Block(WHEN_R, &S::pfSumPcaRegion, 0), Grid(WHEN_R, &S::ppfG2Uin), Grid(WHEN_R, &S::ppfG2Uout),
};

// The call's shape: M, N, K and the three weight tests.
struct Call {
    int M, N, K;
    bool bBoundary, bShape, bRegion; // wB > 0, wS > 0, wR > 0
};

Call CallOf(const int *piDims, const int *piDims3, const float *pfBoundaryWeights,
            const float *pfShapeParameters, const float *pfRegionParameters)
{
    return Call{piDims[0],
                piDims[1],
                piDims3[2],
                pfBoundaryWeights[0] > 0.0f,
                pfShapeParameters[0] > 0.0f,
                pfRegionParameters[0] > 0.0f};
}

bool bExists(const StateArray &a, const Call &c)
{
    switch (a.eWhen) {
    case WHEN_ALWAYS:
        return true;
    case WHEN_B_OR_S:
        return c.bBoundary || c.bShape;
    case WHEN_B:
        return c.bBoundary;
    case WHEN_S:
        return c.bShape;
    case WHEN_S_OR_R:
        return c.bShape || c.bRegion;
    case WHEN_R:
        return c.bRegion;
    }
    return false;
}

int iObtain(OstrelState *ps, const StateArray &a, const Call &c)
{
    if (a.pGrid)
        return iMemoryAllocation2D(&(ps->*a.pGrid), c.N, c.M);
    if (a.pModes)
        return iMemoryAllocation3D(&(ps->*a.pModes), c.K, c.N, c.M);
    return iMemoryAllocation1D(&(ps->*a.pBlock), a.iFloats ? a.iFloats : c.K);
}

// every release ignores a null field, which covers a partly obtained state
void Release(OstrelState *ps, const StateArray &a, const Call &c)
{
    if (a.pGrid)
        MemoryFree2D(&(ps->*a.pGrid), c.N);
    else if (a.pModes)
        MemoryFree3D(&(ps->*a.pModes), c.K, c.N);
    else
        MemoryFree1D(&(ps->*a.pBlock));
}

// Every array field starts null, so a release after a partial allocation frees only what exists.
void ClearArrays(OstrelState *ps)
{
    for (const StateArray &a : kasArrays) {
        if (a.pGrid)
            ps->*a.pGrid = nullptr;
        else if (a.pModes)
            ps->*a.pModes = nullptr;
        else
            ps->*a.pBlock = nullptr;
    }
    ps->psBands = nullptr;
    ps->pfWarpPlanes = nullptr;
}

} // namespace

int iOstrelMemoryAllocation(OstrelState *psOstrel, const int *piDims, const int *piDims3,
                            const float *pfBoundaryWeights, const float *pfShapeParameters,
                            const float *pfRegionParameters)
{
    ClearArrays(psOstrel);
    const Call c = CallOf(piDims, piDims3, pfBoundaryWeights, pfShapeParameters,
                          pfRegionParameters);
    bool bOk = true;
    for (const StateArray &a : kasArrays)
        if (bExists(a, c) && !iObtain(psOstrel, a, c)) {
            bOk = false; // obtaining stops at the first failure
            break;
        }
    if (bOk)
        return 1;
    HostPrintf("Memory allocation failure\n");
    // what was obtained is released here, so a failing call leaks nothing
    OstrelMemoryFree(psOstrel, piDims, piDims3, pfBoundaryWeights, pfShapeParameters,
                     pfRegionParameters);
    return 0;
}

void OstrelMemoryFree(OstrelState *psOstrel, const int *piDims, const int *piDims3,
                      const float *pfBoundaryWeights, const float *pfShapeParameters,
                      const float *pfRegionParameters)
{
    const Call c = CallOf(piDims, piDims3, pfBoundaryWeights, pfShapeParameters,
                          pfRegionParameters);
    for (const StateArray &a : kasArrays)
        if (bExists(a, c))
            Release(psOstrel, a, c);
}
