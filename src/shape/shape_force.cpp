// The shape force: upwind advection of phi along the gradient of the valley function of psi.
#include "shape/shape_force.h"

#include "seam/seam.h"
#include "state/constants.h"
#include "state/smoothed_step.h"

#include <cmath>

namespace
{
constexpr double kdHalfWidth = 5.0;    // r = 10.0 / 2.0, half-width of the valley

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
    for (int x = 1; x < N - 1; x++) {
        const float *pfDirac = psOstrel->ppfDirac[x];
        const float *pfPsi = psOstrel->ppfShapePrior[x];
        const float *pfPsiDx = psOstrel->ppfShapePriorDx[x],
                    *pfPsiDy = psOstrel->ppfShapePriorDy[x];
        const float *pfDxP = psOstrel->ppfDxPlus[x], *pfDxM = psOstrel->ppfDxMinus[x];
        const float *pfDyP = psOstrel->ppfDyPlus[x], *pfDyM = psOstrel->ppfDyMinus[x];
        float *pfA = psOstrel->ppfAttractionValleyShapeTerm[x];
        for (int y = 1; y < M - 1; y++) {
            if (!(pfDirac[y] > kfDiracBand))
                continue;
            const float fPsi = pfPsi[y];
            const double dSign = fPsi > 0.0f ? 1.0 : -1.0;
            const float fSignWeight =
                static_cast<float>(dSign * ShapeValleyWeight(std::fabs(fPsi)));
            const float fFx = 2.0f * fSignWeight * pfPsiDx[y];
            const float fFy = 2.0f * fSignWeight * pfPsiDy[y];
            // the upwind sum is evaluated in double and rounded to float once
            const double dAx = std::fmax(static_cast<double>(fFx), 0.0) * pfDxP[y] +
                               std::fmin(static_cast<double>(fFx), 0.0) * pfDxM[y];
            const double dAy = std::fmax(static_cast<double>(fFy), 0.0) * pfDyP[y] +
                               std::fmin(static_cast<double>(fFy), 0.0) * pfDyM[y];
            const float fA = static_cast<float>(dAx + dAy) * pfDirac[y];
            pfA[y] = fA;
            KeepSignedMax(fA, &fMax);
        }
    }
    if (iQuiet == 0)
        HostPrintf("fMaxAttractionValleyShapeTerm*fWeight (ShapeTerm)= %.3f\n", wS * wAV * fMax);
}

void ShapeTerm(int N, int M, const OstrelState *psOstrel, const float *pfShapeParameters,
               int iQuiet)
{
    const float wAV = pfShapeParameters[1];
    float fMax = 0.0f;
    for (int x = 1; x < N - 1; x++) {
        const float *pfDirac = psOstrel->ppfDirac[x];
        const float *pfA = psOstrel->ppfAttractionValleyShapeTerm[x];
        float *pfTerm = psOstrel->ppfShapeTerm[x];
        for (int y = 1; y < M - 1; y++) {
            if (!(pfDirac[y] > kfDiracBand))
                continue;
            pfTerm[y] = wAV * pfA[y];
            KeepSignedMax(pfTerm[y], &fMax);
        }
    }
    if (iQuiet == 0)
        HostPrintf("fMaxShapeTerm = %.3f\n", fMax);
}
