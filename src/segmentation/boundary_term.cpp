// Boundary force: curvature part, attraction-valley part and their weighted sum.
#include "segmentation/boundary_term.h"

#include "seam/seam.h"
#include "segmentation/band_chunks.h"
#include "segmentation/upwind.h"
#include "state/band_lists.h"

#include <cmath>
#include <cstdint>
#if defined(__GNUC__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__GNUC__) && defined(__SSE2__)
typedef float LaneF __attribute__((vector_size(16)));
typedef int32_t LaneI __attribute__((vector_size(16)));
typedef double LaneD __attribute__((vector_size(16)));

// the low and high two lanes in double (exact), the float roundings of two pairs as four lanes
inline LaneD Low(LaneF a) { return LaneD{a[0], a[1]}; }
inline LaneD High(LaneF a) { return LaneD{a[2], a[3]}; }
inline LaneF Floats(LaneD lo, LaneD hi)
{
    return LaneF{static_cast<float>(lo[0]), static_cast<float>(lo[1]), static_cast<float>(hi[0]),
                 static_cast<float>(hi[1])};
}

inline LaneF Pick(LaneI m, LaneF a, LaneF b) { return m ? a : b; }
// square roots lane by lane, each the correctly rounded one of its scalar
inline LaneF Sqrt(LaneF a) { return reinterpret_cast<LaneF>(_mm_sqrt_ps(reinterpret_cast<__m128>(a))); }
inline LaneD Sqrt(LaneD a) { return reinterpret_cast<LaneD>(_mm_sqrt_pd(reinterpret_cast<__m128d>(a))); }
inline LaneF Abs(LaneF a)
{
    const LaneI iMagnitude = LaneI{} + 0x7fffffff;
    return reinterpret_cast<LaneF>(reinterpret_cast<LaneI>(a) & iMagnitude);
}

// Four interior band points (x, y) at once: per lane the float and double operations of
// UpwindGradientAt, AttractionValleyAt and CurvatureAt in their order, comparisons as selections.
void BoundaryLanes(const OstrelState &s, const float *pfEdge, int M, const int *px, const int *py,
                   bool bValley, bool bCurvature)
{
    LaneF c, w, e, cs, cn, ws, wn, es, en, d, gw, ge, gs, gn, gc;
    for (int i = 0; i < 4; i++) {
        const int x = px[i], y = py[i];
        const float *pw = s.ppfPhi[x - 1], *pc = s.ppfPhi[x], *pe = s.ppfPhi[x + 1];
        c[i] = pc[y];
        w[i] = pw[y];
        e[i] = pe[y];
        cs[i] = pc[y - 1];
        cn[i] = pc[y + 1];
        ws[i] = pw[y - 1];
        wn[i] = pw[y + 1];
        es[i] = pe[y - 1];
        en[i] = pe[y + 1];
        d[i] = s.ppfDirac[x][y];
        const float *pgw = pfEdge + static_cast<size_t>(x - 1) * M;
        const float *pgc = pgw + M, *pge = pgc + M;
        gw[i] = pgw[y];
        ge[i] = pge[y];
        gs[i] = pgc[y - 1];
        gn[i] = pgc[y + 1];
        gc[i] = pgc[y];
    }
    const LaneF fZero = LaneF{};
    const LaneF fDxMinus = c - w, fDxPlus = e - c, fDyMinus = c - cs, fDyPlus = cn - c;
    const LaneF fAx = Pick(fDxMinus > 0.0f, fDxMinus, fZero);
    const LaneF fBx = Pick(fDxPlus < 0.0f, fDxPlus, fZero);
    const LaneF fAy = Pick(fDyMinus > 0.0f, fDyMinus, fZero);
    const LaneF fBy = Pick(fDyPlus < 0.0f, fDyPlus, fZero);
    const LaneF fAx2 = Pick(fAx > -fBx, fAx, -fBx), fAy2 = Pick(fAy > -fBy, fAy, -fBy);
    const LaneD dAxLow = Low(fAx2), dAxHigh = High(fAx2), dAyLow = Low(fAy2), dAyHigh = High(fAy2);
    const LaneF fGradNorm = Floats(Sqrt(dAxLow * dAxLow + dAyLow * dAyLow),
                                   Sqrt(dAxHigh * dAxHigh + dAyHigh * dAyHigh));
    LaneF fValley = fZero, fCurvature = fZero;
    if (bValley) {
        const LaneF fGx = (ge - gw) / 2.0f, fGy = (gn - gs) / 2.0f;
        const LaneF fAdvection =
            (Pick(fGx > 0.0f, fGx, fZero) * fDxPlus + Pick(fGx < 0.0f, fGx, fZero) * fDxMinus) +
            (Pick(fGy > 0.0f, fGy, fZero) * fDyPlus + Pick(fGy < 0.0f, fGy, fZero) * fDyMinus);
        fValley = Pick(fGradNorm != 0.0f, fAdvection * (d / fGradNorm), fZero);
    }
    if (bCurvature) {
        const LaneF fPhiX = (e - w) / 2.0f, fPhiY = (cn - cs) / 2.0f;
        const LaneF fPhiXX = e - 2.0f * c + w, fPhiYY = cn - 2.0f * c + cs;
        const LaneF fPhiXY = (en + ws - es - wn) / 4.0f;
        const LaneF fNorm = Sqrt(fPhiX * fPhiX + fPhiY * fPhiY);
        const LaneF fNumerator =
            fPhiXX * fPhiY * fPhiY - 2.0f * fPhiX * fPhiY * fPhiXY + fPhiYY * fPhiX * fPhiX;
        const LaneD dNormLow = Low(fNorm), dNormHigh = High(fNorm);
        LaneF fKappa = Floats(Low(fNumerator) / (dNormLow * dNormLow * dNormLow),
                              High(fNumerator) / (dNormHigh * dNormHigh * dNormHigh));
        const LaneF fClamp = LaneF{} + kfCurvatureClamp;
        fKappa = Pick(Abs(fKappa) > fClamp, Pick(fKappa > 0.0f, fClamp, -fClamp), fKappa);
        fKappa = Pick(fNorm > kfNormFloor, fKappa, fZero);
        fCurvature = fKappa * d * gc;
    }
    for (int i = 0; i < 4; i++) {
        const int x = px[i], y = py[i];
        s.ppfDxMinus[x][y] = fDxMinus[i];
        s.ppfDxPlus[x][y] = fDxPlus[i];
        s.ppfDyMinus[x][y] = fDyMinus[i];
        s.ppfDyPlus[x][y] = fDyPlus[i];
        s.ppfGradNorm[x][y] = fGradNorm[i];
        if (bValley)
            s.ppfAttractionValleyTerm[x][y] = fValley[i];
        if (bCurvature)
            s.ppfCurvatureTerm[x][y] = fCurvature[i];
    }
}
#endif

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

namespace {

// The boundary force at the list points iBegin to iEnd - 1 (all band points when psList is null).
void BoundaryForcePoints(const OstrelState &s, const BandList *psList, int iBegin, int iEnd,
                         int N, int M, const float *pfEdge, float w1, float w2)
{
    const bool bValley = w2 > 0.0f, bCurvature = w1 > 0.0f;
    // each value at a point reads phi and the edge indicator, which no step here writes, and the
    // values the steps before it wrote at that same point: one visit per point makes them all
    auto point = [&](int x, int y) {
        UpwindGradientAt(s, N, M, x, y);
        if (x >= 1 && x <= N - 2 && y >= 1 && y <= M - 2) {
            if (bValley)
                AttractionValleyAt(s, pfEdge, M, x, y);
            if (bCurvature)
                CurvatureAt(s, pfEdge, M, x, y);
        }
        BoundaryAt(s, w1, w2, x, y);
    };
    if (!psList) {
        ForEachBandPoint(nullptr, s.ppfDirac, N, M, false, point);
        return;
    }
#if defined(__GNUC__) && defined(__SSE2__)
    // four list points at a time when all four are interior, else one by one
    int aiX[4], aiY[4], n = 0;
    ForEachListPoint(*psList, iBegin, iEnd, N, M, false, [&](int x, int y) {
        if (x < 1 || x > N - 2 || y < 1 || y > M - 2) {
            point(x, y);
            return;
        }
        aiX[n] = x;
        aiY[n] = y;
        if (++n < 4)
            return;
        n = 0;
        BoundaryLanes(s, pfEdge, M, aiX, aiY, bValley, bCurvature);
        for (int i = 0; i < 4; i++)
            BoundaryAt(s, w1, w2, aiX[i], aiY[i]);
    });
    for (int i = 0; i < n; i++)
        point(aiX[i], aiY[i]);
#else
    ForEachListPoint(*psList, iBegin, iEnd, N, M, false, point);
#endif
}

} // namespace

void BoundaryForce(int N, int M, const OstrelState *psOstrel, const float *pfEdge,
                   const float *pfBoundaryWeights, int iQuiet)
{
    const OstrelState &s = *psOstrel;
    const float w1 = pfBoundaryWeights[1], w2 = pfBoundaryWeights[2];
    const bool bValley = w2 > 0.0f, bCurvature = w1 > 0.0f;
    if (s.psBands) {
        // chunks of the list shared among threads; no point reads what another point writes
        const BandList *psList = &s.psBands->sDirac;
        ForBandChunks(psList->iCount, [&](int iBegin, int iEnd) {
            BoundaryForcePoints(s, psList, iBegin, iEnd, N, M, pfEdge, w1, w2);
        });
    } else {
        BoundaryForcePoints(s, nullptr, 0, 0, N, M, pfEdge, w1, w2);
    }
    if (iQuiet != 0)
        return;
    if (bValley)
        PrintAttractionValley(N, M, psOstrel, pfBoundaryWeights);
    if (bCurvature)
        PrintCurvature(N, M, psOstrel, pfBoundaryWeights);
    PrintBoundary(N, M, psOstrel, pfBoundaryWeights);
}
