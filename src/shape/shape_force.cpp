// The shape force: upwind advection of phi along the gradient of the valley function of psi.
#include "shape/shape_force.h"

#include "seam/seam.h"
#include "state/band_lists.h"
#include "state/constants.h"
#include "state/smoothed_step.h"

#include <cmath>

namespace
{
constexpr double kdHalfWidth = 5.0;    // r = 10.0 / 2.0, half-width of the valley

// The list of the Dirac band of phi, or null for a test of every point.
inline const BandList *DiracList(const OstrelState *ps)
{
    return ps->psBands ? &ps->psBands->sDirac : nullptr;
}

// Signed value of largest magnitude, the first one met on ties.
inline void KeepSignedMax(float fValue, float *pfMax)
{
    if (std::fabs(fValue) > std::fabs(*pfMax))
        *pfMax = fValue;
}
} // namespace

double ShapeValleyWeight(float fAbsPsi)
{
    // the smoothed Heaviside of half-width r about r: 1 from 2r on; |psi| is never below 0
    return dSmoothedHeaviside(static_cast<double>(fAbsPsi) - kdHalfWidth, kdHalfWidth);
}

void AttractionValleyShapeTerm(int N, int M, const OstrelState *psOstrel,
                               const float *pfShapeParameters, int iQuiet)
{
    const float wS = pfShapeParameters[0], wAV = pfShapeParameters[1];
    if (!(wAV > 0.0f))
        return;
    float fMax = 0.0f;
    const OstrelState &s = *psOstrel;
    ForEachBandPoint(DiracList(psOstrel), s.ppfDirac, N, M, true, [&](int x, int y) {
        const float fDirac = s.ppfDirac[x][y];
        const float fPsi = s.ppfShapePrior[x][y];
        const double dSign = fPsi > 0.0f ? 1.0 : -1.0;
        const float fSignWeight = static_cast<float>(dSign * ShapeValleyWeight(std::fabs(fPsi)));
        const float fFx = 2.0f * fSignWeight * s.ppfShapePriorDx[x][y];
        const float fFy = 2.0f * fSignWeight * s.ppfShapePriorDy[x][y];
        // the upwind sum is evaluated in double and rounded to float once
        const double dAx = std::fmax(static_cast<double>(fFx), 0.0) * s.ppfDxPlus[x][y] +
                           std::fmin(static_cast<double>(fFx), 0.0) * s.ppfDxMinus[x][y];
        const double dAy = std::fmax(static_cast<double>(fFy), 0.0) * s.ppfDyPlus[x][y] +
                           std::fmin(static_cast<double>(fFy), 0.0) * s.ppfDyMinus[x][y];
        const float fA = static_cast<float>(dAx + dAy) * fDirac;
        s.ppfAttractionValleyShapeTerm[x][y] = fA;
        KeepSignedMax(fA, &fMax);
    });
    if (iQuiet == 0)
        HostPrintf("fMaxAttractionValleyShapeTerm*fWeight (ShapeTerm)= %.3f\n", wS * wAV * fMax);
}

void ShapeTerm(int N, int M, const OstrelState *psOstrel, const float *pfShapeParameters,
               int iQuiet)
{
    const float wAV = pfShapeParameters[1];
    float fMax = 0.0f;
    const OstrelState &s = *psOstrel;
    ForEachBandPoint(DiracList(psOstrel), s.ppfDirac, N, M, true, [&](int x, int y) {
        s.ppfShapeTerm[x][y] = wAV * s.ppfAttractionValleyShapeTerm[x][y];
        KeepSignedMax(s.ppfShapeTerm[x][y], &fMax);
    });
    if (iQuiet == 0)
        HostPrintf("fMaxShapeTerm = %.3f\n", fMax);
}
