// Boundary force: curvature part, attraction-valley part and their weighted sum.
#include "segmentation/boundary_term.h"

#include "seam/seam.h"
#include "segmentation/upwind.h"
#include "state/band_lists.h"

#include <cmath>

namespace {

constexpr float kfNormFloor = 0.0001f;   // central gradient norm below which kappa = 0
constexpr float kfCurvatureClamp = 2.0f; // largest |kappa|

// The list of the Dirac band, or null for a test of every point.
inline const BandList *DiracList(const OstrelState *ps)
{
    return ps->psBands ? &ps->psBands->sDirac : nullptr;
}

// Signed value of largest magnitude of g over the interior band, the first met on ties.
float SignedMaxInteriorBand(int N, int M, const OstrelState *psOstrel, const FloatGrid g)
{
    float fMax = 0.0f;
    ForEachBandPoint(DiracList(psOstrel), psOstrel->ppfDirac, N, M, true, [&](int x, int y) {
        if (std::fabs(g[x][y]) > std::fabs(fMax))
            fMax = g[x][y];
    });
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

// The attraction-valley part at the interior point (x, y).
inline void AttractionValleyAt(const OstrelState &s, const float *pfEdge, int M, int x, int y)
{
    const float *gw = pfEdge + static_cast<size_t>(x - 1) * M;
    const float *gc = gw + M, *ge = gc + M;
    const float fDirac = s.ppfDirac[x][y];
    const float fGx = (ge[y] - gw[y]) / 2.0f;
    const float fGy = (gc[y + 1] - gc[y - 1]) / 2.0f;
    const float fAdvection =
        (Positive(fGx) * s.ppfDxPlus[x][y] + Negative(fGx) * s.ppfDxMinus[x][y]) +
        (Positive(fGy) * s.ppfDyPlus[x][y] + Negative(fGy) * s.ppfDyMinus[x][y]);
    const float fNorm = s.ppfGradNorm[x][y];
    // a zero upwind norm (phi a local minimum on both axes) has no finite quotient
    s.ppfAttractionValleyTerm[x][y] = fNorm != 0.0f ? fAdvection * (fDirac / fNorm) : 0.0f;
}

// The curvature part at the interior point (x, y).
inline void CurvatureAt(const OstrelState &s, const float *pfEdge, int M, int x, int y)
{
    const float *pfG = pfEdge + static_cast<size_t>(x) * M;
    s.ppfCurvatureTerm[x][y] = Curvature(s.ppfPhi, x, y) * s.ppfDirac[x][y] * pfG[y];
}

// Their weighted sum at the point (x, y).
inline void BoundaryAt(const OstrelState &s, float w1, float w2, int x, int y)
{
    s.ppfBoundaryTerm[x][y] = w1 * s.ppfCurvatureTerm[x][y] + w2 * s.ppfAttractionValleyTerm[x][y];
}

void PrintAttractionValley(int N, int M, const OstrelState *psOstrel, const float *pfW)
{
    HostPrintf("MaxAttractionValleyTerm*Weight (BoundaryTerm)= %.3f\n",
               pfW[0] * pfW[2] *
                   SignedMaxInteriorBand(N, M, psOstrel, psOstrel->ppfAttractionValleyTerm));
}

void PrintCurvature(int N, int M, const OstrelState *psOstrel, const float *pfW)
{
    HostPrintf("MaxCurvatureTerm*Weight (BoundaryTerm)= %.3f\n",
               pfW[1] * pfW[0] * SignedMaxInteriorBand(N, M, psOstrel, psOstrel->ppfCurvatureTerm));
}

void PrintBoundary(int N, int M, const OstrelState *psOstrel, const float *pfW)
{
    HostPrintf("MaxBoundaryTerm*Weight= %.3f\n",
               pfW[0] * SignedMaxInteriorBand(N, M, psOstrel, psOstrel->ppfBoundaryTerm));
}

} // namespace

void AttractionValleyTerm(int N, int M, const OstrelState *psOstrel, const float *pfEdge,
                          const float *pfBoundaryWeights, int iQuiet)
{
    const OstrelState &s = *psOstrel;
    if (!(pfBoundaryWeights[2] > 0.0f))
        return;
    ForEachBandPoint(DiracList(psOstrel), s.ppfDirac, N, M, true,
                     [&](int x, int y) { AttractionValleyAt(s, pfEdge, M, x, y); });
    if (iQuiet == 0)
        PrintAttractionValley(N, M, psOstrel, pfBoundaryWeights);
}

void CurvatureTerm(int N, int M, const OstrelState *psOstrel, const float *pfEdge,
                   const float *pfBoundaryWeights, int iQuiet)
{
    const OstrelState &s = *psOstrel;
    if (!(pfBoundaryWeights[1] > 0.0f))
        return;
    ForEachBandPoint(DiracList(psOstrel), s.ppfDirac, N, M, true,
                     [&](int x, int y) { CurvatureAt(s, pfEdge, M, x, y); });
    if (iQuiet == 0)
        PrintCurvature(N, M, psOstrel, pfBoundaryWeights);
}

void BoundaryTerm(int N, int M, const OstrelState *psOstrel, const float *pfBoundaryWeights,
                  int iQuiet)
{
    const OstrelState &s = *psOstrel;
    const float w1 = pfBoundaryWeights[1], w2 = pfBoundaryWeights[2];
    // with a part's weight <= 0 its grid does exist and holds 0, so the sum is the one written
    ForEachBandPoint(DiracList(psOstrel), s.ppfDirac, N, M, false,
                     [&](int x, int y) { BoundaryAt(s, w1, w2, x, y); });
    if (iQuiet == 0)
        PrintBoundary(N, M, psOstrel, pfBoundaryWeights);
}

void BoundaryForce(int N, int M, const OstrelState *psOstrel, const float *pfEdge,
                   const float *pfBoundaryWeights, int iQuiet)
{
    const OstrelState &s = *psOstrel;
    const float w1 = pfBoundaryWeights[1], w2 = pfBoundaryWeights[2];
    const bool bValley = w2 > 0.0f, bCurvature = w1 > 0.0f;
    // each value at a point reads phi and the edge indicator, which no step here writes, and the
    // values the steps before it wrote at that same point: one visit per point makes them all
    ForEachBandPoint(DiracList(psOstrel), s.ppfDirac, N, M, false, [&](int x, int y) {
        UpwindGradientAt(s, N, M, x, y);
        if (x >= 1 && x <= N - 2 && y >= 1 && y <= M - 2) {
            if (bValley)
                AttractionValleyAt(s, pfEdge, M, x, y);
            if (bCurvature)
                CurvatureAt(s, pfEdge, M, x, y);
        }
        BoundaryAt(s, w1, w2, x, y);
    });
    if (iQuiet != 0)
        return;
    if (bValley)
        PrintAttractionValley(N, M, psOstrel, pfBoundaryWeights);
    if (bCurvature)
        PrintCurvature(N, M, psOstrel, pfBoundaryWeights);
    PrintBoundary(N, M, psOstrel, pfBoundaryWeights);
}
