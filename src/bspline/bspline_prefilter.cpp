// Recursive B-spline prefilter (direct B-spline transform) with mirror-symmetric line ends.
//
// The per-line routines are the plain form of the filter. bspline_coefficients performs exactly
// the same float operations on every line, but arranged for the memory layout: the row pass runs
// over a tile of neighbouring rows at once (their elements at one x are contiguous), the column
// pass over a group of columns interleaved in the column buffer, so each step of the recursion
// runs on all of them together. Lines never mix: every element sees the operations of the line
// routines in their order, so the results are bit for bit the same. The causal initialisation
// weights depend only on the pole and the line length; they are formed once per pole in the
// pass's buffer, by the same running products the per-line routine uses.
#include "bspline/bspline_prefilter.h"

#include "parallel/parallel_for.h"
#include "seam/seam.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int kiRowTile = 64;    // rows filtered together: a tile of 64 x N floats stays in cache
constexpr int kiColumnGroup = 8; // columns whose recursions are interleaved
constexpr ptrdiff_t kiMinSharedTiles = 4; // row tiles a pass needs before threads share them

// Gain of the filter, prod over the poles of (1 - z) * (1 - 1/z).
float FilterGain(const float *pfPoles, int iPoles)
{
    float fLambda = 1.0f;
    for (int p = 0; p < iPoles; p++)
        fLambda = fLambda * (1.0f - pfPoles[p]) * (1.0f - 1.0f / pfPoles[p]);
    return fLambda;
}

// Terms of the exact mirror-symmetric causal sum for a line of L >= 2 samples:
//   c[0] = (v[0] + z^(L-1) v[L-1] + sum_{k=1}^{L-2} (z^k + z^(2L-2-k)) v[k]) / (1 - z^(2L-2)).
// Writes the weights z^k + z^(2L-2-k) into pfWeight[1..L-2], *pfEnd = z^(L-1) and returns the
// divisor 1 - z^(2L-2).
float CausalTerms(int L, float fZ, float *pfWeight, float *pfEnd)
{
    float fP = (float)std::pow((double)fZ, (double)(L - 1));
    float fR = 1.0f / fZ;
    float fQ = fP * fP * fR;
    float fZk = fZ;
    for (int k = 1; k < L - 1; k++) {
        pfWeight[k] = fZk + fQ;
        fZk *= fZ;
        fQ *= fR;
    }
    *pfEnd = fP;
    return 1.0f - fZk * fZk;
}

// z / (z^2 - 1), the factor of the anti-causal initialisation.
float AntiCausalFactor(float fZ)
{
    return fZ / (fZ * fZ - 1.0f);
}

// Row pass on the rows y0 .. y0+B-1 of the image: every row is a line of N samples.
void FilterRowTile(float *pfImage, int N, int M, int y0, int B, const float *pfPoles, int iPoles,
                   float *pfWeight)
{
    const float fLambda = FilterGain(pfPoles, iPoles);
    for (int x = 0; x < N; x++) {
        float *__restrict v = pfImage + (size_t)x * M + y0;
        for (int y = 0; y < B; y++)
            v[y] *= fLambda;
    }
    for (int p = 0; p < iPoles; p++) {
        const float fZ = pfPoles[p];
        float fEnd;
        const float fDivisor = CausalTerms(N, fZ, pfWeight, &fEnd);
        {
            // restricted pointers: within this block row 0 is reached only through v0
            float *__restrict v0 = pfImage + y0;
            const float *__restrict vLast = pfImage + (size_t)(N - 1) * M + y0;
            for (int y = 0; y < B; y++)
                v0[y] = v0[y] + fEnd * vLast[y];
            for (int k = 1; k < N - 1; k++) {
                const float *__restrict vk = pfImage + (size_t)k * M + y0;
                const float fW = pfWeight[k];
                for (int y = 0; y < B; y++)
                    v0[y] = v0[y] + fW * vk[y];
            }
            for (int y = 0; y < B; y++)
                v0[y] = v0[y] / fDivisor;
        }
        // causal pass: v[k] += z v[k-1]
        for (int k = 1; k < N; k++) {
            float *__restrict vk = pfImage + (size_t)k * M + y0;
            const float *__restrict vPrev = vk - M;
            for (int y = 0; y < B; y++)
                vk[y] = vk[y] + fZ * vPrev[y];
        }
        // anti-causal initialisation and pass: v[k] = z (v[k+1] - v[k])
        const float fFactor = AntiCausalFactor(fZ);
        {
            float *__restrict vN = pfImage + (size_t)(N - 1) * M + y0;
            const float *__restrict vN2 = vN - M;
            for (int y = 0; y < B; y++)
                vN[y] = fFactor * (fZ * vN2[y] + vN[y]);
        }
        for (int k = N - 2; k >= 0; k--) {
            float *__restrict vk = pfImage + (size_t)k * M + y0;
            const float *__restrict vNext = vk + M;
            for (int y = 0; y < B; y++)
                vk[y] = fZ * (vNext[y] - vk[y]);
        }
    }
}

// Column pass on the G <= kiColumnGroup columns x0 .. x0+G-1, each a line of M contiguous
// samples. The columns are interleaved into pfLanes (element k of column c at k*kiColumnGroup + c),
// so that one step of the recursion runs on all of them at once; unused lanes hold zeros.
void FilterColumnGroup(float *pfImage, int M, int x0, int G, const float *pfPoles, int iPoles,
                       float *pfWeight, float *__restrict pfLanes)
{
    const int C = kiColumnGroup;
    for (int c = 0; c < G; c++) {
        const float *pfColumn = pfImage + (size_t)(x0 + c) * M;
        for (int k = 0; k < M; k++)
            pfLanes[(size_t)k * C + c] = pfColumn[k];
    }
    for (int c = G; c < C; c++)
        for (int k = 0; k < M; k++)
            pfLanes[(size_t)k * C + c] = 0.0f;

    const float fLambda = FilterGain(pfPoles, iPoles);
    for (size_t i = 0; i < (size_t)M * C; i++)
        pfLanes[i] *= fLambda;
    for (int p = 0; p < iPoles; p++) {
        const float fZ = pfPoles[p];
        float fEnd;
        const float fDivisor = CausalTerms(M, fZ, pfWeight, &fEnd);
        {
            // restricted pointers: within this block the first and last elements of each lane
            // are reached only through v0 and vLast
            float *__restrict v0 = pfLanes;
            const float *__restrict vLast = pfLanes + (size_t)(M - 1) * C;
            float afSum[kiColumnGroup];
            for (int c = 0; c < C; c++)
                afSum[c] = v0[c] + fEnd * vLast[c];
            for (int k = 1; k < M - 1; k++) {
                const float *__restrict vk = pfLanes + (size_t)k * C;
                const float fW = pfWeight[k];
                for (int c = 0; c < C; c++)
                    afSum[c] = afSum[c] + fW * vk[c];
            }
            for (int c = 0; c < C; c++)
                v0[c] = afSum[c] / fDivisor;
        }
        for (int k = 1; k < M; k++) {
            float *__restrict vk = pfLanes + (size_t)k * C;
            const float *__restrict vPrev = vk - C;
            for (int c = 0; c < C; c++)
                vk[c] = vk[c] + fZ * vPrev[c];
        }
        const float fFactor = AntiCausalFactor(fZ);
        {
            float *__restrict vLast = pfLanes + (size_t)(M - 1) * C;
            const float *__restrict vLast2 = vLast - C;
            for (int c = 0; c < C; c++)
                vLast[c] = fFactor * (fZ * vLast2[c] + vLast[c]);
        }
        for (int k = M - 2; k >= 0; k--) {
            float *__restrict vk = pfLanes + (size_t)k * C;
            const float *__restrict vNext = vk + C;
            for (int c = 0; c < C; c++)
                vk[c] = fZ * (vNext[c] - vk[c]);
        }
    }

    for (int c = 0; c < G; c++) {
        float *pfColumn = pfImage + (size_t)(x0 + c) * M;
        for (int k = 0; k < M; k++)
            pfColumn[k] = pfLanes[(size_t)k * C + c];
    }
}

} // namespace

int bspline_poles(int iDegree, float *pfPoles)
{
    switch (iDegree) {
    case 2:
        pfPoles[0] = (float)(std::sqrt(8.0) - 3.0);
        return 1;
    case 3:
        pfPoles[0] = (float)(std::sqrt(3.0) - 2.0);
        return 1;
    case 4:
        pfPoles[0] = (float)(std::sqrt(664.0 - std::sqrt(438976.0)) + std::sqrt(304.0) - 19.0);
        pfPoles[1] = (float)(std::sqrt(664.0 + std::sqrt(438976.0)) - std::sqrt(304.0) - 19.0);
        return 2;
    case 5:
        pfPoles[0] = (float)(std::sqrt(67.5 - std::sqrt(4436.25)) + std::sqrt(26.25) - 6.5);
        pfPoles[1] = (float)(std::sqrt(67.5 + std::sqrt(4436.25)) - std::sqrt(26.25) - 6.5);
        return 2;
    default:
        return 0;
    }
}

float bspline_causal_init(const float *pfLine, int L, float fZ)
{
    float fP = (float)std::pow((double)fZ, (double)(L - 1));
    float fSum = pfLine[0] + fP * pfLine[L - 1];
    float fR = 1.0f / fZ;
    float fQ = fP * fP * fR;
    float fZk = fZ;
    for (int k = 1; k < L - 1; k++) {
        fSum = fSum + (fZk + fQ) * pfLine[k];
        fZk *= fZ;
        fQ *= fR;
    }
    return fSum / (1.0f - fZk * fZk);
}

float bspline_anticausal_init(const float *pfLine, int L, float fZ)
{
    return AntiCausalFactor(fZ) * (fZ * pfLine[L - 2] + pfLine[L - 1]);
}

void bspline_filter_line(float *pfLine, int L, const float *pfPoles, int iPoles)
{
    if (L == 1)
        return;
    const float fLambda = FilterGain(pfPoles, iPoles);
    for (int k = 0; k < L; k++)
        pfLine[k] *= fLambda;
    for (int p = 0; p < iPoles; p++) {
        const float fZ = pfPoles[p];
        pfLine[0] = bspline_causal_init(pfLine, L, fZ);
        for (int k = 1; k < L; k++)
            pfLine[k] = pfLine[k] + fZ * pfLine[k - 1];
        pfLine[L - 1] = bspline_anticausal_init(pfLine, L, fZ);
        for (int k = L - 2; k >= 0; k--)
            pfLine[k] = fZ * (pfLine[k + 1] - pfLine[k]);
    }
}

void bspline_row_out(const float *pfImage, int N, int M, int y, float *pfLine)
{
    for (int x = 0; x < N; x++)
        pfLine[x] = pfImage[(size_t)x * M + y];
}

void bspline_row_in(float *pfImage, int N, int M, int y, const float *pfLine)
{
    for (int x = 0; x < N; x++)
        pfImage[(size_t)x * M + y] = pfLine[x];
}

void bspline_column_out(const float *pfImage, int M, int x, float *pfLine)
{
    for (int y = 0; y < M; y++)
        pfLine[y] = pfImage[(size_t)x * M + y];
}

void bspline_column_in(float *pfImage, int M, int x, const float *pfLine)
{
    for (int y = 0; y < M; y++)
        pfImage[(size_t)x * M + y] = pfLine[y];
}

namespace {

// The row passes, tile by tile, with the row buffer pfRow (N floats). Tiles are independent, so
// they are shared among the threads, each further thread with a row buffer of its own.
void FilterRows(float *pfImage, int N, int M, const float *pfPoles, int iPoles, float *pfRow)
{
    if (N <= 1)
        return;
    const ptrdiff_t iTiles = (M + kiRowTile - 1) / kiRowTile;
    // a few tiles stay on this thread: each other thread would first fetch its tile, spread over
    // every column, from the caches of the threads that wrote it, which costs more than the tile
    const ptrdiff_t iGrain =
        iTiles < kiMinSharedTiles ? iTiles : parallel_line_grain((ptrdiff_t)N * kiRowTile);
    parallel_for_chunks_scratch(
        iTiles, iGrain, pfRow, (size_t)N * sizeof(float),
        [&](void *pvRow, ptrdiff_t iBegin, ptrdiff_t iEnd) {
            for (ptrdiff_t t = iBegin; t < iEnd; t++) {
                const int y0 = (int)t * kiRowTile;
                FilterRowTile(pfImage, N, M, y0, (M - y0 < kiRowTile) ? M - y0 : kiRowTile, pfPoles,
                              iPoles, static_cast<float *>(pvRow));
            }
        });
}

// The column passes with the column buffer pfColumn (M * (1 + kiColumnGroup) floats): the causal
// weights along y of the current pole, then the interleaved lines of one group of columns. Groups
// are independent and shared among the threads like the row tiles.
void FilterColumns(float *pfImage, int N, int M, const float *pfPoles, int iPoles,
                   float *pfColumn)
{
    if (M <= 1)
        return;
    const ptrdiff_t iGroups = (N + kiColumnGroup - 1) / kiColumnGroup;
    parallel_for_chunks_scratch(
        iGroups, parallel_line_grain((ptrdiff_t)M * kiColumnGroup), pfColumn,
        (size_t)M * (1 + kiColumnGroup) * sizeof(float),
        [&](void *pvColumn, ptrdiff_t iBegin, ptrdiff_t iEnd) {
            float *pfBuffer = static_cast<float *>(pvColumn);
            for (ptrdiff_t g = iBegin; g < iEnd; g++) {
                const int x0 = (int)g * kiColumnGroup;
                FilterColumnGroup(pfImage, M, x0, (N - x0 < kiColumnGroup) ? N - x0 : kiColumnGroup,
                                  pfPoles, iPoles, pfBuffer, pfBuffer + M);
            }
        });
}

} // namespace

int bspline_coefficients(float *pfImage, int N, int M, int iDegree)
{
    float afPoles[2];
    const int iPoles = bspline_poles(iDegree, afPoles);
    if (iPoles == 0) {
        HostPrintf("\nInvalid spline degree");
        return 0;
    }

    float *pfRow = (float *)ZeroAlloc((size_t)N, sizeof(float));
    if (!pfRow) {
        HostPrintf("\nRow allocation failed 1\n");
        return 0;
    }
    FilterRows(pfImage, N, M, afPoles, iPoles, pfRow);
    ZeroFree(pfRow);

    float *pfColumn = (float *)ZeroAlloc((size_t)M * (1 + kiColumnGroup), sizeof(float));
    if (!pfColumn) {
        HostPrintf("\nColumn allocation failed 1\n");
        return 0;
    }
    FilterColumns(pfImage, N, M, afPoles, iPoles, pfColumn);
    ZeroFree(pfColumn);
    return 1;
}

size_t bspline_coefficients_work(int N, int M)
{
    const size_t iRow = (size_t)N, iColumn = (size_t)M * (1 + kiColumnGroup);
    return iRow > iColumn ? iRow : iColumn;
}

int bspline_coefficients_with(float *pfImage, int N, int M, int iDegree, float *pfWork)
{
    float afPoles[2];
    const int iPoles = bspline_poles(iDegree, afPoles);
    if (iPoles == 0)
        return 0;
    const size_t iWork = bspline_coefficients_work(N, M);
    std::memset(pfWork, 0, iWork * sizeof(float)); // each pass starts as on fresh buffers
    FilterRows(pfImage, N, M, afPoles, iPoles, pfWork);
    std::memset(pfWork, 0, iWork * sizeof(float));
    FilterColumns(pfImage, N, M, afPoles, iPoles, pfWork);
    return 1;
}
