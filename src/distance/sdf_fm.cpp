// Signed distance by fast marching on an image enlarged by a ring of sign points.
//
// The enlarged grid has R = M+2 rows and N+2 columns; image point (x, y) is enlarged point
// (x+1, y+1), stored at (x+1)*R + (y+1). Ring points are marked burnt and in the band, so the
// march never recomputes them and needs no bound test. Stored values are floats; square roots are
// taken in double precision.
#include "sdf_fm.h"

#include "kernel/march_arrays.h"
#include "kernel/prefetch.h"
#include "seam/seam.h"

#include <cfloat>
#include <cmath>

namespace {

constexpr float kfReinitStep = 0.6f;  // time step of the reinitialisation equation

struct FmWork {
    // pfValues is P: input and ring values, then the current seed values during the steps;
    // pfDistance is D: the working signed distance
    MarchArrays sMarch;
    NarrowBand sNarBandTemp; // seeds between the two halves of a step; no flags, no index
};

inline float fAbs(float k) { return k >= 0 ? k : -k; }
inline float fMin(float a, float b) { return b < a ? b : a; }
inline float fMax(float a, float b) { return a < b ? b : a; }
inline float fSignValue(float v) { return v >= 0 ? kfFarValue : -kfFarValue; }

void ReleaseWork(FmWork *psWork)
{
    MarchArraysRelease(&psWork->sMarch);
    NarrowBandRelease(&psWork->sNarBandTemp);
}

// Image values and their sign values inside, the ring carrying the sign of its
// image neighbour (rows first, so a corner takes its diagonal neighbour's sign).
void FillGrids(FmWork *psWork, const float *pfPhi, int M, int N)
{
    const size_t R = static_cast<size_t>(M) + 2;
    float *P = psWork->sMarch.pfValues, *D = psWork->sMarch.pfDistance;
    int *piFlag = psWork->sMarch.sNarBand.piFlagNarrowBand;
    int *piBurnt = psWork->sMarch.piBurntPixels;
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++) {
            const size_t k = (x + 1) * R + (y + 1);
            P[k] = pfPhi[x * static_cast<size_t>(M) + y];
            D[k] = fSignValue(P[k]);
        }
    auto SetRing = [&](size_t k, float fFrom) {
        piFlag[k] = 1;
        piBurnt[k] = 1;
        P[k] = D[k] = fSignValue(fFrom);
    };
    for (int X = 0; X <= N + 1; X++) {
        SetRing(X * R, P[X * R + 1]);
        SetRing(X * R + M + 1, P[X * R + M]);
    }
    for (int Y = 0; Y <= M + 1; Y++) {
        SetRing(Y, P[R + Y]);
        SetRing((N + 1) * R + Y, P[N * R + Y]);
    }
}

// Godunov upwind gradient components at a point of value p0 with neighbour values e, w, s, n, in
// the precision T of the caller.
template <typename T>
void UpwindComponents(T p0, T e, T w, T s, T n, T *pGx, T *pGy)
{
    const T dxp = e - p0, dxm = p0 - w, dyp = s - p0, dym = p0 - n;
    const T z = 0;
    auto Max = [](T a, T b) { return a < b ? b : a; };
    auto Min = [](T a, T b) { return b < a ? b : a; };
    if (p0 >= 0) {
        *pGx = Max(Max(dxm, z), -Min(dxp, z));
        *pGy = Max(Max(dym, z), -Min(dyp, z));
    } else {
        *pGx = Max(Max(dxp, z), -Min(dxm, z));
        *pGy = Max(Max(dyp, z), -Min(dym, z));
    }
}

// One explicit step of the reinitialisation equation at point k of P, with the Godunov upwind
// gradient and the smoothed sign p0 / sqrt(p0^2 + G^2). Where p0^2 + G^2 is 0 in float (p0 = G = 0,
// or both so small that their squares underflow) the sign is taken as 0 and the point keeps p0,
// never an infinite or undefined step.
//
// Values beyond about 1e19 overflow the float squares (and beyond about 1.7e38 the differences):
// such a step is taken in double instead, where it cannot overflow, and its result, which lies
// between 0.4 p0 and p0 + 0.6, is finite in float again. A nonzero p0 keeps its sign: where either
// way rounds a denormal result to 0, the point keeps the smallest float of that sign.
float fReinitStep(const float *P, size_t k, size_t R)
{
    const float p0 = P[k];
    float gx, gy;
    UpwindComponents(p0, P[k + R], P[k - R], P[k + 1], P[k - 1], &gx, &gy);
    const float G = static_cast<float>(std::sqrt(static_cast<double>(gx * gx + gy * gy)));
    const float fDen = p0 * p0 + G * G;
    float fNew;
    if (fDen <= FLT_MAX) {
        const float s = fDen > 0 ? static_cast<float>(p0 / std::sqrt(static_cast<double>(fDen))) : 0.0f;
        fNew = p0 - kfReinitStep * s * (G - 1.0f);
    } else {
        double dGx, dGy;
        UpwindComponents<double>(p0, P[k + R], P[k - R], P[k + 1], P[k - 1], &dGx, &dGy);
        const double dG = std::sqrt(dGx * dGx + dGy * dGy);
        const double dS = p0 / std::sqrt(static_cast<double>(p0) * p0 + dG * dG);
        fNew = static_cast<float>(p0 - kfReinitStep * dS * (dG - 1.0));
    }
    if (p0 > 0 && !(fNew > 0))
        return FLT_TRUE_MIN;
    if (p0 < 0 && !(fNew < 0))
        return -FLT_TRUE_MIN;
    return fNew;
}

// Inner points with a strict sign change among the five values become seeds.
void Seed(FmWork *psWork, int M, int N)
{
    const size_t R = static_cast<size_t>(M) + 2;
    const float *P = psWork->sMarch.pfValues;
    float *D = psWork->sMarch.pfDistance;
    for (int X = 1; X <= N; X++)
        for (int Y = 1; Y <= M; Y++) {
            const size_t k = X * R + Y;
            const float fHigh = fMax(fMax(fMax(P[k], P[k + R]), fMax(P[k - R], P[k + 1])), P[k - 1]);
            const float fLow = fMin(fMin(fMin(P[k], P[k + R]), fMin(P[k - R], P[k + 1])), P[k - 1]);
            if (!(fHigh >= 0 && fLow < 0))
                continue;
            D[k] = fReinitStep(P, k, R);
            HeapInsert(&psWork->sMarch.sNarBand, D[k], X, Y);
            psWork->sMarch.sNarBand.piFlagNarrowBand[k] = 1;
            psWork->sMarch.piBurntPixels[k] = 1;
        }
}

// Seed values into P, then iNbReinitSteps simultaneous steps on all seeds, passed
// through sNarBandTemp so that each step reads only the previous one.
void ReinitSeeds(FmWork *psWork, size_t R, int iNbReinitSteps)
{
    NarrowBand *psMain = &psWork->sMarch.sNarBand, *psTemp = &psWork->sNarBandTemp;
    float *P = psWork->sMarch.pfValues, *D = psWork->sMarch.pfDistance;
    const int S = psMain->iNbEntries;
    for (int i = 0; i < S; i++) {
        const size_t k = psMain->pix[i] * R + psMain->piy[i];
        P[k] = D[k];
    }
    for (int iStep = 0; iStep < iNbReinitSteps; iStep++) {
        for (int i = 0; i < S; i++) {
            const int X = psMain->pix[0], Y = psMain->piy[0];
            HeapRemoveMin(psMain);
            const size_t k = X * R + Y;
            D[k] = fReinitStep(P, k, R);
            HeapInsert(psTemp, D[k], X, Y);
        }
        for (int i = 0; i < S; i++) {
            const int X = psTemp->pix[0], Y = psTemp->piy[0];
            const float fKey = psTemp->pfPhiValue[0];
            HeapRemoveMin(psTemp);
            const size_t k = X * R + Y;
            P[k] = fKey;
            HeapInsert(psMain, D[k], X, Y);
        }
    }
}

// First-order eikonal update of point k from its four axis neighbours, keeping its sign: one-sided
// when a neighbour pair is far or the two values differ too much, two-sided otherwise.
inline float fMarchValue(const float *D, size_t k, size_t R)
{
    const float v = D[k];
    float a, b;
    if (v > 0) {
        a = fMin(D[k + R], D[k - R]);
        b = fMin(D[k + 1], D[k - 1]);
    } else {
        a = fMin(fAbs(D[k + R]), fAbs(D[k - R]));
        b = fMin(fAbs(D[k + 1]), fAbs(D[k - 1]));
    }
    // two-sided: u solves (u - a)^2 + (u - b)^2 = 1, real while (a - b)^2 <= 2. This march takes
    // it while (a - b)^2 < 2 (in float) and neither value is far. The segmentation's
    // re-distancing (fMarchValue in kernel/sdf.cpp) tests |a - b| <= 1 instead, far values
    // included: the two routines differ on purpose, each keeps its own results.
    float u = fMin(a, b) + 1.0f;
    if (a != kfFarValue && b != kfFarValue) {
        const float q = (a - b) * (a - b);
        if (q < 2.0f) {
            const float fSum = a + b; // beyond FLT_MAX only for values above about 1.7e38
            const double dSum = fSum <= FLT_MAX ? fSum : static_cast<double>(a) + b;
            u = static_cast<float>((dSum + std::sqrt(2.0 - static_cast<double>(q))) * 0.5);
        }
    }
    return v > 0 ? u : -u;
}

// Asks for the 3 x 3 block around point k while the heap is reordered; changes no value.
inline void PrefetchBlock(const float *D, const int *piBurnt, const int *piFlag, size_t k, size_t R)
{
    for (size_t c = k - R - 1; c <= k + R - 1; c += R) { // k is inner, so k - R - 1 >= 0
        OSTREL_PREFETCH(D + c);
        OSTREL_PREFETCH(piBurnt + c);
        OSTREL_PREFETCH(piFlag + c);
    }
}

// Marching: accept the nearest point, recompute its unburnt neighbours, admit those within the band.
// Ring points are burnt, so every neighbour of an image point that is recomputed is inner.
void March(FmWork *psWork, size_t R, float fBandWidth)
{
    NarrowBand *psBand = &psWork->sMarch.sNarBand;
    float *D = psWork->sMarch.pfDistance;
    int *piBurnt = psWork->sMarch.piBurntPixels, *piFlag = psBand->piFlagNarrowBand;
    while (psBand->iNbEntries > 0) {
        const int X = psBand->pix[0], Y = psBand->piy[0];
        const size_t kAccepted = X * R + Y;
        PrefetchBlock(D, piBurnt, piFlag, kAccepted, R);
        piBurnt[kAccepted] = 1;
        HeapRemoveMin(psBand);
        piFlag[kAccepted] = 0;
        for (int i = X - 1; i <= X + 1; i++)
            for (int j = Y - 1; j <= Y + 1; j++) {
                const size_t k = i * R + j;
                if (piBurnt[k])
                    continue;
                D[k] = fMarchValue(D, k, R);
                if (!(fAbs(D[k]) <= fBandWidth))
                    continue;
                if (piFlag[k] == 0) {
                    piFlag[k] = 1;
                    HeapInsert(psBand, D[k], i, j);
                } else {
                    HeapUpdate(psBand, D[k], i, j);
                }
            }
    }
}

// Output: marched values, or the input where the march never reached.
void WriteOutput(const FmWork *psWork, const float *pfPhi, float *pfSDF, int M, int N)
{
    const size_t R = static_cast<size_t>(M) + 2;
    const float *D = psWork->sMarch.pfDistance;
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++) {
            const size_t k = x * static_cast<size_t>(M) + y;
            const float d = D[(x + 1) * R + (y + 1)];
            pfSDF[k] = fAbs(d) == kfFarValue ? pfPhi[k] : d;
        }
}

} // namespace

int SDF_FM(const float *pfPhi, float *pfSDF, const int *piDims, float fBandWidth,
           int iNbReinitSteps)
{
    const int M = piDims[0], N = piDims[1];
    const size_t R = static_cast<size_t>(M) + 2;
    FmWork sWork;
    sWork.sNarBandTemp = NarrowBand{};
    if (!iMarchArraysObtain(&sWork.sMarch, R * (static_cast<size_t>(N) + 2), static_cast<int>(R),
                            "pfDistSDFt", "pfNewSDFt"))
        return 0;
    FillGrids(&sWork, pfPhi, M, N);
    Seed(&sWork, M, N);
    const size_t S = static_cast<size_t>(sWork.sMarch.sNarBand.iNbEntries);
    if (!iNarrowBandObtain(&sWork.sNarBandTemp, S, 0, static_cast<int>(R), "sNarBandTemp")) {
        ReleaseWork(&sWork);
        return 0;
    }
    sWork.sNarBandTemp.iNbEntries = 0;
    ReinitSeeds(&sWork, R, iNbReinitSteps);
    March(&sWork, R, fBandWidth);
    WriteOutput(&sWork, pfPhi, pfSDF, M, N);
    ReleaseWork(&sWork);
    return 1;
}
