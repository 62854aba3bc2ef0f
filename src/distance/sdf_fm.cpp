// Signed distance by fast marching on an image enlarged by a ring of sign points.
//
// The enlarged grid has R = M+2 rows and N+2 columns; image point (x, y) is enlarged point
// (x+1, y+1), stored at (x+1)*R + (y+1). The march recomputes inner points only, so ring points
// keep their sign values. Stored values are floats; square roots are taken in double precision.
//
// In a narrow march D holds a value of its own only where the march wrote one (piBurntPixels then
// says so); every other point reads the sign value of P there, its starting value. So set-up
// writes P alone, and the output is the input except at the points the march wrote, all of them
// within one point of an accepted point.
#include "sdf_fm.h"

#include "kernel/float4.h"
#include "kernel/march_arrays.h"
#include "kernel/prefetch.h"
#include "seam/seam.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

constexpr float kfReinitStep = 0.6f;  // time step of the reinitialisation equation

struct FmWork {
    // pfValues is P: input and ring values, then the current seed values during the steps;
    // pfDistance is D: the working signed distance; piBurntPixels the state of each point
    MarchArrays sMarch;
    NarrowBand sNarBandTemp; // seeds between the two halves of a step; no flags, no index
    int nAccepted;           // accepted points, listed from the end of sNarBand.pix downwards
};

// States in piBurntPixels: 0 while D holds no value of its own, then written, then final.
constexpr int kiWritten = 2;
constexpr int kiBurnt = 1;

inline float fAbs(float k) { return k >= 0 ? k : -k; }
inline float fMin(float a, float b) { return b < a ? b : a; }
inline float fMax(float a, float b) { return a < b ? b : a; }
inline float fSignValue(float v) { return v >= 0 ? kfFarValue : -kfFarValue; }

// Two ways to one result. A narrow march (bWide false) sets up P alone and writes back only what
// it wrote. A march whose band may cover much of the image (bWide) also fills D with the sign
// values first and writes back every point, which costs less than tracking nearly every point.
inline bool bWideBand(float fBandWidth, int M, int N)
{
    return 4.0 * fBandWidth * (static_cast<double>(M) + N) >= static_cast<double>(M) * N;
}

// D at point k: its own value once written, else (narrow) the sign value of P there.
template <bool bWide>
inline float fD(const float *P, const float *D, const int *piState, size_t k)
{
    if (bWide)
        return D[k];
    return piState[k] != 0 ? D[k] : fSignValue(P[k]);
}

void ReleaseWork(FmWork *psWork)
{
    MarchArraysRelease(&psWork->sMarch);
    NarrowBandRelease(&psWork->sNarBandTemp);
}

// Image values inside and, on the ring, the sign value of the image neighbour (rows first, so a
// corner takes its diagonal neighbour's sign); a wide march also puts the sign values into D.
template <bool bWide>
void FillGrids(FmWork *psWork, const float *pfPhi, int M, int N)
{
    const size_t R = static_cast<size_t>(M) + 2;
    float *P = psWork->sMarch.pfValues;
    for (int x = 0; x < N; x++)
        std::memcpy(P + (x + 1) * R + 1, pfPhi + x * static_cast<size_t>(M),
                    static_cast<size_t>(M) * sizeof(float));
    for (int X = 0; X <= N + 1; X++) {
        P[X * R] = fSignValue(P[X * R + 1]);
        P[X * R + M + 1] = fSignValue(P[X * R + M]);
    }
    for (int Y = 0; Y <= M + 1; Y++) {
        P[Y] = fSignValue(P[R + Y]);
        P[(N + 1) * R + Y] = fSignValue(P[N * R + Y]);
    }
    if (bWide) {
        float *D = psWork->sMarch.pfDistance;
        for (size_t k = 0; k < R * (static_cast<size_t>(N) + 2); k++)
            D[k] = fSignValue(P[k]);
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

// Lanes Y to Y+3 of column pfP (between columns pfW and pfE): -1 where the point and its four
// neighbours are all >= 0 or all < 0, so it is no seed; never where a NaN is among them.
inline Int4 iNoSeed4(const float *pfW, const float *pfP, const float *pfE, int Y)
{
    const Float4 e = Load4(pfE + Y), w = Load4(pfW + Y), p = Load4(pfP + Y);
    const Float4 n = Load4(pfP + Y - 1), s = Load4(pfP + Y + 1), z = Splat4(0.0f);
    const Int4 iPositive = iLessEqual4(z, e) & iLessEqual4(z, w) & iLessEqual4(z, p) &
                           iLessEqual4(z, n) & iLessEqual4(z, s);
    const Int4 iNegative = iLess4(e, z) & iLess4(w, z) & iLess4(p, z) & iLess4(n, z) & iLess4(s, z);
    return iPositive | iNegative;
}

void SeedPoint(FmWork *psWork, size_t R, int X, int Y)
{
    const float *P = psWork->sMarch.pfValues;
    const size_t k = X * R + Y;
    const float fHigh = fMax(fMax(fMax(P[k], P[k + R]), fMax(P[k - R], P[k + 1])), P[k - 1]);
    const float fLow = fMin(fMin(fMin(P[k], P[k + R]), fMin(P[k - R], P[k + 1])), P[k - 1]);
    if (!(fHigh >= 0 && fLow < 0))
        return;
    float *D = psWork->sMarch.pfDistance;
    D[k] = fReinitStep(P, k, R);
    HeapInsert(&psWork->sMarch.sNarBand, D[k], X, Y);
    psWork->sMarch.sNarBand.piFlagNarrowBand[k] = 1;
    psWork->sMarch.piBurntPixels[k] = kiBurnt;
}

// Inner points with a strict sign change among the five values become seeds. Runs of eight
// points that cannot be seeds are passed over after one test of all eight.
void Seed(FmWork *psWork, int M, int N)
{
    const size_t R = static_cast<size_t>(M) + 2;
    const float *P = psWork->sMarch.pfValues;
    for (int X = 1; X <= N; X++) {
        const float *pfW = P + (X - 1) * R, *pfP = P + X * R, *pfE = P + (X + 1) * R;
        int Y = 1;
        for (; Y + 7 <= M; Y += 8) {
            if (iAll4(iNoSeed4(pfW, pfP, pfE, Y) & iNoSeed4(pfW, pfP, pfE, Y + 4)))
                continue;
            for (int j = Y; j < Y + 8; j++)
                SeedPoint(psWork, R, X, j);
        }
        for (; Y <= M; Y++)
            SeedPoint(psWork, R, X, Y);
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
template <bool bWide>
inline float fMarchValue(const float *P, const float *D, const int *piState, size_t k, size_t R)
{
    const float v = fD<bWide>(P, D, piState, k);
    const float e = fD<bWide>(P, D, piState, k + R), w = fD<bWide>(P, D, piState, k - R);
    const float s = fD<bWide>(P, D, piState, k + 1), n = fD<bWide>(P, D, piState, k - 1);
    float a, b;
    if (v > 0) {
        a = fMin(e, w);
        b = fMin(s, n);
    } else {
        a = fMin(fAbs(e), fAbs(w));
        b = fMin(fAbs(s), fAbs(n));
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

// Marching: accept the nearest point, recompute its unburnt inner neighbours, admit those within
// the band. Each accepted point is listed at the end of sNarBand.pix: the heap entries and the
// list together never exceed one per inner point.
template <bool bWide>
void March(FmWork *psWork, int M, int N, float fBandWidth)
{
    const size_t R = static_cast<size_t>(M) + 2;
    NarrowBand *psBand = &psWork->sMarch.sNarBand;
    const float *P = psWork->sMarch.pfValues;
    float *D = psWork->sMarch.pfDistance;
    int *piState = psWork->sMarch.piBurntPixels, *piFlag = psBand->piFlagNarrowBand;
    int *piAccepted = psBand->pix + R * (static_cast<size_t>(N) + 2) - 1;
    while (psBand->iNbEntries > 0) {
        const int X = psBand->pix[0], Y = psBand->piy[0];
        const size_t kAccepted = X * R + Y;
        PrefetchBlock(D, piState, piFlag, kAccepted, R);
        piState[kAccepted] = kiBurnt;
        HeapRemoveMin(psBand);
        piFlag[kAccepted] = 0;
        piAccepted[-psWork->nAccepted++] = static_cast<int>(kAccepted);
        const int iLo = X > 1 ? X - 1 : 1, iHi = X < N ? X + 1 : N;
        const int jLo = Y > 1 ? Y - 1 : 1, jHi = Y < M ? Y + 1 : M;
        for (int i = iLo; i <= iHi; i++)
            for (int j = jLo; j <= jHi; j++) {
                const size_t k = i * R + j;
                if (piState[k] == kiBurnt)
                    continue;
                const float d = fMarchValue<bWide>(P, D, piState, k, R);
                D[k] = d;
                piState[k] = kiWritten;
                if (!(fAbs(d) <= fBandWidth))
                    continue;
                if (piFlag[k] == 0) {
                    piFlag[k] = 1;
                    HeapInsert(psBand, d, i, j);
                } else {
                    HeapUpdate(psBand, d, i, j);
                }
            }
    }
}

// Output: the input, then marched values at the points the march wrote (the accepted points and
// their inner neighbours), the input staying where a written value is the far value. A wide march
// passes over every point instead, D holding its sign value where it wrote none.
template <bool bWide>
void WriteOutput(const FmWork *psWork, const float *pfPhi, float *pfSDF, int M, int N)
{
    const size_t R = static_cast<size_t>(M) + 2;
    const float *D = psWork->sMarch.pfDistance;
    if (bWide) {
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++) {
                const size_t k = x * static_cast<size_t>(M) + y;
                const float d = D[(x + 1) * R + (y + 1)];
                pfSDF[k] = fAbs(d) == kfFarValue ? pfPhi[k] : d;
            }
        return;
    }
    const int *piState = psWork->sMarch.piBurntPixels;
    if (pfSDF != pfPhi)
        std::memcpy(pfSDF, pfPhi, static_cast<size_t>(M) * static_cast<size_t>(N) * sizeof(float));
    const int *piAccepted = psWork->sMarch.sNarBand.pix + R * (static_cast<size_t>(N) + 2) - 1;
    for (int a = 0; a < psWork->nAccepted; a++) {
        const int X = static_cast<int>(piAccepted[-a] / R), Y = static_cast<int>(piAccepted[-a] % R);
        const int iLo = X > 1 ? X - 1 : 1, iHi = X < N ? X + 1 : N;
        const int jLo = Y > 1 ? Y - 1 : 1, jHi = Y < M ? Y + 1 : M;
        for (int i = iLo; i <= iHi; i++)
            for (int j = jLo; j <= jHi; j++) {
                const size_t k = i * R + j;
                if (piState[k] == 0)
                    continue;
                const size_t q = (i - 1) * static_cast<size_t>(M) + (j - 1);
                if (fAbs(D[k]) != kfFarValue)
                    pfSDF[q] = D[k];
            }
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
    sWork.nAccepted = 0;
    if (!iMarchArraysObtain(&sWork.sMarch, R * (static_cast<size_t>(N) + 2), static_cast<int>(R),
                            "pfDistSDFt", "pfNewSDFt"))
        return 0;
    const bool bWide = bWideBand(fBandWidth, M, N);
    if (bWide)
        FillGrids<true>(&sWork, pfPhi, M, N);
    else
        FillGrids<false>(&sWork, pfPhi, M, N);
    Seed(&sWork, M, N);
    const size_t S = static_cast<size_t>(sWork.sMarch.sNarBand.iNbEntries);
    if (!iNarrowBandObtain(&sWork.sNarBandTemp, S, 0, static_cast<int>(R), "sNarBandTemp")) {
        ReleaseWork(&sWork);
        return 0;
    }
    sWork.sNarBandTemp.iNbEntries = 0;
    ReinitSeeds(&sWork, R, iNbReinitSteps);
    if (bWide) {
        March<true>(&sWork, M, N, fBandWidth);
        WriteOutput<true>(&sWork, pfPhi, pfSDF, M, N);
    } else {
        March<false>(&sWork, M, N, fBandWidth);
        WriteOutput<false>(&sWork, pfPhi, pfSDF, M, N);
    }
    ReleaseWork(&sWork);
    return 1;
}
