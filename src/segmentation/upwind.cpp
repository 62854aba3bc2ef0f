// Upwind differences and gradient norm on the Dirac band.
#include "segmentation/upwind.h"

#include <cmath>

namespace {

inline float Larger(float a, float b) { return a > b ? a : b; }
inline float Smaller(float a, float b) { return a < b ? a : b; }

} // namespace

void UpwindGradient(int N, int M, const OstrelState *psOstrel)
{
    const OstrelState &s = *psOstrel;
    // one pass per column computes all four differences and the norm: each value depends only on
    // phi, so the result is that of separate passes
    for (int x = 0; x < N; x++) {
        const float *pfPhi = s.ppfPhi[x];
        const float *pfWest = x > 0 ? s.ppfPhi[x - 1] : nullptr;
        const float *pfEast = x < N - 1 ? s.ppfPhi[x + 1] : nullptr;
        const float *pfDirac = s.ppfDirac[x];
        for (int y = 0; y < M; y++) {
            if (!(pfDirac[y] > kfDiracBand))
                continue;
            const float fPhi = pfPhi[y];
            const float fDxMinus = pfWest ? fPhi - pfWest[y] : 0.0f;
            const float fDxPlus = pfEast ? pfEast[y] - fPhi : 0.0f;
            const float fDyMinus = y > 0 ? fPhi - pfPhi[y - 1] : 0.0f;
            const float fDyPlus = y < M - 1 ? pfPhi[y + 1] - fPhi : 0.0f;
            s.ppfDxMinus[x][y] = fDxMinus;
            s.ppfDxPlus[x][y] = fDxPlus;
            s.ppfDyMinus[x][y] = fDyMinus;
            s.ppfDyPlus[x][y] = fDyPlus;
            const double dAx = Larger(Larger(fDxMinus, 0.0f), -Smaller(fDxPlus, 0.0f));
            const double dAy = Larger(Larger(fDyMinus, 0.0f), -Smaller(fDyPlus, 0.0f));
            s.ppfGradNorm[x][y] = static_cast<float>(std::sqrt(dAx * dAx + dAy * dAy));
        }
    }
}
