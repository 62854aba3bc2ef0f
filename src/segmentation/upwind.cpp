// Upwind differences and gradient norm on the Dirac band.
#include "segmentation/upwind.h"

#include "state/band_lists.h"

#include <cmath>

namespace {

inline float Larger(float a, float b) { return a > b ? a : b; }
inline float Smaller(float a, float b) { return a < b ? a : b; }

} // namespace

void UpwindGradient(int N, int M, const OstrelState *psOstrel)
{
    const OstrelState &s = *psOstrel;
    // one visit per point computes all four differences and the norm: each value depends only on
    // phi, so the result is that of separate passes
    const BandList *psList = s.psBands ? &s.psBands->sDirac : nullptr;
    ForEachBandPoint(psList, s.ppfDirac, N, M, false, [&](int x, int y) {
        const float *pfPhi = s.ppfPhi[x];
        const float fPhi = pfPhi[y];
        const float fDxMinus = x > 0 ? fPhi - s.ppfPhi[x - 1][y] : 0.0f;
        const float fDxPlus = x < N - 1 ? s.ppfPhi[x + 1][y] - fPhi : 0.0f;
        const float fDyMinus = y > 0 ? fPhi - pfPhi[y - 1] : 0.0f;
        const float fDyPlus = y < M - 1 ? pfPhi[y + 1] - fPhi : 0.0f;
        s.ppfDxMinus[x][y] = fDxMinus;
        s.ppfDxPlus[x][y] = fDxPlus;
        s.ppfDyMinus[x][y] = fDyMinus;
        s.ppfDyPlus[x][y] = fDyPlus;
        const double dAx = Larger(Larger(fDxMinus, 0.0f), -Smaller(fDxPlus, 0.0f));
        const double dAy = Larger(Larger(fDyMinus, 0.0f), -Smaller(fDyPlus, 0.0f));
        s.ppfGradNorm[x][y] = static_cast<float>(std::sqrt(dAx * dAx + dAy * dAy));
    });
}
