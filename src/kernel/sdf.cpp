// Signed distance of a level-set grid by fast marching, in place.
//
// Working arrays are flat blocks in host order (point (x, y) at x*M + y). Stored values are
// floats; square roots are taken in double precision.
#include "sdf.h"

#include "march_arrays.h"
#include "prefetch.h"
#include "seam/seam.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

namespace {

constexpr double kdZeroTol = 0.001;    // |phi| below this is on the contour
constexpr double kdDiffTol = 0.001;    // smaller differences along an edge hold no crossing

// pfValues: copy of the input phi; pfDistance: working signed distance D.
using SdfWork = MarchArrays;

inline float fAbs(float k) { return k >= 0 ? k : -k; }
inline float fMin(float a, float b) { return b < a ? b : a; }
inline float fMax(float a, float b) { return a < b ? b : a; }

// Distance from a point of value p0 to the crossing on the edge towards a neighbour of value v,
// or -1 when the edge holds none. A difference beyond FLT_MAX (values of opposite signs above
// about 1.7e38) is taken in double, which places the crossing where it lies instead of at 0.
inline float fCrossing(float p0, float v)
{
    const float fDiff = p0 - v;
    if (!(fAbs(fDiff) > kdDiffTol))
        return -1.0f;
    const float f = fAbs(fDiff) <= FLT_MAX
                        ? p0 / fDiff
                        : static_cast<float>(p0 / (static_cast<double>(p0) - v));
    return (f >= 0 && f <= 1) ? f : -1.0f;
}

// Distance from the point to the line through crossings a (one axis) and b (the other). Crossings
// so near the point that a product or the squares underflow in float (a point of |phi| >= 0.001
// next to a neighbour beyond about 1e38) are taken in double: the result is then a small distance
// of the point's sign instead of 0 / 0 or 0.
inline float fCornerDistance(float fSign, float a, float b)
{
    const float fProduct = fSign * a * b, fSquares = a * a + b * b;
    if (fProduct == 0 || fSquares == 0) {
        const double dA = a, dB = b;
        return static_cast<float>(fSign * dA * dB / std::sqrt(dA * dA + dB * dB));
    }
    return static_cast<float>(fProduct / std::sqrt(static_cast<double>(fSquares)));
}

// Sub-pixel signed distance of an interior point from its value and its four neighbours, or its
// far value when no edge holds a crossing.
float fSeedValue(float fFar, float p0, float e, float w, float s, float n)
{
    if (fAbs(p0) < kdZeroTol)
        return 0.0f;
    const float fHigh = fMax(fMax(fMax(p0, e), fMax(w, s)), n);
    const float fLow = fMin(fMin(fMin(p0, e), fMin(w, s)), n);
    if (fHigh < 0 || fLow > 0)
        return fFar;
    const float dE = fCrossing(p0, e), dS = fCrossing(p0, s);
    const float dW = fCrossing(p0, w), dN = fCrossing(p0, n);
    const bool bX = dE >= 0 || dW >= 0, bY = dS >= 0 || dN >= 0;
    if (!bX && !bY)
        return fFar;
    const float fSign = p0 > 0 ? 1.0f : -1.0f;
    // the nearer crossing on each axis; with one axis only, that distance alone
    const float a = dE < 0 ? dW : (dW < 0 ? dE : fMin(dE, dW));
    const float b = dS < 0 ? dN : (dN < 0 ? dS : fMin(dS, dN));
    if (!bY)
        return fSign * a;
    if (!bX)
        return fSign * b;
    return fCornerDistance(fSign, a, b);
}

// Copy of phi with the far values, then sub-pixel values next to the contour, each seed put in
// the heap as it is found.
void Initialise(SdfWork *psWork, const FloatGrid g, int M, int N)
{
    float *pfPhi = psWork->pfValues, *pfD = psWork->pfDistance;
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++) {
            const size_t k = x * static_cast<size_t>(M) + y;
            pfPhi[k] = g[x][y];
            pfD[k] = pfPhi[k] >= 0 ? kfFarValue : -kfFarValue;
        }
    for (int x = 1; x <= N - 2; x++)
        for (int y = 1; y <= M - 2; y++) {
            const size_t k = x * static_cast<size_t>(M) + y;
            pfD[k] = fSeedValue(pfD[k], pfPhi[k], pfPhi[k + M], pfPhi[k - M], pfPhi[k + 1],
                                pfPhi[k - 1]);
            if (fAbs(pfD[k]) < kfFarValue) {
                psWork->sNarBand.piFlagNarrowBand[k] = 1;
                HeapInsert(&psWork->sNarBand, pfD[k], x, y);
                psWork->piBurntPixels[k] = 1;
            }
        }
}

// First-order eikonal update of point k from its four axis neighbours, keeping its sign.
inline float fMarchValue(const float *pfD, size_t k, int M)
{
    const float v = pfD[k];
    float a, b;
    if (v > 0) {
        a = fMin(pfD[k + M], pfD[k - M]);
        b = fMin(pfD[k + 1], pfD[k - 1]);
    } else {
        a = fMin(fAbs(pfD[k + M]), fAbs(pfD[k - M]));
        b = fMin(fAbs(pfD[k + 1]), fAbs(pfD[k - 1]));
    }
    // two-sided: u solves (u - a)^2 + (u - b)^2 = 1, real while |a - b| <= sqrt(2). This march
    // takes it only while |a - b| <= 1 (in float), far neighbours included, and the one-sided
    // step min(a, b) + 1 beyond. The distance plug-in's march (fMarchValue in distance/sdf_fm.cpp)
    // tests (a - b)^2 < 2 instead and never takes it next to a far value: the two routines differ
    // on purpose, each keeps its own results.
    const float fDiff = a - b;
    float u;
    if (fAbs(fDiff) <= 1.0f)
        u = static_cast<float>((a + b + std::sqrt(2.0 - static_cast<double>(fDiff * fDiff))) * 0.5);
    else
        u = fMin(a, b) + 1.0f;
    return v > 0 ? u : -u;
}

// Asks for the 3 x 3 block around point k while the heap is reordered; changes no value.
inline void PrefetchBlock(const float *pfD, const int *piBurnt, const int *piFlag, size_t k, int M)
{
    for (int i = -1; i <= 1; i++) {
        const size_t c = k + static_cast<ptrdiff_t>(i) * M - 1; // k - 1 stays >= 0 near the border
        OSTREL_PREFETCH(pfD + c);
        OSTREL_PREFETCH(piBurnt + c);
        OSTREL_PREFETCH(piFlag + c);
    }
}

// Marching: accept the nearest point, recompute its unburnt interior neighbours, admit those within
// the band.
void March(SdfWork *psWork, int M, int N, float fBandWidth)
{
    NarrowBand *psBand = &psWork->sNarBand;
    float *pfD = psWork->pfDistance;
    int *piBurnt = psWork->piBurntPixels, *piFlag = psBand->piFlagNarrowBand;
    while (psBand->iNbEntries > 0) {
        const int x = psBand->pix[0], y = psBand->piy[0];
        const size_t kAccepted = x * static_cast<size_t>(M) + y;
        PrefetchBlock(pfD, piBurnt, piFlag, kAccepted, M);
        piBurnt[kAccepted] = 1;
        HeapRemoveMin(psBand);
        piFlag[kAccepted] = 0;
        const int iLo = x > 1 ? x - 1 : 1, iHi = x < N - 2 ? x + 1 : N - 2;
        const int jLo = y > 1 ? y - 1 : 1, jHi = y < M - 2 ? y + 1 : M - 2;
        for (int i = iLo; i <= iHi; i++)
            for (int j = jLo; j <= jHi; j++) {
                const size_t k = i * static_cast<size_t>(M) + j;
                if (piBurnt[k])
                    continue;
                pfD[k] = fMarchValue(pfD, k, M);
                if (!(fAbs(pfD[k]) <= fBandWidth))
                    continue;
                if (piFlag[k] == 0) {
                    piFlag[k] = 1;
                    HeapInsert(psBand, pfD[k], i, j);
                } else {
                    HeapUpdate(psBand, pfD[k], i, j);
                }
            }
    }
}

// Result into g, with the input value where the march never reached; then the border ring from
// the inner ring (rows first, so a corner takes its diagonal inner neighbour).
void Finish(const SdfWork *psWork, FloatGrid g, int M, int N)
{
    const float *pfPhi = psWork->pfValues, *pfD = psWork->pfDistance;
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++) {
            const size_t k = x * static_cast<size_t>(M) + y;
            g[x][y] = fAbs(pfD[k]) == kfFarValue ? pfPhi[k] : pfD[k];
        }
    GridCopyBorderRing(g, M, N);
}

} // namespace

int iFM2D_SDF(FloatGrid g, const int *piDims, float fBandWidth)
{
    const int M = piDims[0], N = piDims[1];
    if (M < 2 || N < 2) {
        HostPrintf("iFM2D_SDF: the grid must have at least 2 rows and 2 columns\n");
        return 0;
    }
    SdfWork sWork;
    if (!iMarchArraysObtain(&sWork, static_cast<size_t>(M) * static_cast<size_t>(N), M,
                            "pfDistSDF", "pfNewSDF"))
        return 0;
    Initialise(&sWork, g, M, N);
    March(&sWork, M, N, fBandWidth);
    Finish(&sWork, g, M, N);
    MarchArraysRelease(&sWork);
    return 1;
}
