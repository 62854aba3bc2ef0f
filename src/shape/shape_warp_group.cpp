// One pass of cubic B-spline resampling for several grids under the same pose and mask.
#include "shape/shape_warp_group.h"

#include "kernel/float8.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace
{

constexpr float kfMaskFloor = 0.0001f; // points with a mask at or below it are set to 0

// Backward map (x', y') = A (x, y) + o; entries of A in double, stored as floats. 0 for a
// shearing switch other than 0 or 1.
int BackwardMap(const float *pfT, int iShearing, float *pfA, float *pfO)
{
    const float fXc = pfT[0], fYc = pfT[1];
    const double s = pfT[2], dCos = std::cos(static_cast<double>(pfT[3]));
    const double dSin = std::sin(static_cast<double>(pfT[3]));
    if (iShearing == 0) {
        pfA[0] = static_cast<float>(s * dCos);
        pfA[1] = static_cast<float>(s * dSin);
        pfA[2] = static_cast<float>(-s * dSin);
        pfA[3] = static_cast<float>(s * dCos);
    } else if (iShearing == 1) {
        const double h = pfT[6];
        pfA[0] = static_cast<float>(s * dCos);
        pfA[1] = static_cast<float>(s * h * dCos + s * dSin);
        pfA[2] = static_cast<float>(-s * dSin);
        pfA[3] = static_cast<float>(-s * h * dSin + s * dCos);
    } else {
        return 0;
    }
    pfO[0] = fXc + pfT[4] - (pfA[0] * fXc + pfA[1] * fYc);
    pfO[1] = fYc + pfT[5] - (pfA[2] * fXc + pfA[3] * fYc);
    return 1;
}

constexpr int kiGridsMax = 8; // grids evaluated side by side at most

// For each of the G grids, sum_k wx[k] (sum_l wy[l] c(i0 + k, j0 + l)), both sums in float
// from 0, the inner over y. The grids advance together, so their independent sums overlap in
// time while each keeps its own order of operations.
template <int G>
inline void CubicValues(const float *const *apfCoef, size_t iBase, int M, const float *pfWx,
                        const float *pfWy, float *pfValue)
{
    float afValue[G];
    for (int g = 0; g < G; g++)
        afValue[g] = 0.0f;
    for (int k = 0; k < 4; k++) {
        const size_t iColumn = iBase + static_cast<size_t>(k) * M;
        float afInner[G];
        for (int g = 0; g < G; g++)
            afInner[g] = 0.0f;
        for (int l = 0; l < 4; l++)
            for (int g = 0; g < G; g++)
                afInner[g] = afInner[g] + pfWy[l] * apfCoef[g][iColumn + l];
        for (int g = 0; g < G; g++)
            afValue[g] = afValue[g] + pfWx[k] * afInner[g];
    }
    for (int g = 0; g < G; g++)
        pfValue[g] = afValue[g];
}

constexpr int kiRun = 32; // points of a column whose supports and weights are found together

// Support and weights of the cubic spline at the points y0 .. y0 + iCount - 1 of column x:
// t = x' - floor(x'), w3 = t^3/6, w0 = 1/6 + t(t - 1)/2 - w3, w2 = t + w0 - 2 w3,
// w1 = 1 - w0 - w2 - w3, likewise along y. A point whose position is outside [-1, N] x [-1, M]
// (or not a number), or whose support leaves the grid, is marked outside. The floor is taken by
// truncation, exact on that range. Independent per point, so the loop runs lane by lane.
struct CubicRunWeights {
    float afWx[4][kiRun], afWy[4][kiRun];
    int aiBase[kiRun], aiInside[kiRun];
};

void RunWeights(CubicRunWeights *psW, int x, int y0, int iCount, int N, int M, const float *pfA,
                const float *pfO, bool bPose)
{
    const float fX = static_cast<float>(x);
    for (int r = 0; r < iCount; r++) {
        const float fY = static_cast<float>(y0 + r);
        float fXp = bPose ? (pfA[0] * fX + pfA[1] * fY) + pfO[0] : 0.0f;
        float fYp = bPose ? (pfA[2] * fX + pfA[3] * fY) + pfO[1] : 0.0f;
        const bool bRange = fXp >= -1.0f && fXp <= static_cast<float>(N) && fYp >= -1.0f &&
                            fYp <= static_cast<float>(M);
        fXp = bRange ? fXp : 0.0f;
        fYp = bRange ? fYp : 0.0f;
        int ix = static_cast<int>(fXp), iy = static_cast<int>(fYp);
        ix -= fXp < static_cast<float>(ix);
        iy -= fYp < static_cast<float>(iy);
        psW->aiInside[r] = bRange && ix >= 1 && ix + 2 < N && iy >= 1 && iy + 2 < M;
        psW->aiBase[r] = psW->aiInside[r] ? (ix - 1) * M + (iy - 1) : 0;
        const float t = fXp - static_cast<float>(ix), u = fYp - static_cast<float>(iy);
        psW->afWx[3][r] = t * t * t / 6.0f;
        psW->afWx[0][r] = 1.0f / 6.0f + t * (t - 1.0f) / 2.0f - psW->afWx[3][r];
        psW->afWx[2][r] = t + psW->afWx[0][r] - 2.0f * psW->afWx[3][r];
        psW->afWx[1][r] = 1.0f - psW->afWx[0][r] - psW->afWx[2][r] - psW->afWx[3][r];
        psW->afWy[3][r] = u * u * u / 6.0f;
        psW->afWy[0][r] = 1.0f / 6.0f + u * (u - 1.0f) / 2.0f - psW->afWy[3][r];
        psW->afWy[2][r] = u + psW->afWy[0][r] - 2.0f * psW->afWy[3][r];
        psW->afWy[1][r] = 1.0f - psW->afWy[0][r] - psW->afWy[2][r] - psW->afWy[3][r];
    }
}

// The pass over every point, column by column in runs: masked points get 0, points whose
// support leaves the grid their grid's fill, the others the iLive values fnValues(sW, r, afValue)
// computes for point r of the run.
template <class Values>
OSTREL_INLINE void WarpPoints(FloatGrid *appfLive, int iLive, const float *afLiveFill,
                              FloatGrid ppfMask, int N, int M, const float *pfTransform,
                              int iShearing, Values fnValues)
{
    float afValue[kiGridsMax];
    float afA[4] = {0, 0, 0, 0}, afO[2] = {0, 0};
    // without a usable pose every position is (0, 0): its support leaves the grid
    const bool bPose = BackwardMap(pfTransform, iShearing, afA, afO) != 0;
    CubicRunWeights sW;
    for (int x = 0; x < N; x++) {
        for (int y0 = 0; y0 < M; y0 += kiRun) {
            const int iRun = M - y0 < kiRun ? M - y0 : kiRun;
            RunWeights(&sW, x, y0, iRun, N, M, afA, afO, bPose);
            for (int r = 0; r < iRun; r++) {
                const int y = y0 + r;
                if (ppfMask && !(ppfMask[x][y] > kfMaskFloor)) {
                    for (int g = 0; g < iLive; g++)
                        appfLive[g][x][y] = 0.0f;
                    continue;
                }
                if (!sW.aiInside[r]) {
                    for (int g = 0; g < iLive; g++)
                        appfLive[g][x][y] = afLiveFill[g];
                    continue;
                }
                fnValues(sW, r, afValue);
                for (int g = 0; g < iLive; g++)
                    appfLive[g][x][y] = afValue[g];
            }
        }
    }
}

// Exactly G grids, each from its own coefficient array.
template <int G>
void WarpLive(FloatGrid *appfLive, const float *const *apfLive, const float *afLiveFill,
              FloatGrid ppfMask, int N, int M, const float *pfTransform, int iShearing)
{
    WarpPoints(appfLive, G, afLiveFill, ppfMask, N, M, pfTransform, iShearing,
               [&](const CubicRunWeights &sW, int r, float *afValue) {
                   const float afWx[4] = {sW.afWx[0][r], sW.afWx[1][r], sW.afWx[2][r],
                                          sW.afWx[3][r]};
                   const float afWy[4] = {sW.afWy[0][r], sW.afWy[1][r], sW.afWy[2][r],
                                          sW.afWy[3][r]};
                   CubicValues<G>(apfLive, static_cast<size_t>(sW.aiBase[r]), M, afWx, afWy,
                                  afValue);
               });
}

// The coefficients of iLive grids interleaved: value i of grid g at i*kiGridsMax + g, so that the
// values of all grids at one point are one vector. Lanes without a grid get 0, so that they
// compute on finite numbers.
void Interleave(float *pfInterleaved, const float *const *apfLive, int iLive, size_t iPlane)
{
    for (size_t i = 0; i < iPlane; i++) {
        float *pf = pfInterleaved + i * kiGridsMax;
        for (int g = 0; g < iLive; g++)
            pf[g] = apfLive[g][i];
        for (int g = iLive; g < kiGridsMax; g++)
            pf[g] = 0.0f;
    }
}

static_assert(kiGridsMax == 8, "one lane vector per point");

// WarpLive on interleaved coefficients: lane g of each vector sum is grid g's sum, with the
// same operations in the same order.
OSTREL_WIDE_CLONES
void WarpInterleaved(FloatGrid *appfLive, const float *pfInterleaved, int iLive,
                     const float *afLiveFill, FloatGrid ppfMask, int N, int M,
                     const float *pfTransform, int iShearing)
{
    const size_t iColumn = static_cast<size_t>(M) * kiGridsMax;
    WarpPoints(appfLive, iLive, afLiveFill, ppfMask, N, M, pfTransform, iShearing,
               [&](const CubicRunWeights &sW, int r, float *afValue) {
                   const float *pf =
                       pfInterleaved + static_cast<size_t>(sW.aiBase[r]) * kiGridsMax;
                   Float8 vValue = Zero8();
                   for (int k = 0; k < 4; k++) {
                       const float *pfColumn = pf + static_cast<size_t>(k) * iColumn;
                       Float8 vInner = Zero8();
                       for (int l = 0; l < 4; l++)
                           vInner = vInner + sW.afWy[l][r] * Load8(pfColumn + l * kiGridsMax);
                       vValue = vValue + sW.afWx[k][r] * vInner;
                   }
                   Store8(afValue, vValue);
               });
}

// WarpLive for 1 to kiGridsMax grids, entry G-1 for G grids.
using WarpLiveRoutine = void (*)(FloatGrid *, const float *const *, const float *, FloatGrid, int,
                                 int, const float *, int);
template <size_t... I>
constexpr std::array<WarpLiveRoutine, sizeof...(I)> aWarpLiveTable(std::index_sequence<I...>)
{
    return {{&WarpLive<static_cast<int>(I) + 1>...}};
}
constexpr auto kapWarpLive = aWarpLiveTable(std::make_index_sequence<kiGridsMax>{});

// At most kiGridsMax grids; null grids are left out of the evaluation.
void WarpSome(FloatGrid *appfGrids, const float *const *apfCoefficients, const float *afFill,
              int iCount, FloatGrid ppfMask, int N, int M, const float *pfT, int iShearing,
              float *pfScratch)
{
    FloatGrid appfLive[kiGridsMax];
    const float *apfLive[kiGridsMax];
    float afLiveFill[kiGridsMax];
    int iLive = 0;
    for (int g = 0; g < iCount; g++)
        if (appfGrids[g]) {
            appfLive[iLive] = appfGrids[g];
            apfLive[iLive] = apfCoefficients[g];
            afLiveFill[iLive++] = afFill[g];
        }
    if (iLive > 1 && pfScratch) {
        Interleave(pfScratch, apfLive, iLive, static_cast<size_t>(M) * static_cast<size_t>(N));
        WarpInterleaved(appfLive, pfScratch, iLive, afLiveFill, ppfMask, N, M, pfT, iShearing);
    } else if (iLive > 0) {
        kapWarpLive[iLive - 1](appfLive, apfLive, afLiveFill, ppfMask, N, M, pfT, iShearing);
    }
}

} // namespace

void WarpGroupCubic(FloatGrid *appfGrids, const float *const *apfCoefficients, const float *afFill,
                    int iCount, FloatGrid ppfMask, int N, int M, const float *pfTransform,
                    int iShearing, float *pfScratch)
{
    for (int g0 = 0; g0 < iCount; g0 += kiGridsMax)
        WarpSome(appfGrids + g0, apfCoefficients + g0, afFill + g0,
                 iCount - g0 < kiGridsMax ? iCount - g0 : kiGridsMax, ppfMask, N, M, pfTransform,
                 iShearing, pfScratch);
}

size_t WarpGroupScratchFloats(int M, int N)
{
    return static_cast<size_t>(M) * static_cast<size_t>(N) * kiGridsMax;
}
