// Boundary force: curvature part, attraction-valley part and their weighted sum.
#include "segmentation/boundary_term.h"

#include "seam/seam.h"
#include "segmentation/upwind.h"

#include <cmath>

namespace {

constexpr float kfNormFloor = 0.0001f;   // central gradient norm below which kappa = 0
constexpr float kfCurvatureClamp = 2.0f; // largest |kappa|

// Signed value of largest magnitude of g over the interior band, the first met on ties.
float SignedMaxInteriorBand(int N, int M, const OstrelState *psOstrel, const FloatGrid g)
{
    float fMax = 0.0f;
    for (int x = 1; x < N - 1; x++)
        for (int y = 1; y < M - 1; y++)
            if (psOstrel->ppfDirac[x][y] > kfDiracBand && std::fabs(g[x][y]) > std::fabs(fMax))
                fMax = g[x][y];
    return fMax;
}

inline float Positive(float a) { return a > 0.0f ? a : 0.0f; }
inline float Negative(float a) { return a < 0.0f ? a : 0.0f; }

// Curvature of phi at an interior point by central differences, clamped.
float Curvature(const FloatGrid phi, int x, int y)
{
    const float *w = phi[x - 1], *c = phi[x], *e = phi[x + 1];
    const float fPhiX = (e[y] - w[y]) / 2.0f;
    const float fPhiY = (c[y + 1] - c[y - 1]) / 2.0f;
    const float fPhiXX = e[y] - 2.0f * c[y] + w[y];
    const float fPhiYY = c[y + 1] - 2.0f * c[y] + c[y - 1];
    const float fPhiXY = (e[y + 1] + w[y - 1] - e[y - 1] - w[y + 1]) / 4.0f;
    const float fNorm = std::sqrt(fPhiX * fPhiX + fPhiY * fPhiY);
    if (!(fNorm > kfNormFloor))
        return 0.0f;
    const double dNorm = fNorm;
    const float fNumerator =
        fPhiXX * fPhiY * fPhiY - 2.0f * fPhiX * fPhiY * fPhiXY + fPhiYY * fPhiX * fPhiX;
    float fKappa = static_cast<float>(fNumerator / (dNorm * dNorm * dNorm));
    if (std::fabs(fKappa) > kfCurvatureClamp)
        fKappa = fKappa > 0.0f ? kfCurvatureClamp : -kfCurvatureClamp;
    return fKappa;
}

} // namespace

void AttractionValleyTerm(int N, int M, const OstrelState *psOstrel, const float *pfEdge,
                          const float *pfBoundaryWeights, int iQuiet)
{
    const OstrelState &s = *psOstrel;
    if (!(pfBoundaryWeights[2] > 0.0f))
        return;
    for (int x = 1; x < N - 1; x++) {
        const float *gw = pfEdge + static_cast<size_t>(x - 1) * M;
        const float *gc = gw + M, *ge = gc + M;
        const float *pfDirac = s.ppfDirac[x];
        for (int y = 1; y < M - 1; y++) {
            if (!(pfDirac[y] > kfDiracBand))
                continue;
            const float fGx = (ge[y] - gw[y]) / 2.0f;
            const float fGy = (gc[y + 1] - gc[y - 1]) / 2.0f;
            const float fAdvection =
                (Positive(fGx) * s.ppfDxPlus[x][y] + Negative(fGx) * s.ppfDxMinus[x][y]) +
                (Positive(fGy) * s.ppfDyPlus[x][y] + Negative(fGy) * s.ppfDyMinus[x][y]);
            const float fNorm = s.ppfGradNorm[x][y];
            // a zero upwind norm (phi a local minimum on both axes) has no finite quotient
            s.ppfAttractionValleyTerm[x][y] = fNorm != 0.0f ? fAdvection * (pfDirac[y] / fNorm) : 0.0f;
        }
    }
    if (iQuiet == 0)
        HostPrintf("MaxAttractionValleyTerm*Weight (BoundaryTerm)= %.3f\n",
                   pfBoundaryWeights[0] * pfBoundaryWeights[2] *
                       SignedMaxInteriorBand(N, M, psOstrel, s.ppfAttractionValleyTerm));
}

void CurvatureTerm(int N, int M, const OstrelState *psOstrel, const float *pfEdge,
                   const float *pfBoundaryWeights, int iQuiet)
{
    const OstrelState &s = *psOstrel;
    if (!(pfBoundaryWeights[1] > 0.0f))
        return;
    for (int x = 1; x < N - 1; x++) {
        const float *pfG = pfEdge + static_cast<size_t>(x) * M;
        const float *pfDirac = s.ppfDirac[x];
        float *pfTerm = s.ppfCurvatureTerm[x];
        for (int y = 1; y < M - 1; y++)
            if (pfDirac[y] > kfDiracBand)
                pfTerm[y] = Curvature(s.ppfPhi, x, y) * pfDirac[y] * pfG[y];
    }
    if (iQuiet == 0)
        HostPrintf("MaxCurvatureTerm*Weight (BoundaryTerm)= %.3f\n",
                   pfBoundaryWeights[1] * pfBoundaryWeights[0] *
                       SignedMaxInteriorBand(N, M, psOstrel, s.ppfCurvatureTerm));
}

void BoundaryTerm(int N, int M, const OstrelState *psOstrel, const float *pfBoundaryWeights,
                  int iQuiet)
{
    const OstrelState &s = *psOstrel;
    const float w1 = pfBoundaryWeights[1], w2 = pfBoundaryWeights[2];
    // with a part's weight <= 0 its grid does exist and holds 0, so the sum is the one written
    for (int x = 0; x < N; x++) {
        const float *pfDirac = s.ppfDirac[x];
        const float *pfTC = s.ppfCurvatureTerm[x], *pfTV = s.ppfAttractionValleyTerm[x];
        float *pfTB = s.ppfBoundaryTerm[x];
        for (int y = 0; y < M; y++)
            if (pfDirac[y] > kfDiracBand)
                pfTB[y] = w1 * pfTC[y] + w2 * pfTV[y];
    }
    if (iQuiet == 0)
        HostPrintf("MaxBoundaryTerm*Weight= %.3f\n",
                   pfBoundaryWeights[0] * SignedMaxInteriorBand(N, M, psOstrel, s.ppfBoundaryTerm));
}
