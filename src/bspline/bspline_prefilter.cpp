// Recursive B-spline prefilter (direct B-spline transform) with mirror-symmetric line ends.
//
// The per-line routines are the plain form of the filter. bspline_coefficients performs exactly
// the same float operations on every line, but arranged for the memory layout, so that each step
// of the recursion runs on many lines together (eight to a vector, several vectors at once, each
// line's running value kept in a register). The row pass takes a tile of 64 neighbouring rows:
// their samples at one x are contiguous, so a step combines one run of 64 floats with the
// previous one; the gain step reads them from the image (or from the grid being copied) into a
// contiguous tile buffer, and the last step writes them back. The column pass takes a block of 32
// columns and interleaves them in the column buffer by 8 x 8 transposes, so there too a step
// combines one run of floats with the previous one; the last step's values go back by the same
// transposes. Lines never mix: every element sees the operations of the line routines in their
// order (no fused or reordered operations), so the results are bit for bit the same, whatever
// the shape, the vector width and the number of threads. The causal initialisation weights
// depend only on the pole and the line length; they are formed once per pole in the pass's
// buffer, by the same running products the per-line routine uses.
#include "bspline/bspline_prefilter.h"

#include "kernel/float8.h"
#include "parallel/parallel_for.h"
#include "seam/seam.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kiRowTile = 64;     // rows filtered together: their elements at one x are contiguous
constexpr int kiColumnBlock = 32; // columns whose recursions are interleaved in the lane buffer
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

#if !defined(__GNUC__)
inline Float8 operator-(const Float8 &a, const Float8 &b)
{
    Float8 r;
    for (int i = 0; i < 8; i++)
        r.af[i] = a.af[i] - b.af[i];
    return r;
}

inline Float8 operator/(const Float8 &a, float f)
{
    Float8 r;
    for (int i = 0; i < 8; i++)
        r.af[i] = a.af[i] / f;
    return r;
}
#endif

// Hints to bring a line into the cache before it is read or written (they change no value).
#if defined(__GNUC__)
#define OSTREL_PREFETCH_READ(p) __builtin_prefetch(p, 0)
#define OSTREL_PREFETCH_WRITE(p) __builtin_prefetch(p, 1)
#else
#define OSTREL_PREFETCH_READ(p) ((void)(p))
#define OSTREL_PREFETCH_WRITE(p) ((void)(p))
#endif

// Steps ahead the row pass asks for the samples it reads from the grid and for the image lines it
// writes: one step lies a whole column from the next (at 1024 rows a page of its own), where the
// processor's own prefetching follows poorly.
constexpr int kiAhead = 8;

// Lanes of eight neighbouring lines (one vector), or of one line (a float).
struct Wide {
    typedef Float8 V;
    static constexpr int n = 8;
    static OSTREL_INLINE V Load(const float *pf) { return Load8(pf); }
    static OSTREL_INLINE void Store(float *pf, V v) { Store8(pf, v); }
};
struct Narrow {
    typedef float V;
    static constexpr int n = 1;
    static OSTREL_INLINE V Load(const float *pf) { return *pf; }
    static OSTREL_INLINE void Store(float *pf, V v) { *pf = v; }
};

// Where the samples of a pass come from when they are not yet in place: sample k of the lines
// starts at ppfColumns[k] + iOffset (lines held by a grid's columns) or else at pf + k*iStride.
struct LaneSource {
    const float *const *ppfColumns;
    size_t iOffset;
    const float *pf;
    size_t iStride;
    OSTREL_INLINE const float *At(int k) const
    {
        return ppfColumns ? ppfColumns[k] + iOffset : pf + (size_t)k * iStride;
    }
};

// The filter on W * T::n neighbouring lines of L >= 2 samples: sample k of line j at
// pf[k*S + j]. Each step runs on all the lines at once, carrying the running value of each in
// a register; every sample sees the operations of bspline_filter_line in their order. With
// psSource the gain (the first step) reads sample k of line j at psSource->At(k)[j] instead, so
// the samples need not be in pf before; without it pf holds them, and bGain says whether the
// gain is still to be applied (else it was, as they came in). The last anti-causal pass writes
// sample k of line j to pfOut[k*iOutStride + j] (which may be pf itself); when pfOut is not pf
// and pcKeep is not null, only the samples k whose pcKeep[k] is nonzero are written there.
template <class T, int W>
OSTREL_INLINE void FilterLanes(float *pf, size_t S, int L, const LaneSource *psSource,
                               bool bGain, float *pfOut, size_t iOutStride, const float *pfPoles,
                               int iPoles, float *pfWeight, const unsigned char *pcKeep)
{
    typedef typename T::V V;
    const int n = T::n;
    const float fLambda = FilterGain(pfPoles, iPoles);
    float *const pfLast = pf + (size_t)(L - 1) * S;
    for (int p = 0; p < iPoles; p++) {
        const float fZ = pfPoles[p];
        float fEnd;
        const float fDivisor = CausalTerms(L, fZ, pfWeight, &fEnd);
        V s[W];
        if (p == 0 && psSource) {
            const float *pfSource = psSource->At(0), *pfSourceLast = psSource->At(L - 1);
            for (int w = 0; w < W; w++) {
                const V v0 = fLambda * T::Load(pfSource + w * n);
                const V vLast = fLambda * T::Load(pfSourceLast + w * n);
                T::Store(pfLast + w * n, vLast);
                s[w] = v0 + fEnd * vLast;
            }
            for (int k = 1; k < L - 1; k++) {
                const float fW = pfWeight[k];
                const float *pfFrom = psSource->At(k);
                if (n == 8 && k + kiAhead < L) {
                    const float *pfAhead = psSource->At(k + kiAhead);
                    for (int w = 0; w < W; w += 2) // a line of 64 bytes holds two vectors
                        OSTREL_PREFETCH_READ(pfAhead + w * n);
                }
                float *pk = pf + (size_t)k * S;
                for (int w = 0; w < W; w++) {
                    const V v = fLambda * T::Load(pfFrom + w * n);
                    T::Store(pk + w * n, v);
                    s[w] = s[w] + fW * v;
                }
            }
        } else if (p == 0 && bGain) {
            for (int w = 0; w < W; w++) {
                const V v0 = fLambda * T::Load(pf + w * n);
                const V vLast = fLambda * T::Load(pfLast + w * n);
                T::Store(pfLast + w * n, vLast);
                s[w] = v0 + fEnd * vLast;
            }
            for (int k = 1; k < L - 1; k++) {
                const float fW = pfWeight[k];
                float *pk = pf + (size_t)k * S;
                for (int w = 0; w < W; w++) {
                    const V v = fLambda * T::Load(pk + w * n);
                    T::Store(pk + w * n, v);
                    s[w] = s[w] + fW * v;
                }
            }
        } else {
            for (int w = 0; w < W; w++)
                s[w] = T::Load(pf + w * n) + fEnd * T::Load(pfLast + w * n);
            for (int k = 1; k < L - 1; k++) {
                const float fW = pfWeight[k];
                const float *pk = pf + (size_t)k * S;
                for (int w = 0; w < W; w++)
                    s[w] = s[w] + fW * T::Load(pk + w * n);
            }
        }
        for (int w = 0; w < W; w++) {
            s[w] = s[w] / fDivisor;
            T::Store(pf + w * n, s[w]);
        }
        // causal pass: v[k] += z v[k-1]
        for (int k = 1; k < L; k++) {
            float *pk = pf + (size_t)k * S;
            for (int w = 0; w < W; w++) {
                s[w] = T::Load(pk + w * n) + fZ * s[w];
                T::Store(pk + w * n, s[w]);
            }
        }
        // anti-causal initialisation and pass: v[k] = z (v[k+1] - v[k])
        const float fFactor = AntiCausalFactor(fZ);
        float *const pfTo = p == iPoles - 1 ? pfOut : pf;
        const size_t iToStride = p == iPoles - 1 ? iOutStride : S;
        // the samples not kept are computed all the same (the recursion runs through them)
        const unsigned char *const pcTo = pfTo != pf ? pcKeep : nullptr;
        {
            const float *pfLast2 = pfLast - S;
            float *pTo = pfTo + (size_t)(L - 1) * iToStride;
            const bool bStore = !pcTo || pcTo[L - 1];
            for (int w = 0; w < W; w++) {
                s[w] = fFactor * (fZ * T::Load(pfLast2 + w * n) + s[w]);
                if (bStore)
                    T::Store(pTo + w * n, s[w]);
            }
        }
        const bool bAhead = n == 8 && pfTo != pf; // writing lines apart from the buffer
        for (int k = L - 2; k >= 0; k--) {
            const float *pk = pf + (size_t)k * S;
            float *pTo = pfTo + (size_t)k * iToStride;
            const bool bStore = !pcTo || pcTo[k];
            if (bAhead && k >= kiAhead && (!pcTo || pcTo[k - kiAhead])) {
                float *pAhead = pTo - (size_t)kiAhead * iToStride;
                for (int w = 0; w < W; w += 2)
                    OSTREL_PREFETCH_WRITE(pAhead + w * n);
            }
            for (int w = 0; w < W; w++) {
                s[w] = fZ * (s[w] - T::Load(pk + w * n));
                if (bStore)
                    T::Store(pTo + w * n, s[w]);
            }
        }
    }
}

// FilterLanes on B neighbouring lines, 1 <= B <= 64: vectors of eight, then single lines.
OSTREL_INLINE void FilterLaneRun(float *pf, size_t S, int L, int B, const LaneSource *psSource,
                                 bool bGain, float *pfOut, size_t iOutStride,
                                 const float *pfPoles, int iPoles, float *pfWeight,
                                 const unsigned char *pcKeep)
{
    const int iWide = B / 8;
    switch (iWide) {
    case 8: FilterLanes<Wide, 8>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    case 7: FilterLanes<Wide, 7>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    case 6: FilterLanes<Wide, 6>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    case 5: FilterLanes<Wide, 5>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    case 4: FilterLanes<Wide, 4>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    case 3: FilterLanes<Wide, 3>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    case 2: FilterLanes<Wide, 2>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    case 1: FilterLanes<Wide, 1>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    default: break;
    }
    const int iDone = 8 * iWide;
    pf += iDone;
    pfOut += iDone;
    LaneSource sRest;
    if (psSource) {
        sRest = *psSource;
        sRest.iOffset += (size_t)iDone;
        if (sRest.pf)
            sRest.pf += iDone;
        psSource = &sRest;
    }
    switch (B - iDone) {
    case 7: FilterLanes<Narrow, 7>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    case 6: FilterLanes<Narrow, 6>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    case 5: FilterLanes<Narrow, 5>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    case 4: FilterLanes<Narrow, 4>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    case 3: FilterLanes<Narrow, 3>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    case 2: FilterLanes<Narrow, 2>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    case 1: FilterLanes<Narrow, 1>(pf, S, L, psSource, bGain, pfOut, iOutStride, pfPoles, iPoles, pfWeight, pcKeep); break;
    default: break;
    }
}

// Row pass on the rows y0 .. y0+B-1 of the image: every row is a line of N samples, sample x of
// row y at x*M + y. The samples come from psSource (its lines those of the image from row 0; it
// may be the image itself) into pfTile (N * B floats, sample x of row y0 + j at x*B + j), where
// the recursions run, contiguous whatever M is, and the last pass writes the image: every column
// x, or with pcColumns those whose pcColumns[x] is nonzero.
OSTREL_WIDE_CLONES
void FilterRowTile(float *pfImage, const LaneSource *psSource, int N, int M, int y0, int B,
                   const float *pfPoles, int iPoles, float *pfWeight, float *pfTile,
                   const unsigned char *pcColumns)
{
    LaneSource sTile = *psSource;
    sTile.iOffset += (size_t)y0;
    if (sTile.pf)
        sTile.pf += y0;
    FilterLaneRun(pfTile, (size_t)B, N, B, &sTile, true, pfImage + y0, (size_t)M, pfPoles,
                  iPoles, pfWeight, pcColumns);
}

#if defined(__GNUC__)
#if defined(__clang__)
#define OSTREL_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
typedef int Int8Mask __attribute__((vector_size(32)));
#define OSTREL_SHUFFLE(a, b, ...) __builtin_shuffle(a, b, Int8Mask{__VA_ARGS__})
#endif

// Transposes the 8 x 8 block of r: afterwards element j of r[i] is element i of r[j] before.
OSTREL_INLINE void Transpose8(Float8 *r)
{
    const Float8 t0 = OSTREL_SHUFFLE(r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const Float8 t1 = OSTREL_SHUFFLE(r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const Float8 t2 = OSTREL_SHUFFLE(r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const Float8 t3 = OSTREL_SHUFFLE(r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
    const Float8 t4 = OSTREL_SHUFFLE(r[4], r[5], 0, 8, 1, 9, 4, 12, 5, 13);
    const Float8 t5 = OSTREL_SHUFFLE(r[4], r[5], 2, 10, 3, 11, 6, 14, 7, 15);
    const Float8 t6 = OSTREL_SHUFFLE(r[6], r[7], 0, 8, 1, 9, 4, 12, 5, 13);
    const Float8 t7 = OSTREL_SHUFFLE(r[6], r[7], 2, 10, 3, 11, 6, 14, 7, 15);
    const Float8 u0 = OSTREL_SHUFFLE(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const Float8 u1 = OSTREL_SHUFFLE(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const Float8 u2 = OSTREL_SHUFFLE(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const Float8 u3 = OSTREL_SHUFFLE(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const Float8 u4 = OSTREL_SHUFFLE(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const Float8 u5 = OSTREL_SHUFFLE(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const Float8 u6 = OSTREL_SHUFFLE(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const Float8 u7 = OSTREL_SHUFFLE(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
    r[0] = OSTREL_SHUFFLE(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
    r[1] = OSTREL_SHUFFLE(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
    r[2] = OSTREL_SHUFFLE(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
    r[3] = OSTREL_SHUFFLE(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
    r[4] = OSTREL_SHUFFLE(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
    r[5] = OSTREL_SHUFFLE(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
    r[6] = OSTREL_SHUFFLE(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
    r[7] = OSTREL_SHUFFLE(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}
#undef OSTREL_SHUFFLE
#define OSTREL_TRANSPOSE8 1
#endif

// Copies the gained samples of columns x0 .. x0+G-1 (G <= kiColumnBlock) into the lane buffer of
// C = 8 * ceil(G / 8) lanes: sample k of column c at k*C + c; the lanes past G hold zeros.
OSTREL_INLINE void ColumnsIn(const float *pfImage, int M, int x0, int G, int C, float fLambda,
               float *__restrict pfLanes)
{
    for (int g = 0; g < C; g += 8) {
        int k = 0;
#if defined(OSTREL_TRANSPOSE8)
        if (g + 8 <= G) {
            const float *pfColumn = pfImage + (size_t)(x0 + g) * M;
            for (; k + 8 <= M; k += 8) {
                Float8 r[8];
                for (int i = 0; i < 8; i++)
                    r[i] = Load8(pfColumn + (size_t)i * M + k);
                Transpose8(r);
                for (int i = 0; i < 8; i++)
                    Store8(pfLanes + (size_t)(k + i) * C + g, fLambda * r[i]);
            }
        }
#endif
        for (int c = g; c < g + 8; c++) {
            if (c < G) {
                const float *pfColumn = pfImage + (size_t)(x0 + c) * M;
                for (int j = k; j < M; j++)
                    pfLanes[(size_t)j * C + c] = fLambda * pfColumn[j];
            } else {
                for (int j = k; j < M; j++)
                    pfLanes[(size_t)j * C + c] = 0.0f;
            }
        }
    }
}

// The lanes of columns x0 .. x0+G-1 back into the image.
OSTREL_INLINE void ColumnsOut(float *pfImage, int M, int x0, int G, int C, const float *__restrict pfLanes)
{
    for (int g = 0; g < G; g += 8) {
        int k = 0;
#if defined(OSTREL_TRANSPOSE8)
        if (g + 8 <= G) {
            float *pfColumn = pfImage + (size_t)(x0 + g) * M;
            for (; k + 8 <= M; k += 8) {
                Float8 r[8];
                for (int i = 0; i < 8; i++)
                    r[i] = Load8(pfLanes + (size_t)(k + i) * C + g);
                Transpose8(r);
                for (int i = 0; i < 8; i++)
                    Store8(pfColumn + (size_t)i * M + k, r[i]);
            }
        }
#endif
        for (int c = g; c < g + 8 && c < G; c++) {
            float *pfColumn = pfImage + (size_t)(x0 + c) * M;
            for (int j = k; j < M; j++)
                pfColumn[j] = pfLanes[(size_t)j * C + c];
        }
    }
}

// The largest magnitude of values, NaN left out, as a float's bits: for floats at or above zero
// the order of their bits is their order, so the largest of several such maxima is exact in any
// order of combination.
struct LargestBits {
    std::atomic<uint32_t> uBits{0};
    void Keep(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        uint32_t uOld = uBits.load(std::memory_order_relaxed);
        while (u > uOld && !uBits.compare_exchange_weak(uOld, u, std::memory_order_relaxed)) {
        }
    }
    float Value() const
    {
        const uint32_t u = uBits.load(std::memory_order_relaxed);
        float f;
        std::memcpy(&f, &u, sizeof f);
        return f;
    }
};

// Column pass on the G <= kiColumnBlock columns x0 .. x0+G-1, each a line of M contiguous
// samples: they are interleaved into pfLanes (gain applied on the way), filtered there lane by
// lane, and written back. With psLargest the largest magnitude of the block's coefficients is
// kept there (the lanes past G hold zeros, which change no maximum).
OSTREL_WIDE_CLONES
void FilterColumnBlock(float *pfImage, int M, int x0, int G, const float *pfPoles, int iPoles,
                       float *pfWeight, float *pfLanes, LargestBits *psLargest)
{
    const int C = 8 * ((G + 7) / 8);
    ColumnsIn(pfImage, M, x0, G, C, FilterGain(pfPoles, iPoles), pfLanes);
    FilterLaneRun(pfLanes, (size_t)C, M, C, nullptr, false, pfLanes, (size_t)C, pfPoles, iPoles,
                  pfWeight, nullptr);
    if (psLargest)
        psLargest->Keep(bspline_largest_magnitude(pfLanes, (size_t)M * C));
    ColumnsOut(pfImage, M, x0, G, C, pfLanes);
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

// Floats of the row buffer: the causal weights along x of the current pole, then one tile.
size_t RowBufferFloats(int N)
{
    return (size_t)N * (1 + kiRowTile);
}

// The row passes, tile by tile, with the row buffer pfRow (RowBufferFloats(N)). Tiles are
// independent, so they are shared among the threads, each further thread with a row buffer of
// its own. With psSource the samples come from there (else from the image), and the image is
// written only (for N = 1, copied). With pcColumns only the columns x whose pcColumns[x] is
// nonzero are written.
void FilterRows(float *pfImage, const LaneSource *psSource, int N, int M, const float *pfPoles,
                int iPoles, float *pfRow, const unsigned char *pcColumns)
{
    if (N <= 1) {
        if (psSource && N == 1 && (!pcColumns || pcColumns[0]))
            std::memcpy(pfImage, psSource->At(0), (size_t)M * sizeof(float));
        return;
    }
    const LaneSource sImage = {nullptr, 0, pfImage, (size_t)M};
    const LaneSource *psFrom = psSource ? psSource : &sImage;
    const ptrdiff_t iTiles = (M + kiRowTile - 1) / kiRowTile;
    // a few tiles, or a small image, stay on this thread: each other thread would first fetch its
    // tile, spread over every column, from the caches of the threads that wrote it, which costs
    // more than filtering it
    const ptrdiff_t iGrain = iTiles < kiMinSharedTiles
                                 ? iTiles
                                 : parallel_cheap_grain(iTiles, (ptrdiff_t)N * M);
    parallel_for_chunks_scratch(
        iTiles, iGrain, pfRow, RowBufferFloats(N) * sizeof(float),
        [&](void *pvRow, ptrdiff_t iBegin, ptrdiff_t iEnd) {
            float *pfBuffer = static_cast<float *>(pvRow);
            for (ptrdiff_t t = iBegin; t < iEnd; t++) {
                const int y0 = (int)t * kiRowTile;
                FilterRowTile(pfImage, psFrom, N, M, y0, (M - y0 < kiRowTile) ? M - y0 : kiRowTile,
                              pfPoles, iPoles, pfBuffer, pfBuffer + N, pcColumns);
            }
        });
}

// Floats of the column buffer: the causal weights along y of the current pole, then the
// interleaved lines of one block of columns.
size_t ColumnBufferFloats(int M)
{
    return (size_t)M * (1 + kiColumnBlock);
}

// The column passes with the column buffer pfColumn (ColumnBufferFloats(M)). Blocks of columns
// are independent and shared among the threads like the row tiles. With pcColumns only the
// columns x whose pcColumns[x] is nonzero are filtered: each run of them within a block goes
// through the lane buffer as a block of its own (lanes never mix, so a column's values do not
// depend on its neighbours in the buffer).
void FilterColumns(float *pfImage, int N, int M, const float *pfPoles, int iPoles,
                   float *pfColumn, const unsigned char *pcColumns, LargestBits *psLargest)
{
    if (M <= 1) {
        // the rows' coefficients are the coefficients
        if (psLargest)
            for (int x = 0; x < N; x++)
                if (!pcColumns || pcColumns[x])
                    psLargest->Keep(bspline_largest_magnitude(pfImage + (size_t)x * M, (size_t)M));
        return;
    }
    const ptrdiff_t iBlocks = (N + kiColumnBlock - 1) / kiColumnBlock;
    parallel_for_chunks_scratch(
        iBlocks, parallel_cheap_grain(iBlocks, (ptrdiff_t)N * M), pfColumn,
        ColumnBufferFloats(M) * sizeof(float),
        [&](void *pvColumn, ptrdiff_t iBegin, ptrdiff_t iEnd) {
            float *pfBuffer = static_cast<float *>(pvColumn);
            for (ptrdiff_t b = iBegin; b < iEnd; b++) {
                const int x0 = (int)b * kiColumnBlock;
                const int G = (N - x0 < kiColumnBlock) ? N - x0 : kiColumnBlock;
                if (!pcColumns) {
                    FilterColumnBlock(pfImage, M, x0, G, pfPoles, iPoles, pfBuffer, pfBuffer + M,
                                      psLargest);
                    continue;
                }
                for (int x = x0; x < x0 + G;) {
                    if (!pcColumns[x]) {
                        x++;
                        continue;
                    }
                    int x1 = x + 1;
                    while (x1 < x0 + G && pcColumns[x1])
                        x1++;
                    FilterColumnBlock(pfImage, M, x, x1 - x, pfPoles, iPoles, pfBuffer,
                                      pfBuffer + M, psLargest);
                    x = x1;
                }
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

    float *pfRow = (float *)ZeroAlloc(RowBufferFloats(N), sizeof(float));
    if (!pfRow) {
        HostPrintf("\nRow allocation failed 1\n");
        return 0;
    }
    FilterRows(pfImage, nullptr, N, M, afPoles, iPoles, pfRow, nullptr);
    ZeroFree(pfRow);

    float *pfColumn = (float *)ZeroAlloc(ColumnBufferFloats(M), sizeof(float));
    if (!pfColumn) {
        HostPrintf("\nColumn allocation failed 1\n");
        return 0;
    }
    FilterColumns(pfImage, N, M, afPoles, iPoles, pfColumn, nullptr, nullptr);
    ZeroFree(pfColumn);
    return 1;
}

size_t bspline_coefficients_work(int N, int M)
{
    const size_t iRow = RowBufferFloats(N), iColumn = ColumnBufferFloats(M);
    return iRow > iColumn ? iRow : iColumn;
}

namespace {

// bspline_coefficients_with, the samples taken from psSource when it is not null, the columns
// limited by pcColumns when it is not null. Every element of the work memory is written before it
// is read, so it may hold anything.
//
// The row pass comes first, as in bspline_coefficients; each column's filter reads all of its
// samples, so every row is filtered whole, and only its writes of the columns left out are saved.
int CoefficientsOn(const LaneSource *psSource, float *pfImage, int N, int M, int iDegree,
                   float *pfWork, const unsigned char *pcColumns, float *pfLargest)
{
    float afPoles[2];
    const int iPoles = bspline_poles(iDegree, afPoles);
    if (iPoles == 0)
        return 0;
    FilterRows(pfImage, psSource, N, M, afPoles, iPoles, pfWork, pcColumns);
    LargestBits sLargest;
    FilterColumns(pfImage, N, M, afPoles, iPoles, pfWork, pcColumns,
                  pfLargest ? &sLargest : nullptr);
    if (pfLargest)
        *pfLargest = sLargest.Value();
    return 1;
}

} // namespace

int bspline_coefficients_with(float *pfImage, int N, int M, int iDegree, float *pfWork)
{
    return CoefficientsOn(nullptr, pfImage, N, M, iDegree, pfWork, nullptr, nullptr);
}

int bspline_coefficients_from(const float *pfSource, float *pfImage, int N, int M, int iDegree,
                              float *pfWork, const unsigned char *pcColumns, float *pfLargest)
{
    const LaneSource sSource = {nullptr, 0, pfSource, (size_t)M};
    return CoefficientsOn(pfSource == pfImage ? nullptr : &sSource, pfImage, N, M, iDegree,
                          pfWork, pcColumns, pfLargest);
}

int bspline_coefficients_from_columns(const float *const *ppfColumns, float *pfImage, int N,
                                      int M, int iDegree, float *pfWork,
                                      const unsigned char *pcColumns, float *pfLargest)
{
    const LaneSource sSource = {ppfColumns, 0, nullptr, 0};
    return CoefficientsOn(&sSource, pfImage, N, M, iDegree, pfWork, pcColumns, pfLargest);
}

OSTREL_WIDE_CLONES
float bspline_largest_magnitude(const float *pfValues, size_t n)
{
    float afLargest[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; j++) {
            const float f = std::fabs(pfValues[i + j]);
            afLargest[j] = f > afLargest[j] ? f : afLargest[j];
        }
    for (; i < n; i++) {
        const float f = std::fabs(pfValues[i]);
        afLargest[0] = f > afLargest[0] ? f : afLargest[0];
    }
    float fLargest = 0.0f;
    for (int j = 0; j < 8; j++)
        fLargest = afLargest[j] > fLargest ? afLargest[j] : fLargest;
    return fLargest;
}
