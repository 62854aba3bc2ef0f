// One pass of cubic B-spline resampling for several grids under the same pose and mask, and the
// group of warps that converts its grids and reports each warp in turn.
#include "bspline/bspline_group.h"

#include "bspline/bspline_images.h"
#include "bspline/bspline_map.h"
#include "kernel/float4.h"
#include "kernel/float8.h"
#include "parallel/parallel_for.h"
#include "seam/seam.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace
{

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

// The value of point r of the table for every grid: the fill where its support leaves the grid.
template <class Values>
OSTREL_INLINE void WritePoint(FloatGrid *appfLive, int iLive, const float *afLiveFill, int x,
                              int y, const CubicRunWeights &sW, int r, Values fnValues)
{
    float afValue[kiGridsMax];
    if (!sW.aiInside[r]) {
        for (int g = 0; g < iLive; g++)
            appfLive[g][x][y] = afLiveFill[g];
        return;
    }
    fnValues(sW, r, afValue);
    for (int g = 0; g < iLive; g++)
        appfLive[g][x][y] = afValue[g];
}

// Point (x, y) alone: 0 outside the mask, else its own one-point table and its value.
template <class Values>
OSTREL_INLINE void WriteMaskedPoint(FloatGrid *appfLive, int iLive, const float *afLiveFill,
                                    FloatGrid ppfMask, int x, int y, int N, int M,
                                    const float *pfA, const float *pfO, bool bPose,
                                    CubicRunWeights *psW, Values fnValues)
{
    if (!bResampled(ppfMask, x, y)) {
        for (int g = 0; g < iLive; g++)
            appfLive[g][x][y] = 0.0f;
        return;
    }
    CubicRunWeightsOf(psW, x, y, 1, N, M, pfA, pfO, bPose);
    WritePoint(appfLive, iLive, afLiveFill, x, y, *psW, 0, fnValues);
}

// The pass over the points of columns x0 .. x1-1, column by column: masked points get 0, the
// others the value fnValues(sW, r, afValue) computes for point r of the table. Without a mask the
// table is made for runs of a column; with one (a narrow band, mostly) for each resampled point
// alone.
template <class Values>
OSTREL_INLINE void WarpPoints(FloatGrid *appfLive, int iLive, const float *afLiveFill,
                              FloatGrid ppfMask, int N, int M, const float *pfTransform,
                              int iShearing, int x0, int x1, Values fnValues)
{
    float afA[4] = {0, 0, 0, 0}, afO[2] = {0, 0};
    // without a usable pose every position is (0, 0): its support leaves the grid
    const bool bPose = iBackwardMap(pfTransform, iShearing, afA, afO) != 0;
    CubicRunWeights sW;
    for (int x = x0; x < x1; x++) {
        if (ppfMask) {
            for (int y = 0; y < M; y++)
                WriteMaskedPoint(appfLive, iLive, afLiveFill, ppfMask, x, y, N, M, afA, afO,
                                 bPose, &sW, fnValues);
            continue;
        }
        for (int y0 = 0; y0 < M; y0 += kiCubicRun) {
            const int iRun = M - y0 < kiCubicRun ? M - y0 : kiCubicRun;
            CubicRunWeightsOf(&sW, x, y0, iRun, N, M, afA, afO, bPose);
            for (int r = 0; r < iRun; r++)
                WritePoint(appfLive, iLive, afLiveFill, x, y0 + r, sW, r, fnValues);
        }
    }
}

// Columns are independent: a resampling pass shares them among the threads.
template <class Columns> void ForColumns(int N, int M, Columns fnColumns)
{
    parallel_for_chunks(N, parallel_line_grain(M) / 4 + 1, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        fnColumns(static_cast<int>(iBegin), static_cast<int>(iEnd));
    });
}

// The same for a few operations per point (codes, flags) over iItems items of an N x M grid: on
// a small grid on this thread alone (see parallel_cheap_grain).
template <class Columns> void ForCheapColumns(int iItems, int N, int M, Columns fnColumns)
{
    parallel_for_chunks(iItems, parallel_cheap_grain(iItems, static_cast<ptrdiff_t>(N) * M),
                        [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        fnColumns(static_cast<int>(iBegin), static_cast<int>(iEnd));
    });
}

// Exactly G grids, each from its own coefficient array.
template <int G>
void WarpLive(FloatGrid *appfLive, const float *const *apfLive, const float *afLiveFill,
              FloatGrid ppfMask, int N, int M, const float *pfTransform, int iShearing)
{
    ForColumns(N, M, [&](int x0, int x1) {
        WarpPoints(appfLive, G, afLiveFill, ppfMask, N, M, pfTransform, iShearing, x0, x1,
                   [&](const CubicRunWeights &sW, int r, float *afValue) {
                       const float afWx[4] = {sW.afWx[0][r], sW.afWx[1][r], sW.afWx[2][r],
                                              sW.afWx[3][r]};
                       const float afWy[4] = {sW.afWy[0][r], sW.afWy[1][r], sW.afWy[2][r],
                                              sW.afWy[3][r]};
                       CubicValues<G>(apfLive, sW.aiBase[r], M, afWx, afWy, afValue);
                   });
    });
}

// The coefficients of iLive grids interleaved: value i of grid g at i*kiGridsMax + g, so that the
// values of all grids at one point are one vector. Lanes without a grid get 0, so that they
// compute on finite numbers.
void Interleave(float *pfInterleaved, const float *const *apfLive, int iLive, size_t iPlane)
{
    parallel_for_chunks(static_cast<ptrdiff_t>(iPlane), parallel_min_points(),
                        [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        for (size_t i = static_cast<size_t>(iBegin); i < static_cast<size_t>(iEnd); i++) {
            float *pf = pfInterleaved + i * kiGridsMax;
            for (int g = 0; g < iLive; g++)
                pf[g] = apfLive[g][i];
            for (int g = iLive; g < kiGridsMax; g++)
                pf[g] = 0.0f;
        }
    });
}

static_assert(kiGridsMax == 8, "one lane vector per point");

// WarpLive on interleaved coefficients, columns x0 .. x1-1: lane g of each vector sum is grid g's
// sum, with the same operations in the same order.
OSTREL_WIDE_CLONES
void WarpInterleavedColumns(FloatGrid *appfLive, const float *pfInterleaved, int iLive,
                            const float *afLiveFill, FloatGrid ppfMask, int N, int M,
                            const float *pfTransform, int iShearing, int x0, int x1)
{
    const size_t iColumn = static_cast<size_t>(M) * kiGridsMax;
    WarpPoints(appfLive, iLive, afLiveFill, ppfMask, N, M, pfTransform, iShearing, x0, x1,
               [&](const CubicRunWeights &sW, int r, float *afValue) {
                   const float *pf = pfInterleaved + sW.aiBase[r] * kiGridsMax;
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
        ForColumns(N, M, [&](int x0, int x1) {
            WarpInterleavedColumns(appfLive, pfScratch, iLive, afLiveFill, ppfMask, N, M, pfT,
                                   iShearing, x0, x1);
        });
    } else if (iLive > 0) {
        kapWarpLive[iLive - 1](appfLive, apfLive, afLiveFill, ppfMask, N, M, pfT, iShearing);
    }
}

// Which of the listed points a pass at them visits.
enum RingPoints { RING_TOO, RING_LEFT_OUT, RING_ONLY };

// Points of a cheap loop a listed point's resampling costs about as much as (a table of its own,
// 16 products and sums per grid).
constexpr ptrdiff_t kiListedPointWeight = 16;

// Grain of a loop over listed points: about parallel_min_points() points' worth of work a chunk.
inline ptrdiff_t iListedPointsGrain()
{
    const ptrdiff_t iGrain = parallel_min_points() / kiListedPointWeight;
    return iGrain > 1 ? iGrain : 1;
}

// Exactly G grids at the listed points (those eRing says), each from its own coefficient array:
// per point the same position, support, weights and sums as the pass over every point.
template <int G>
void WarpLiveAt(FloatGrid *appfLive, const float *const *apfLive, const float *afLiveFill,
                FloatGrid ppfMask, const BsplinePoints &sPoints, int N, int M,
                const float *pfTransform, int iShearing, RingPoints eRing)
{
    float afA[4] = {0, 0, 0, 0}, afO[2] = {0, 0};
    const bool bPose = iBackwardMap(pfTransform, iShearing, afA, afO) != 0;
    const auto fnValues = [&](const CubicRunWeights &sT, int r, float *afValue) {
        const float afWx[4] = {sT.afWx[0][r], sT.afWx[1][r], sT.afWx[2][r], sT.afWx[3][r]};
        const float afWy[4] = {sT.afWy[0][r], sT.afWy[1][r], sT.afWy[2][r], sT.afWy[3][r]};
        CubicValues<G>(apfLive, sT.aiBase[r], M, afWx, afWy, afValue);
    };
    // each listed point is written by one chunk alone: the list is shared among the threads
    parallel_for_chunks(sPoints.iCount, iListedPointsGrain(), [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        CubicRunWeights sW;
        for (ptrdiff_t i = iBegin; i < iEnd; i++) {
            const int p = sPoints.piPoints[i];
            const int x = p / M, y = p - x * M;
            if (eRing != RING_TOO) {
                const bool bRing = x == 0 || x == N - 1 || y == 0 || y == M - 1;
                if (bRing != (eRing == RING_ONLY))
                    continue;
            }
            WriteMaskedPoint(appfLive, G, afLiveFill, ppfMask, x, y, N, M, afA, afO, bPose, &sW,
                             fnValues);
        }
    });
}

using WarpLiveAtRoutine = void (*)(FloatGrid *, const float *const *, const float *, FloatGrid,
                                   const BsplinePoints &, int, int, const float *, int,
                                   RingPoints);
template <size_t... I>
constexpr std::array<WarpLiveAtRoutine, sizeof...(I)> aWarpLiveAtTable(std::index_sequence<I...>)
{
    return {{&WarpLiveAt<static_cast<int>(I) + 1>...}};
}
constexpr auto kapWarpLiveAt = aWarpLiveAtTable(std::make_index_sequence<kiGridsMax>{});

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

namespace {

// WarpGroupCubicAt, grid g left out at the border ring where abRing is given and abRing[g] is
// false: all grids at the other points, then those kept at the ring's points.
void WarpGroupAt(FloatGrid *appfGrids, const float *const *apfCoefficients, const float *afFill,
                 const bool *abRing, int iCount, FloatGrid ppfMask, const BsplinePoints &sPoints,
                 int N, int M, const float *pfTransform, int iShearing)
{
    for (int g0 = 0; g0 < iCount; g0 += kiGridsMax) {
        FloatGrid appfLive[kiGridsMax], appfRing[kiGridsMax];
        const float *apfLive[kiGridsMax], *apfRing[kiGridsMax];
        float afLiveFill[kiGridsMax], afRingFill[kiGridsMax];
        int iLive = 0, iRing = 0;
        for (int g = g0; g < iCount && g < g0 + kiGridsMax; g++)
            if (appfGrids[g]) {
                appfLive[iLive] = appfGrids[g];
                apfLive[iLive] = apfCoefficients[g];
                afLiveFill[iLive++] = afFill[g];
                if (!abRing || abRing[g]) {
                    appfRing[iRing] = appfGrids[g];
                    apfRing[iRing] = apfCoefficients[g];
                    afRingFill[iRing++] = afFill[g];
                }
            }
        if (iLive == 0)
            continue;
        if (iRing == iLive) {
            kapWarpLiveAt[iLive - 1](appfLive, apfLive, afLiveFill, ppfMask, sPoints, N, M,
                                     pfTransform, iShearing, RING_TOO);
            continue;
        }
        kapWarpLiveAt[iLive - 1](appfLive, apfLive, afLiveFill, ppfMask, sPoints, N, M,
                                 pfTransform, iShearing, RING_LEFT_OUT);
        if (iRing > 0)
            kapWarpLiveAt[iRing - 1](appfRing, apfRing, afRingFill, ppfMask, sPoints, N, M,
                                     pfTransform, iShearing, RING_ONLY);
    }
}

} // namespace

void WarpGroupCubicAt(FloatGrid *appfGrids, const float *const *apfCoefficients,
                      const float *afFill, int iCount, FloatGrid ppfMask,
                      const BsplinePoints &sPoints, int N, int M, const float *pfTransform,
                      int iShearing)
{
    WarpGroupAt(appfGrids, apfCoefficients, afFill, nullptr, iCount, ppfMask, sPoints, N, M,
                pfTransform, iShearing);
}

namespace {

constexpr double kdFarMargin = 1e-4; // share of the largest magnitude added to the band

// The far codes of the coefficients: 1 above fBound, 2 below -fBound, else 0 (NaN: 0).
OSTREL_INLINE unsigned char FarCode(float c, float fBound)
{
    return static_cast<unsigned char>((c > fBound) | ((c < -fBound) << 1));
}

// The far codes of the coefficients of columns x0 .. x1-1, one byte each, in pcCodes.
OSTREL_WIDE_CLONES
void FarCodes(const float *pfCoef, int M, float fBound, unsigned char *pcCodes, int x0, int x1)
{
    const size_t iBegin = static_cast<size_t>(x0) * M, iEnd = static_cast<size_t>(x1) * M;
    for (size_t i = iBegin; i < iEnd; i++)
        pcCodes[i] = FarCode(pfCoef[i], fBound);
}

// The far flags of the supports based in columns x0 .. x1-1 (base (bx, by): coefficients
// bx .. bx+3, by .. by+3) from the codes of the coefficients: nonzero where all 16 coefficients
// lie above fBound, or all below -fBound. The codes of four columns and then of four rows are
// and-ed.
OSTREL_WIDE_CLONES
void FarFlags(const unsigned char *pcCodes, int N, int M, unsigned char *pcFar, int x0, int x1)
{
    constexpr int kiRows = 256;
    unsigned char acColumn[kiRows + 3];
    for (int bx = x0; bx < x1; bx++) {
        if (bx + 3 >= N || M < 4)
            continue;
        unsigned char *pc = pcFar + static_cast<size_t>(bx) * M;
        const unsigned char *c0 = pcCodes + static_cast<size_t>(bx) * M;
        const unsigned char *c1 = c0 + M, *c2 = c1 + M, *c3 = c2 + M;
        for (int by0 = 0; by0 + 3 < M; by0 += kiRows) {
            const int iBases = M - 3 - by0 < kiRows ? M - 3 - by0 : kiRows;
            for (int r = 0; r < iBases + 3; r++) {
                const int y = by0 + r;
                acColumn[r] = c0[y] & c1[y] & c2[y] & c3[y];
            }
            for (int r = 0; r < iBases; r++)
                pc[by0 + r] = acColumn[r] & acColumn[r + 1] & acColumn[r + 2] & acColumn[r + 3];
        }
    }
}

// The bound of the far test: the band plus the margin of the largest magnitude of all
// coefficients (a bound of each support's), rounded up to a float. With an infinite
// coefficient no point is far; NaN coefficients are never above or below a bound.
float FarBound(float fLargest, double dBand)
{
    const double dBound = dBand + kdFarMargin * static_cast<double>(fLargest);
    const float fBound = static_cast<float>(dBound);
    return static_cast<double>(fBound) >= dBound ? fBound
                                                  : std::nextafter(fBound, HUGE_VALF);
}

// The exact value of one point, as the pass over every point gives it.
inline float CubicPointValue(const float *pfCoef, int x, int y, int N, int M, const float *pfA,
                             const float *pfO, bool bPose, float fFill)
{
    CubicRunWeights sW;
    CubicRunWeightsOf(&sW, x, y, 1, N, M, pfA, pfO, bPose);
    if (!sW.aiInside[0])
        return fFill;
    const float afWx[4] = {sW.afWx[0][0], sW.afWx[1][0], sW.afWx[2][0], sW.afWx[3][0]};
    const float afWy[4] = {sW.afWy[0][0], sW.afWy[1][0], sW.afWy[2][0], sW.afWy[3][0]};
    float fValue;
    CubicValues<1>(&pfCoef, sW.aiBase[0], M, afWx, afWy, &fValue);
    return fValue;
}

// The point (x, y) and its 4 neighbours, where they hold NaN, get their exact values.
inline void ExactAround(FloatGrid ppfGrid, unsigned char *pcSign, const float *pfCoef, int x,
                        int y, int N, int M, const float *pfA, const float *pfO, bool bPose,
                        float fFill)
{
    const int aiX[5] = {x, x - 1, x + 1, x, x}, aiY[5] = {y, y, y, y - 1, y + 1};
    for (int k = 0; k < 5; k++) {
        const int u = aiX[k], v = aiY[k];
        if (u < 0 || u >= N || v < 0 || v >= M)
            continue;
        const float f = ppfGrid[u][v];
        if (f != f) {
            ppfGrid[u][v] = CubicPointValue(pfCoef, u, v, N, M, pfA, pfO, bPose, fFill);
            pcSign[static_cast<size_t>(u) * M + v] = 0;
        }
    }
}

constexpr int kiCell = 8;     // bases per side of a cell of the coarse far map
static_assert(kiCell == sizeof(uint64_t), "a row of a cell is one word");
constexpr int kiFarRun = 16;  // points of a column tested together against the coarse map
constexpr double kdExactPositions = 1048576.0; // 2^20: float positions off by well below 1

// The coarse far map of the columns of cells cx0 .. cx1-1: a cell has the code of its bases when
// each of its kiCell x kiCell bases exists and all have the same nonzero code, else 0.
void CoarseFar(const unsigned char *pcFar, int N, int M, unsigned char *pcCoarse, int cx0, int cx1)
{
    const int iCellsY = (M + kiCell - 1) / kiCell;
    for (int cx = cx0; cx < cx1; cx++)
        for (int cy = 0; cy < iCellsY; cy++) {
            const int bx0 = cx * kiCell, by0 = cy * kiCell;
            unsigned char c = 0;
            if (bx0 + kiCell - 1 <= N - 4 && by0 + kiCell - 1 <= M - 4) {
                // the kiCell flags of a row of the cell as one word, and-ed, then its bytes
                uint64_t uAll = ~uint64_t{0};
                for (int bx = bx0; bx < bx0 + kiCell; bx++) {
                    uint64_t u;
                    std::memcpy(&u, pcFar + static_cast<size_t>(bx) * M + by0, sizeof u);
                    uAll &= u;
                }
                uAll &= uAll >> 32;
                uAll &= uAll >> 16;
                uAll &= uAll >> 8;
                c = static_cast<unsigned char>(uAll & 3);
            }
            pcCoarse[static_cast<size_t>(cx) * iCellsY + cy] = c;
        }
}

// 1 when the positions of the points of column x up to row y1 (exclusive) have magnitudes
// below kdExactPositions, bounded from the map's entries.
OSTREL_INLINE bool bExactPositions(int x, int y1, const float *pfA, const float *pfO)
{
    const double dMag = std::fabs(static_cast<double>(pfA[0])) * x +
                        std::fabs(static_cast<double>(pfA[1])) * y1 +
                        std::fabs(static_cast<double>(pfO[0])) +
                        std::fabs(static_cast<double>(pfA[2])) * x +
                        std::fabs(static_cast<double>(pfA[3])) * y1 +
                        std::fabs(static_cast<double>(pfO[1]));
    return dMag < kdExactPositions;
}

// The far code (1 above, 2 below the band) shared by every point of the run (x, y0 .. y0 + iRun
// - 1), or 0: the positions are affine in y up to rounding far below 1 (bounded magnitudes), so
// every base lies within one of the box of the end points' bases, and that box's cells all carry
// the code. bColumnExact: the magnitudes are bounded for the whole column already.
OSTREL_INLINE unsigned char RunFarCode(int x, int y0, int iRun, int N, int M, const float *pfA,
                                       const float *pfO, const unsigned char *pcCoarse,
                                       bool bColumnExact)
{
    if (!bColumnExact && !bExactPositions(x, y0 + iRun, pfA, pfO))
        return 0;
    float fXp, fYp;
    int ix0, iy0, ix1, iy1;
    if (!bCubicSupport(x, y0, N, M, pfA, pfO, true, &fXp, &fYp, &ix0, &iy0) ||
        !bCubicSupport(x, y0 + iRun - 1, N, M, pfA, pfO, true, &fXp, &fYp, &ix1, &iy1))
        return 0;
    const int bxLow = (ix0 < ix1 ? ix0 : ix1) - 2, bxHigh = (ix0 > ix1 ? ix0 : ix1);
    const int byLow = (iy0 < iy1 ? iy0 : iy1) - 2, byHigh = (iy0 > iy1 ? iy0 : iy1);
    if (bxLow < 0 || byLow < 0 || bxHigh > N - 4 || byHigh > M - 4)
        return 0;
    const int iCellsY = (M + kiCell - 1) / kiCell;
    unsigned char c = 3;
    for (int cx = bxLow / kiCell; cx <= bxHigh / kiCell; cx++) {
        const unsigned char *pc = pcCoarse + static_cast<size_t>(cx) * iCellsY;
        for (int cy = byLow / kiCell; cy <= byHigh / kiCell; cy++)
            c = c & pc[cy];
    }
    return c;
}

constexpr int kiFarLongRun = 4 * kiFarRun; // a longer run tried first at its start

// The supports of the points (x, y0 .. y0 + kiFarRun - 1), as bCubicSupport finds them:
// positions, floors and the flat index of the first coefficient, or -1 where the support leaves
// the grid (rows beyond the grid are computed too, and not used). Four points at a time in
// vector lanes, each lane the point's own operations.
OSTREL_INLINE void RunSupports(int x, int y0, int N, int M, const float *pfA, const float *pfO,
                               bool bPose, float *__restrict pfXp, float *__restrict pfYp,
                               int *__restrict piX, int *__restrict piY, int *__restrict piBase)
{
#if defined(__GNUC__)
    static_assert(kiFarRun % 4 == 0, "whole vectors");
    const float fA0 = bPose ? pfA[0] : 0.0f, fA1 = bPose ? pfA[1] : 0.0f;
    const float fA2 = bPose ? pfA[2] : 0.0f, fA3 = bPose ? pfA[3] : 0.0f;
    const float fO0 = bPose ? pfO[0] : 0.0f, fO1 = bPose ? pfO[1] : 0.0f;
    const float fX = static_cast<float>(x), fN = static_cast<float>(N),
                fM = static_cast<float>(M);
    for (int r = 0; r < kiFarRun; r += 4) {
        const Int4 vRow = Int4{0, 1, 2, 3} + (y0 + r);
        const Float4 vY = __builtin_convertvector(vRow, Float4);
        Float4 vXp = (fA0 * fX + fA1 * vY) + fO0;
        Float4 vYp = (fA2 * fX + fA3 * vY) + fO1;
        if (!bPose) {
            vXp = Float4{};
            vYp = Float4{};
        }
        const Int4 bRange = (vXp >= -1.0f) & (vXp <= fN) & (vYp >= -1.0f) & (vYp <= fM);
        vXp = (Float4)((Int4)vXp & bRange);
        vYp = (Float4)((Int4)vYp & bRange);
        Int4 vIx = __builtin_convertvector(vXp, Int4), vIy = __builtin_convertvector(vYp, Int4);
        vIx += (Int4)(vXp < __builtin_convertvector(vIx, Float4)); // -1 where true
        vIy += (Int4)(vYp < __builtin_convertvector(vIy, Float4));
        const Int4 bInside = bRange & (vIx >= 1) & (vIx + 2 < N) & (vIy >= 1) & (vIy + 2 < M);
        const Int4 vBase = ((vIx - 1) * M + (vIy - 1)) & bInside;
        const Int4 vOut = vBase | ~bInside; // -1 outside
        std::memcpy(pfXp + r, &vXp, sizeof vXp);
        std::memcpy(pfYp + r, &vYp, sizeof vYp);
        std::memcpy(piX + r, &vIx, sizeof vIx);
        std::memcpy(piY + r, &vIy, sizeof vIy);
        std::memcpy(piBase + r, &vOut, sizeof vOut);
    }
#else
    for (int r = 0; r < kiFarRun; r++) {
        const bool bInside =
            bCubicSupport(x, y0 + r, N, M, pfA, pfO, bPose, &pfXp[r], &pfYp[r], &piX[r], &piY[r]);
        piBase[r] = bInside ? (piX[r] - 1) * M + (piY[r] - 1) : -1;
    }
#endif
}

// A run of the column whose points all carry the far code c: NaN and the code.
OSTREL_INLINE void WriteFarRun(float *pfOut, unsigned char *pcSign, int y0, int iRun,
                               unsigned char c)
{
    const float fNaN = std::nanf("");
    for (int r = 0; r < iRun; r++) {
        pfOut[y0 + r] = fNaN;
        pcSign[y0 + r] = c;
    }
}

// The columns x0 .. x1-1 of WarpCubicNearLevel: each lists its band points in its own stretch
// of piNear (at x*M).
OSTREL_WIDE_CLONES
void NearLevelColumns(FloatGrid ppfGrid, const float *pfCoef, float fFill, int N, int M,
                      const float *pfA, const float *pfO, bool bPose, double dBand,
                      const unsigned char *pcFar, const unsigned char *pcCoarse,
                      BsplineNearLevel *psNear, int x0, int x1)
{
    const float fNaN = std::nanf("");
    const bool bFillInBand = std::fabs(static_cast<double>(fFill)) < dBand;
    for (int x = x0; x < x1; x++) {
        float *pfOut = ppfGrid[x];
        unsigned char *pcSign = psNear->pcSign + static_cast<size_t>(x) * M;
        int *piColumn = psNear->piNear + static_cast<size_t>(x) * M;
        int n = 0;
        const bool bColumnExact = bExactPositions(x, M, pfA, pfO);
        for (int y0 = 0; y0 < M;) {
            // (the last long run of a column may be shorter, down to two short runs)
            const int iLong = M - y0 < kiFarLongRun ? M - y0 : kiFarLongRun;
            if (bPose && y0 % kiFarLongRun == 0 && iLong > kiFarRun) {
                const unsigned char cLong =
                    RunFarCode(x, y0, iLong, N, M, pfA, pfO, pcCoarse, bColumnExact);
                if (cLong) {
                    WriteFarRun(pfOut, pcSign, y0, iLong, cLong);
                    y0 += iLong;
                    continue;
                }
            }
            const int iRun = M - y0 < kiFarRun ? M - y0 : kiFarRun;
            const unsigned char cRun =
                bPose ? RunFarCode(x, y0, iRun, N, M, pfA, pfO, pcCoarse, bColumnExact) : 0;
            if (cRun) {
                WriteFarRun(pfOut, pcSign, y0, iRun, cRun);
                y0 += iRun;
                continue;
            }
            // the supports of a run first (independent per point), then the values
            float afXp[kiFarRun], afYp[kiFarRun];
            int aiX[kiFarRun], aiY[kiFarRun], aiBase[kiFarRun];
            RunSupports(x, y0, N, M, pfA, pfO, bPose, afXp, afYp, aiX, aiY, aiBase);
            // a run whose supports all leave the grid takes the fill value (listed point by
            // point below when the fill lies in the band)
            int iOutside = 0;
            for (int r = 0; r < iRun; r++)
                iOutside += aiBase[r] < 0;
            if (iOutside == iRun && !bFillInBand) {
                for (int r = 0; r < iRun; r++) {
                    pfOut[y0 + r] = fFill;
                    pcSign[y0 + r] = 0;
                }
                y0 += iRun;
                continue;
            }
            for (int r = 0; r < iRun; r++) {
                const int y = y0 + r;
                float fValue;
                pcSign[y] = 0;
                if (aiBase[r] < 0) {
                    fValue = fFill;
                } else if (pcFar[aiBase[r]]) {
                    pfOut[y] = fNaN;
                    pcSign[y] = pcFar[aiBase[r]];
                    continue;
                } else {
                    // the weights of the point's own support, as its one-point table has them
                    float afWx[4], afWy[4];
                    CubicWeights(afXp[r] - static_cast<float>(aiX[r]), &afWx[0], &afWx[1],
                                 &afWx[2], &afWx[3]);
                    CubicWeights(afYp[r] - static_cast<float>(aiY[r]), &afWy[0], &afWy[1],
                                 &afWy[2], &afWy[3]);
                    CubicValues<1>(&pfCoef, static_cast<size_t>(aiBase[r]), M, afWx, afWy,
                                   &fValue);
                }
                pfOut[y] = fValue;
                if (std::fabs(static_cast<double>(fValue)) < dBand)
                    piColumn[n++] = x * M + y;
            }
            y0 += iRun;
        }
        psNear->piColumnCounts[x] = n;
    }
}

// The far flags and the coarse far map of a warp near its level (psNear's pcFar) from its
// coefficients, whose largest magnitude is fLargest: they depend on nothing else.
void NearLevelFarMaps(const float *pfCoef, int N, int M, BsplineNearLevel *psNear, float fLargest)
{
    unsigned char *pcFar = psNear->pcFar;
    const float fBound = FarBound(fLargest, psNear->dBand);
    // the codes of the coefficients go where the coarse map is made from the flags
    unsigned char *pcCoarse = pcFar + static_cast<size_t>(M) * static_cast<size_t>(N);
    ForCheapColumns(N, N, M, [&](int x0, int x1) { FarCodes(pfCoef, M, fBound, pcCoarse, x0, x1); });
    ForCheapColumns(N, N, M, [&](int x0, int x1) { FarFlags(pcCoarse, N, M, pcFar, x0, x1); });
    const int iCellsX = (N + kiCell - 1) / kiCell;
    ForCheapColumns(iCellsX, N, M,
                    [&](int cx0, int cx1) { CoarseFar(pcFar, N, M, pcCoarse, cx0, cx1); });
}

// The first of the iCount ascending points at or past iFrom.
int iFirstFrom(const int *piPoints, int iCount, long long iFrom)
{
    int iLow = 0, iHigh = iCount;
    while (iLow < iHigh) {
        const int iMid = iLow + (iHigh - iLow) / 2;
        if (piPoints[iMid] < iFrom)
            iLow = iMid + 1;
        else
            iHigh = iMid;
    }
    return iLow;
}

// ExactAround at the band points and the points of psAlso of columns xa .. xb-1, the band's
// points still in their columns' stretches of piNear.
void ExactAroundColumns(FloatGrid ppfGrid, const float *pfCoef, float fFill, int N, int M,
                        const float *pfA, const float *pfO, bool bPose,
                        const BsplineNearLevel *psNear, int xa, int xb)
{
    for (int x = xa; x < xb; x++) {
        const int *piColumn = psNear->piNear + static_cast<size_t>(x) * M;
        const int iColumnStart = x * M;
        for (int i = 0; i < psNear->piColumnCounts[x]; i++)
            ExactAround(ppfGrid, psNear->pcSign, pfCoef, x, piColumn[i] - iColumnStart, N, M,
                        pfA, pfO, bPose, fFill);
    }
    if (!psNear->psAlso || xa >= xb)
        return;
    // the list ascends, so its column is found by stepping
    const int *piAlso = psNear->psAlso->piPoints;
    const int iAlso = psNear->psAlso->iCount;
    const int iEnd = iFirstFrom(piAlso, iAlso, static_cast<long long>(xb) * M);
    int x = xa, iColumnStart = xa * M;
    for (int i = iFirstFrom(piAlso, iAlso, static_cast<long long>(xa) * M); i < iEnd; i++) {
        const int p = piAlso[i];
        while (p >= iColumnStart + M) {
            x++;
            iColumnStart += M;
        }
        ExactAround(ppfGrid, psNear->pcSign, pfCoef, x, p - iColumnStart, N, M, pfA, pfO, bPose,
                    fFill);
    }
}

// WarpCubicNearLevel once its far maps are made. The columns are cut into blocks shared among
// the threads, as a resampling pass shares them. A point's exact value depends on the
// coefficients alone, so the order in which ExactAround visits the band's and psAlso's points
// does not matter, only that no two threads touch one point: a block, once its columns are made,
// visits the points of the columns whose neighbours all lie in the block (or off the grid), while
// its lines are in this thread's cache; the points of the columns at the blocks' edges follow on
// the calling thread.
void WarpCubicNearLevelMapped(FloatGrid ppfGrid, const float *pfCoef, float fFill, int N, int M,
                              const float *pfTransform, int iShearing, BsplineNearLevel *psNear)
{
    float afA[4] = {0, 0, 0, 0}, afO[2] = {0, 0};
    const bool bPose = iBackwardMap(pfTransform, iShearing, afA, afO) != 0;
    const double dBand = psNear->dBand;
    unsigned char *pcFar = psNear->pcFar;
    unsigned char *pcCoarse = pcFar + static_cast<size_t>(M) * static_cast<size_t>(N);
    // as many blocks as ForColumns makes chunks (one on one thread)
    const int iThreads = parallel_threads();
    ptrdiff_t iBlocks = 1;
    if (iThreads > 1) {
        iBlocks = N / (parallel_line_grain(M) / 4 + 1);
        if (iBlocks > 4 * static_cast<ptrdiff_t>(iThreads))
            iBlocks = 4 * static_cast<ptrdiff_t>(iThreads);
        if (iBlocks < 1)
            iBlocks = 1;
    }
    const int iWidth = static_cast<int>((N + iBlocks - 1) / iBlocks);
    iBlocks = iWidth > 0 ? (N + iWidth - 1) / iWidth : 0;
    // block b: columns x0 .. x1-1, of which xa .. xb-1 have their neighbours in the block
    auto blockOf = [&](ptrdiff_t b, int *px0, int *pxa, int *pxb, int *px1) {
        const int x0 = static_cast<int>(b) * iWidth;
        const int x1 = x0 + iWidth < N ? x0 + iWidth : N;
        const int xa = x0 > 0 ? x0 + 1 : x0;
        const int xb = x1 < N ? x1 - 1 : x1;
        *px0 = x0;
        *pxa = xa;
        *pxb = xb > xa ? xb : xa;
        *px1 = x1;
    };
    // the edge columns of blocks of at least 4 columns pair by pair, the last column of a block
    // with the first of the next, each pair by the later of its two blocks to finish, which the
    // edge's count tells (the pairs' points touch the two columns on either side of the edge,
    // so no two pairs touch one point); else in turn after the blocks
    constexpr int kiEdgesMax = 4 * kParallelMaxThreads;
    std::atomic<int> aiBlocksDone[kiEdgesMax];
    const bool bPairs = iWidth >= 4 && iBlocks > 1 && iBlocks - 1 <= kiEdgesMax;
    for (ptrdiff_t e = 0; bPairs && e < iBlocks - 1; e++)
        aiBlocksDone[e].store(0, std::memory_order_relaxed);
    auto edgeDone = [&](ptrdiff_t e) {
        if (aiBlocksDone[e].fetch_add(1, std::memory_order_acq_rel) != 1)
            return;
        const int x1 = static_cast<int>(e + 1) * iWidth;
        ExactAroundColumns(ppfGrid, pfCoef, fFill, N, M, afA, afO, bPose, psNear, x1 - 1, x1 + 1);
    };
    parallel_for_chunks(iBlocks, 1, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        for (ptrdiff_t b = iBegin; b < iEnd; b++) {
            int x0, xa, xb, x1;
            blockOf(b, &x0, &xa, &xb, &x1);
            NearLevelColumns(ppfGrid, pfCoef, fFill, N, M, afA, afO, bPose, dBand, pcFar,
                             pcCoarse, psNear, x0, x1);
            ExactAroundColumns(ppfGrid, pfCoef, fFill, N, M, afA, afO, bPose, psNear, xa, xb);
            if (bPairs && b > 0)
                edgeDone(b - 1);
            if (bPairs && b + 1 < iBlocks)
                edgeDone(b);
        }
    });
    if (!bPairs) {
        for (ptrdiff_t b = 0; b < iBlocks; b++) {
            int x0, xa, xb, x1;
            blockOf(b, &x0, &xa, &xb, &x1);
            ExactAroundColumns(ppfGrid, pfCoef, fFill, N, M, afA, afO, bPose, psNear, x0, xa);
            ExactAroundColumns(ppfGrid, pfCoef, fFill, N, M, afA, afO, bPose, psNear, xb, x1);
        }
    }
    // the columns' lists one after the other, in the order of the pass over every point
    int iNear = 0;
    for (int x = 0; x < N; x++) {
        const int *piColumn = psNear->piNear + static_cast<size_t>(x) * M;
        for (int i = 0; i < psNear->piColumnCounts[x]; i++)
            psNear->piNear[iNear++] = piColumn[i];
    }
    psNear->iNear = iNear;
    psNear->bDone = true;
}

} // namespace

void WarpCubicNearLevel(FloatGrid ppfGrid, const float *pfCoef, float fFill, int N, int M,
                        const float *pfTransform, int iShearing, BsplineNearLevel *psNear,
                        const float *pfLargest)
{
    NearLevelFarMaps(
        pfCoef, N, M, psNear,
        pfLargest ? *pfLargest
                  : bspline_largest_magnitude(pfCoef, static_cast<size_t>(M) * static_cast<size_t>(N)));
    WarpCubicNearLevelMapped(ppfGrid, pfCoef, fFill, N, M, pfTransform, iShearing, psNear);
}

size_t WarpGroupScratchFloats(int M, int N)
{
    return static_cast<size_t>(M) * static_cast<size_t>(N) * kiGridsMax;
}

namespace {

// Converted grids waiting for their shared resampling pass.
struct PendingWarps {
    int iCount;
    int aiWarp[kiBsplineGroupMax]; // index of each among the caller's warps
    FloatGrid appfGrids[kiBsplineGroupMax];
    const float *apfCoef[kiBsplineGroupMax];
    float *apfOwned[kiBsplineGroupMax]; // the coefficients this group obtained, or null
    float afFill[kiBsplineGroupMax];
    BsplineNearLevel *apsNear[kiBsplineGroupMax];
    bool abRing[kiBsplineGroupMax]; // at listed points: the border ring's too
    float afLargest[kiBsplineGroupMax]; // a warp near its level converted in a plane: the
    bool abLargest[kiBsplineGroupMax];  // largest magnitude of its coefficients, if known
    bool abMapped[kiBsplineGroupMax]; // a warp near its level: its far maps made already
    double dStart; // HostClock() when the pending warps began
    int iPlanesUsed; // planes of the caller's block the pending warps hold
};

struct GroupCall {
    int N, M, iShearing;
    FloatGrid ppfMask;
    const BsplinePoints *psPoints;
    const float *pfTransform;
    float *pfScratch;
    BsplineWarpDone fnDone;
    void *pvCaller;
    const BsplineGroupPlanes *psPlanes; // null: every conversion obtains its own memory
};

// Resamples the pending grids in one pass, releases their coefficients and reports them in
// order, each with an equal share of the elapsed time.
void FlushPending(const GroupCall &c, PendingWarps *psP)
{
    if (psP->iCount > 0) {
        // a warp near its level alone, the others together
        int iKept = 0;
        for (int j = 0; j < psP->iCount; j++) {
            if (psP->apsNear[j]) {
                if (psP->abMapped[j])
                    WarpCubicNearLevelMapped(psP->appfGrids[j], psP->apfCoef[j], psP->afFill[j],
                                             c.N, c.M, c.pfTransform, c.iShearing,
                                             psP->apsNear[j]);
                else
                    WarpCubicNearLevel(psP->appfGrids[j], psP->apfCoef[j], psP->afFill[j], c.N,
                                       c.M, c.pfTransform, c.iShearing, psP->apsNear[j],
                                       psP->abLargest[j] ? &psP->afLargest[j] : nullptr);
                continue;
            }
            psP->appfGrids[iKept] = psP->appfGrids[j];
            psP->apfCoef[iKept] = psP->apfCoef[j];
            psP->abRing[iKept] = psP->abRing[j];
            psP->afFill[iKept++] = psP->afFill[j];
        }
        if (iKept == 0) {
        } else if (c.psPoints)
            WarpGroupAt(psP->appfGrids, psP->apfCoef, psP->afFill, psP->abRing, iKept,
                        c.ppfMask, *c.psPoints, c.N, c.M, c.pfTransform, c.iShearing);
        else
            WarpGroupCubic(psP->appfGrids, psP->apfCoef, psP->afFill, iKept, c.ppfMask, c.N,
                           c.M, c.pfTransform, c.iShearing, c.pfScratch);
        for (int j = 0; j < psP->iCount; j++)
            ZeroFree(psP->apfOwned[j]);
        psP->iPlanesUsed = 0;
        const double dShare = (HostClock() - psP->dStart) / kdClockDivisor / psP->iCount;
        for (int j = 0; j < psP->iCount; j++)
            c.fnDone(c.pvCaller, psP->aiWarp[j], 1, dShare);
    }
    psP->iCount = 0;
    psP->dStart = HostClock();
}

// Marks in pcColumns (N flags) the columns of coefficients the resampling at the listed points
// reads: those of every support that lies in the grid, found for each point as the resampling
// finds it (bCubicSupport). The mask is left out (a masked point reads nothing), so the marks may
// hold a few columns more than are read, never fewer.
void ColumnsRead(const BsplinePoints &sPoints, int N, int M, const float *pfTransform,
                 int iShearing, unsigned char *pcColumns)
{
    std::memset(pcColumns, 0, static_cast<size_t>(N));
    float afA[4] = {0, 0, 0, 0}, afO[2] = {0, 0};
    const bool bPose = iBackwardMap(pfTransform, iShearing, afA, afO) != 0;
    if (!bPose)
        return; // every support leaves the grid
    // the list ascends, so its column is found by stepping
    int x = 0;
    long long iColumnStart = 0;
    for (int i = 0; i < sPoints.iCount; i++) {
        const long long p = sPoints.piPoints[i];
        while (p >= iColumnStart + M) {
            x++;
            iColumnStart += M;
        }
        const int y = static_cast<int>(p - iColumnStart);
        float fXp, fYp;
        int ix, iy;
        if (bCubicSupport(x, y, N, M, afA, afO, bPose, &fXp, &fYp, &ix, &iy))
            std::memset(pcColumns + ix - 1, 1, 4);
    }
}

std::atomic<bool> g_bPoisonUnread{false};

// With BsplinePoisonUnreadColumns on: the columns of a plane left out of its conversion hold NaN.
void PoisonColumnsLeftOut(float *pfCoef, const unsigned char *pcColumns, int N, int M)
{
    if (!pcColumns || !g_bPoisonUnread.load(std::memory_order_relaxed))
        return;
    const float fNaN = std::nanf("");
    for (int x = 0; x < N; x++)
        if (!pcColumns[x])
            for (int y = 0; y < M; y++)
                pfCoef[static_cast<size_t>(x) * M + y] = fNaN;
}

// bspline_coefficients of degree 3 on pfCoef, its row and column buffers requested in its order,
// except that a failure line ("\nRow allocation failed 1\n", "\nColumn allocation failed
// 1\n") comes after the pending warps are finished and reported, as bspline_images made one by
// one prints them. 0 after such a failure.
int iConvertAfterPending(const GroupCall &c, PendingWarps *psP, float *pfCoef)
{
    float *pfRow = static_cast<float *>(ZeroAlloc(static_cast<size_t>(c.N), sizeof(float)));
    if (!pfRow) {
        FlushPending(c, psP);
        HostPrintf("\nRow allocation failed 1\n");
        return 0;
    }
    float *pfWork =
        static_cast<float *>(ZeroAlloc(bspline_coefficients_work(c.N, c.M), sizeof(float)));
    if (!pfWork) {
        ZeroFree(pfRow);
        FlushPending(c, psP);
        HostPrintf("\nColumn allocation failed 1\n");
        return 0;
    }
    bspline_coefficients_with(pfCoef, c.N, c.M, 3, pfWork);
    ZeroFree(pfWork);
    ZeroFree(pfRow);
    return 1;
}

// Converts a plane's coefficients for warp w in pfCoef with the line buffers pfWork, in the
// columns pcOnly marks (null: all), the largest magnitude in *pfLargest when w is near its level.
void ConvertInPlane(const GroupCall &c, const BsplineGroupWarp &w, float *pfCoef, float *pfWork,
                    const unsigned char *pcOnly, float *pfLargest)
{
    if (w.pfSource)
        bspline_coefficients_from(w.pfSource, pfCoef, c.N, c.M, 3, pfWork, pcOnly, pfLargest);
    else
        bspline_coefficients_from_columns(w.ppfGrid, pfCoef, c.N, c.M, 3, pfWork, pcOnly,
                                          pfLargest);
    PoisonColumnsLeftOut(pfCoef, pcOnly, c.N, c.M);
}

// On a grid small enough that each conversion runs on the calling thread alone (see
// parallel_cheap_grain), the conversions of a group whose grids all fit in the caller's planes
// are independent of each other and of the caller's work beside them (psBeside, if any): they
// run side by side, each on one thread with line buffers of its own (the caller's, then room in
// the scratch past the column marks), each the same operations as alone. Returns false, having done nothing, where that does not apply. Else every
// warp without coefficients holds them in plane i of the block, i counting those warps in order,
// and afLargest[j] the largest magnitude of warp j's when it is near its level, whose far maps
// are made too (NearLevelFarMaps).
template <class ColumnsOf>
bool bConvertSideBySide(const GroupCall &c, const BsplineGroupWarp *asWarps, int iCount,
                        ColumnsOf fnColumnsOfPoints, float *afLargest,
                        const BsplineBeside *psBeside)
{
    const ptrdiff_t iPoints = static_cast<ptrdiff_t>(c.N) * c.M;
    if (!c.psPlanes || !c.pfScratch || parallel_threads() < 2 ||
        iPoints >= kParallelCheapFactor * parallel_min_points())
        return false;
    int aiWarp[kiBsplineGroupMax], iConversions = 0;
    bool bColumns = false;
    for (int j = 0; j < iCount; j++)
        if (!asWarps[j].pfCoefficients) {
            aiWarp[iConversions++] = j;
            bColumns = bColumns || !asWarps[j].psNear;
        }
    const int iBeside = psBeside && psBeside->iItems > 0 ? psBeside->iItems : 0;
    const int iItems = iConversions + iBeside;
    if (iConversions < 1 || iItems < 2 || iConversions > c.psPlanes->iPlanes)
        return false;
    // the further line buffers in the scratch, past its column marks, each on a cache line: of
    // the conversions after the first, then of the items beside them
    const size_t iWork = (bspline_coefficients_work(c.N, c.M) + 15) / 16 * 16;
    const size_t iMarks = (static_cast<size_t>(c.N) + 63) / 64 * 16;
    if (iMarks + iWork * static_cast<size_t>(iItems - 1) > WarpGroupScratchFloats(c.M, c.N))
        return false;
    const unsigned char *pcColumns = bColumns ? fnColumnsOfPoints() : nullptr;
    const size_t iPlane = static_cast<size_t>(iPoints);
    float *pfBlockWork = c.psPlanes->pfBlock + iPlane * static_cast<size_t>(c.psPlanes->iPlanes);
    parallel_for_chunks(iItems, 1, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        for (ptrdiff_t i = iBegin; i < iEnd; i++) {
            if (i >= iConversions) {
                psBeside->fnWork(psBeside->pvWork, static_cast<int>(i - iConversions),
                                 c.pfScratch + iMarks + iWork * static_cast<size_t>(i - 1));
                continue;
            }
            const int j = aiWarp[i];
            const BsplineGroupWarp &w = asWarps[j];
            float *pfWork = i == 0 ? pfBlockWork
                                   : c.pfScratch + iMarks + iWork * static_cast<size_t>(i - 1);
            afLargest[j] = 0.0f;
            float *pfCoef = c.psPlanes->pfBlock + iPlane * static_cast<size_t>(i);
            ConvertInPlane(c, w, pfCoef, pfWork, w.psNear ? nullptr : pcColumns,
                           w.psNear ? &afLargest[j] : nullptr);
            // a warp near its level makes its far maps from its coefficients alone here too
            if (w.psNear)
                NearLevelFarMaps(pfCoef, c.N, c.M, w.psNear, afLargest[j]);
        }
    });
    return true;
}

} // namespace

void BsplinePoisonUnreadColumns(bool bOn)
{
    g_bPoisonUnread.store(bOn, std::memory_order_relaxed);
}

size_t BsplineGroupPlanesFloats(int M, int N, int iPlanes)
{
    return static_cast<size_t>(M) * static_cast<size_t>(N) * static_cast<size_t>(iPlanes) +
           bspline_coefficients_work(N, M);
}

void bspline_images_group(const BsplineGroupWarp *asWarps, int iCount, FloatGrid ppfMask,
                          const BsplinePoints *psPoints, const int *piDims, const float *pfTransform, int iShearing,
                          float *pfScratch, BsplineWarpDone fnDone, void *pvCaller)
{
    bspline_images_group_on(asWarps, iCount, ppfMask, psPoints, piDims, pfTransform, iShearing,
                            pfScratch, nullptr, fnDone, pvCaller);
}

void bspline_images_group_on(const BsplineGroupWarp *asWarps, int iCount, FloatGrid ppfMask,
                             const BsplinePoints *psPoints, const int *piDims,
                             const float *pfTransform, int iShearing, float *pfScratch,
                             const BsplineGroupPlanes *psPlanes, BsplineWarpDone fnDone,
                             void *pvCaller)
{
    bspline_images_group_beside(asWarps, iCount, ppfMask, psPoints, piDims, pfTransform,
                                iShearing, pfScratch, psPlanes, fnDone, pvCaller, nullptr);
}

void bspline_images_group_beside(const BsplineGroupWarp *asWarps, int iCount, FloatGrid ppfMask,
                                 const BsplinePoints *psPoints, const int *piDims,
                                 const float *pfTransform, int iShearing, float *pfScratch,
                                 const BsplineGroupPlanes *psPlanes, BsplineWarpDone fnDone,
                                 void *pvCaller, const BsplineBeside *psBeside)
{
    const GroupCall c = {piDims[1], piDims[0], iShearing, ppfMask,  psPoints,
                         pfTransform, pfScratch, fnDone, pvCaller,
                         psPlanes && psPlanes->pfBlock && psPlanes->iPlanes > 0 ? psPlanes
                                                                                : nullptr};
    const size_t iPlane = static_cast<size_t>(c.M) * static_cast<size_t>(c.N);
    PendingWarps sP;
    sP.iCount = 0;
    sP.iPlanesUsed = 0;
    sP.dStart = HostClock();
    // at listed points a plane needs only the columns their supports read (the marks live in the
    // scratch, which that resampling does not use); made before the first such conversion
    unsigned char *pcColumns = nullptr;
    bool bColumnsMade = false;
    auto ColumnsOfPoints = [&]() -> const unsigned char * {
        if (!bColumnsMade && c.psPoints && c.pfScratch) {
            pcColumns = reinterpret_cast<unsigned char *>(c.pfScratch);
            ColumnsRead(*c.psPoints, c.N, c.M, c.pfTransform, c.iShearing, pcColumns);
        }
        bColumnsMade = true;
        return pcColumns;
    };
    // warp j joins the pending pass with its coefficients (pfOwned: released after the pass)
    auto Pend = [&](int j, const float *pfCoef, float *pfOwned) {
        const BsplineGroupWarp &w = asWarps[j];
        sP.aiWarp[sP.iCount] = j;
        sP.appfGrids[sP.iCount] = w.ppfGrid;
        sP.apfCoef[sP.iCount] = pfCoef;
        sP.apfOwned[sP.iCount] = pfOwned;
        sP.apsNear[sP.iCount] = w.psNear;
        sP.abRing[sP.iCount] = w.bBorderRing;
        sP.abLargest[sP.iCount] = false;
        sP.abMapped[sP.iCount] = false;
        sP.afFill[sP.iCount++] = w.fFill;
    };
    float afSideLargest[kiBsplineGroupMax];
    if (bConvertSideBySide(c, asWarps, iCount, ColumnsOfPoints, afSideLargest, psBeside)) {
        for (int j = 0; j < iCount; j++) {
            const BsplineGroupWarp &w = asWarps[j];
            if (w.pfCoefficients) {
                Pend(j, w.pfCoefficients, nullptr);
                continue;
            }
            Pend(j, c.psPlanes->pfBlock + iPlane * static_cast<size_t>(sP.iPlanesUsed++),
                 nullptr);
            if (w.psNear) {
                sP.afLargest[sP.iCount - 1] = afSideLargest[j];
                sP.abLargest[sP.iCount - 1] = true;
                sP.abMapped[sP.iCount - 1] = true;
            }
        }
        FlushPending(c, &sP);
        return;
    }
    for (int i = 0; psBeside && i < psBeside->iItems; i++)
        psBeside->fnWork(psBeside->pvWork, i, nullptr);
    for (int j = 0; j < iCount; j++) {
        const BsplineGroupWarp &w = asWarps[j];
        if (w.pfCoefficients) {
            Pend(j, w.pfCoefficients, nullptr);
            continue;
        }
        if (c.psPlanes && sP.iPlanesUsed < c.psPlanes->iPlanes) {
            // a plane of the caller's block: the same copy and conversion, nothing obtained
            float *pfCoef = c.psPlanes->pfBlock + iPlane * static_cast<size_t>(sP.iPlanesUsed++);
            float *pfWork = c.psPlanes->pfBlock + iPlane * static_cast<size_t>(c.psPlanes->iPlanes);
            // a warp near its level reads coefficients anywhere
            const unsigned char *pcOnly = w.psNear ? nullptr : ColumnsOfPoints();
            // and its far test needs the largest magnitude of all coefficients, which the
            // conversion finds as it writes them
            float fLargest = 0.0f;
            float *pfLargest = w.psNear ? &fLargest : nullptr;
            if (w.pfSource)
                bspline_coefficients_from(w.pfSource, pfCoef, c.N, c.M, 3, pfWork, pcOnly,
                                          pfLargest);
            else
                bspline_coefficients_from_columns(w.ppfGrid, pfCoef, c.N, c.M, 3, pfWork, pcOnly,
                                                  pfLargest);
            PoisonColumnsLeftOut(pfCoef, pcOnly, c.N, c.M);
            Pend(j, pfCoef, nullptr);
            if (pfLargest) {
                sP.afLargest[sP.iCount - 1] = fLargest;
                sP.abLargest[sP.iCount - 1] = true;
            }
            continue;
        }
        // the lines and the order of bspline_images: coefficient copy, conversion
        float *pfCoef = static_cast<float *>(ZeroAlloc(iPlane, sizeof(float)));
        if (!pfCoef) {
            FlushPending(c, &sP);
            HostPrintf("Memory allocation failure 3 in bspline_images\n");
        } else {
            if (w.pfSource)
                std::memcpy(pfCoef, w.pfSource, iPlane * sizeof(float));
            else
                GridToHost(pfCoef, w.ppfGrid, c.M, c.N);
            if (!iConvertAfterPending(c, &sP, pfCoef)) {
                ZeroFree(pfCoef);
                pfCoef = nullptr;
                HostPrintf("Memory allocation failure 4 in bspline_images\n");
            }
        }
        if (!pfCoef) {
            // a failed warp leaves its grid unwarped: the source's samples
            if (w.pfSource)
                GridFromHost(w.ppfGrid, w.pfSource, c.M, c.N);
            fnDone(pvCaller, j, 0, 0.0);
            sP.dStart = HostClock();
            continue;
        }
        Pend(j, pfCoef, pfCoef);
    }
    FlushPending(c, &sP);
}
