// Signed distance of a level-set grid by fast marching, in place.
//
// Working arrays are flat blocks in host order (point (x, y) at x*M + y). Stored values are
// floats; square roots are taken in double precision. The march reads the input from g, which
// changes only at the end, and writes back only the points it wrote.
#include "sdf.h"

#include "march_arrays.h"
#include "float4.h"
#include "march_workspace.h"
#include "prefetch.h"
#include "seam/seam.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr double kdZeroTol = 0.001;    // |phi| below this is on the contour
constexpr double kdDiffTol = 0.001;    // smaller differences along an edge hold no crossing

// The arrays of one march, borrowed from a run's workspace or obtained for the call. D is stored
// with the bits of +kfFarValue flipped, so a zero element reads as +1024; a point never written
// takes the far value of its input's sign (see bWideBand for the two ways of giving it).
// piState: 0 for a point not yet written, kiWritten once D holds a value of its own, kiBurnt once
// that value is final. piTouched lists the written points in the order they were first written.
struct SdfMarch {
    FloatGrid g;
    int M, N;
    float *pfD;
    NarrowBand *psBand;
    int *piState;
    int *piTouched;
    size_t nTouched;
    const uint32_t *puMarks; // null: the seeds are looked for everywhere
};

constexpr int kiWritten = 2;
constexpr int kiBurnt = 1;

inline float fAbs(float k) { return k >= 0 ? k : -k; }
inline float fMin(float a, float b) { return b < a ? b : a; }
inline float fMax(float a, float b) { return a < b ? b : a; }

inline uint32_t uBits(const float *pf, size_t k)
{
    uint32_t u;
    std::memcpy(&u, pf + k, sizeof u);
    return u;
}

// D at k as stored (far-flipped, see march_arrays.h), a point never written reading +1024.
inline float fStored(const float *pfD, size_t k) { return fFarFlippedLoad(pfD, k); }
inline void Store(float *pfD, size_t k, float f) { FarFlippedStore(pfD, k, f); }

// The far value of an input value: +1024 where phi >= 0, -1024 elsewhere.
inline float fFarOf(float fPhi) { return fPhi >= 0 ? kfFarValue : -kfFarValue; }

// Two ways to one result. A narrow march (bWide false) leaves the points it never writes alone:
// D reads +1024 there and the march takes the sign from g where it matters, and the written
// points are listed as they are first written. A march whose band may cover much of the grid
// (bWide) writes the far values of the negative points first and passes over the whole grid at
// the end instead, which costs less than listing nearly every point.
inline bool bWideBand(float fBandWidth, int M, int N)
{
    return 4.0 * fBandWidth * (static_cast<double>(M) + N) >= static_cast<double>(M) * N;
}

// D at point (x, y), k = x*M + y, with its sign: the far value of g there when never written.
template <bool bWide>
inline float fSigned(const SdfMarch *ps, size_t k, int x, int y)
{
    if (bWide)
        return fStored(ps->pfD, k);
    return uBits(ps->pfD, k) == 0 ? fFarOf(ps->g[x][y]) : fStored(ps->pfD, k);
}

// Writes D at k and marks (narrow: lists) the point the first time it is written.
template <bool bWide>
inline void Write(SdfMarch *ps, size_t k, float f)
{
    Store(ps->pfD, k, f);
    if (ps->piState[k] == 0) {
        ps->piState[k] = kiWritten;
        if (!bWide)
            ps->piTouched[ps->nTouched++] = static_cast<int>(k);
    }
}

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

inline bool bSameBits(float a, float b)
{
    uint32_t u, v;
    std::memcpy(&u, &a, sizeof u);
    std::memcpy(&v, &b, sizeof v);
    return u == v;
}

constexpr float kfClearOfZero = 0.0011f; // above kdZeroTol

// Lanes y to y+3 of line pfP (between lines pfW and pfE): in *piPositive -1 where the four
// neighbours all lie above kfClearOfZero, in *piNegative -1 where they all lie below
// -kfClearOfZero; neither where a NaN is among them. The point itself is not tested here.
inline void ClearSides4(const float *pfW, const float *pfP, const float *pfE, int y,
                        Int4 *piPositive, Int4 *piNegative)
{
    const Float4 e = Load4(pfE + y), w = Load4(pfW + y);
    const Float4 n = Load4(pfP + y - 1), s = Load4(pfP + y + 1);
    const Float4 c = Splat4(kfClearOfZero), d = Splat4(-kfClearOfZero);
    *piPositive = iLess4(c, e) & iLess4(c, w) & iLess4(c, n) & iLess4(c, s);
    *piNegative = iLess4(e, d) & iLess4(w, d) & iLess4(n, d) & iLess4(s, d);
}

// 1 when the run of eight points y to y+7 is certainly not next to the contour: the neighbours of
// all eight lie beyond kfClearOfZero on one and the same side. Each point of the run is then
// itself such a neighbour (north or south of the next or the previous one), so the point and its
// four neighbours have one strict sign and fSeedValue gives the point its far value. The side
// must be the same for the whole run: lanes each clear on their own side (signs alternating
// along the line, a checkerboard) have points of the other sign than their neighbours, which are
// seeds.
inline int iRunClearOfContour(const float *pfW, const float *pfP, const float *pfE, int y)
{
    Int4 iPositiveLow, iNegativeLow, iPositiveHigh, iNegativeHigh;
    ClearSides4(pfW, pfP, pfE, y, &iPositiveLow, &iNegativeLow);
    ClearSides4(pfW, pfP, pfE, y + 4, &iPositiveHigh, &iNegativeHigh);
    return iAll4(iPositiveLow & iPositiveHigh) | iAll4(iNegativeLow & iNegativeHigh);
}

// Seed test and value at interior point (x, y) of line pfP between lines pfW and pfE.
template <bool bWide>
inline void SeedPoint(SdfMarch *ps, const float *pfW, const float *pfP, const float *pfE, int x,
                      int y)
{
    const float fFar = fFarOf(pfP[y]);
    const float d = fSeedValue(fFar, pfP[y], pfE[y], pfW[y], pfP[y + 1], pfP[y - 1]);
    if (bSameBits(d, fFar))
        return;
    const size_t k = x * static_cast<size_t>(ps->M) + y;
    Write<bWide>(ps, k, d);
    if (fAbs(d) < kfFarValue) {
        ps->psBand->piFlagNarrowBand[k] = 1;
        HeapInsert(ps->psBand, d, x, y);
        ps->piState[k] = kiBurnt;
    }
}

// Side flags of one line of g for the seed scan: kcAbove where the value lies above
// kfClearOfZero, kcBelow where it lies below -kfClearOfZero, 0 elsewhere (a NaN included).
constexpr unsigned char kcAbove = 1, kcBelow = 2;
// Lines of at most this many rows are scanned by their flags, held on the stack.
constexpr int kiFlagRows = 4096;

void SideFlags(const float *pfLine, int M, unsigned char *pcFlags)
{
    for (int y = 0; y < M; y++)
        pcFlags[y] = static_cast<unsigned char>((pfLine[y] > kfClearOfZero) * kcAbove |
                                                (pfLine[y] < -kfClearOfZero) * kcBelow);
}

inline uint64_t uEight(const unsigned char *pc)
{
    uint64_t u;
    std::memcpy(&u, pc, sizeof u);
    return u;
}

// Seeds of interior line x by the side flags of lines x-1, x and x+1. A point whose flags and
// its four neighbours' flags share a side (its byte of the five flags' AND is not 0) has one
// strict sign around it and lies beyond the zero tolerance, so fSeedValue gives it its far value:
// only the other points are tested, in the order of the line. Eight points are taken at once.
template <bool bWide>
void SeedLineByFlags(SdfMarch *ps, int x, const unsigned char *pcW, const unsigned char *pcP,
                     const unsigned char *pcE)
{
    const int M = ps->M;
    const float *pfW = ps->g[x - 1], *pfP = ps->g[x], *pfE = ps->g[x + 1];
    constexpr uint64_t kuLow = 0x0101010101010101ull;
    int y = 1;
    for (; y + 7 <= M - 2; y += 8) {
        const uint64_t u = uEight(pcW + y) & uEight(pcE + y) & uEight(pcP + y) &
                           uEight(pcP + y - 1) & uEight(pcP + y + 1);
        if (((u | (u >> 1)) & kuLow) == kuLow)
            continue; // every byte holds a side
        for (int j = y; j < y + 8; j++)
            if ((pcW[j] & pcE[j] & pcP[j] & pcP[j - 1] & pcP[j + 1]) == 0)
                SeedPoint<bWide>(ps, pfW, pfP, pfE, x, j);
    }
    for (; y <= M - 2; y++)
        SeedPoint<bWide>(ps, pfW, pfP, pfE, x, y);
}

// 32 bits of the marks from bit b on (b may lie before the first or past the last bit: those read
// as unmarked).
inline uint32_t uMarksFrom(const uint32_t *puMarks, ptrdiff_t nWords, ptrdiff_t b)
{
    const ptrdiff_t w = b >= 0 ? b / 32 : -((31 - b) / 32);
    const int iShift = static_cast<int>(b - w * 32);
    const uint64_t uLow = w >= 0 && w < nWords ? puMarks[w] : 0;
    const uint64_t uHigh = w + 1 >= 0 && w + 1 < nWords ? puMarks[w + 1] : 0;
    return static_cast<uint32_t>((uLow | uHigh << 32) >> iShift);
}

// The same for 0 <= b and b / 32 + 1 < nWords.
inline uint32_t uMarksWithin(const uint32_t *puMarks, ptrdiff_t b)
{
    const ptrdiff_t w = b / 32;
    const uint64_t uLow = puMarks[w], uHigh = puMarks[w + 1];
    return static_cast<uint32_t>((uLow | uHigh << 32) >> (b % 32));
}

// The seed test of point p = x*M + y of a narrow march when it is interior and its five values do
// not all lie beyond kfClearOfZero on one side (the whole scan passes over those: fSeedValue gives
// them their far value).
inline void SeedMarked(SdfMarch *ps, int x, int y)
{
    const int M = ps->M, N = ps->N;
    if (x < 1 || x > N - 2 || y < 1 || y > M - 2)
        return;
    const float c = kfClearOfZero;
    const float *pfW = ps->g[x - 1], *pfP = ps->g[x], *pfE = ps->g[x + 1];
    const float fP = pfP[y], fE = pfE[y], fW = pfW[y], fS = pfP[y + 1], fN = pfP[y - 1];
    if ((fP > c && fE > c && fW > c && fS > c && fN > c) ||
        (fP < -c && fE < -c && fW < -c && fS < -c && fN < -c))
        return;
    SeedPoint<false>(ps, pfW, pfP, pfE, x, y);
}

// The seeds of a narrow march at the marked points and their four neighbours only, in the order
// of the whole scan (x outer, y inner: ascending flat index). The candidates come eight at a time
// (eight bits of a word); eight that lie in one column's interior are passed over at once when
// iRunClearOfContour finds them clear of the contour, as the scan of taller grids does.
void InitialiseMarked(SdfMarch *ps)
{
    const int M = ps->M;
    const ptrdiff_t iPoints = static_cast<ptrdiff_t>(M) * ps->N;
    const ptrdiff_t nWords = (iPoints + 31) / 32;
    const uint32_t *pu = ps->puMarks;
    int x = 0;
    ptrdiff_t iColumn = 0, iNext = M;
    for (ptrdiff_t w = 0; w < nWords; w++) {
        const ptrdiff_t b = w * 32;
        // the points of this word and their four neighbours' marks, read unchecked where all
        // five ranges lie in the array
        uint32_t u;
        if (b - M >= 0 && (b + M) / 32 + 1 < nWords)
            u = pu[w] | uMarksWithin(pu, b - 1) | uMarksWithin(pu, b + 1) |
                uMarksWithin(pu, b - M) | uMarksWithin(pu, b + M);
        else
            u = pu[w] | uMarksFrom(pu, nWords, b - 1) | uMarksFrom(pu, nWords, b + 1) |
                uMarksFrom(pu, nWords, b - M) | uMarksFrom(pu, nWords, b + M);
        for (int j = 0; j < 32 && u; j += 8) {
            unsigned uEightMarks = (u >> j) & 0xffu;
            if (!uEightMarks)
                continue;
            const ptrdiff_t q = b + j;
            if (q >= iPoints)
                break;
            while (q >= iNext) {
                x++;
                iColumn = iNext;
                iNext += M;
            }
            const int y0 = static_cast<int>(q - iColumn);
            if (x >= 1 && x <= ps->N - 2 && y0 >= 1 && y0 + 7 <= M - 2 &&
                iRunClearOfContour(ps->g[x - 1], ps->g[x], ps->g[x + 1], y0))
                continue;
            // one by one (the eight may run into the next column)
            int xP = x;
            ptrdiff_t iColumnP = iColumn, iNextP = iNext;
            while (uEightMarks) {
                const ptrdiff_t p = q + __builtin_ctz(uEightMarks);
                uEightMarks &= uEightMarks - 1;
                if (p >= iPoints)
                    break;
                while (p >= iNextP) {
                    xP++;
                    iColumnP = iNextP;
                    iNextP += M;
                }
                SeedMarked(ps, xP, static_cast<int>(p - iColumnP));
            }
        }
    }
}

// Sub-pixel values next to the contour, read from g, each seed put in the heap as it is found.
// Every other point keeps its far value, which needs no write; a value that is not the far value
// but not below it either (a non-finite one) is written without seeding, as the march reads it.
// Points clear of the contour are passed over by the side flags of their lines (grids of up to
// kiFlagRows rows) or, on taller grids, runs of eight after one test of all eight. A wide march
// first gives every negative point (and every NaN) its far value -1024.
template <bool bWide>
void Initialise(SdfMarch *ps)
{
    const int M = ps->M, N = ps->N;
    const int iRun = 8;
    if (bWide)
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++)
                if (!(ps->g[x][y] >= 0))
                    Store(ps->pfD, x * static_cast<size_t>(M) + y, -kfFarValue);
    if (M <= kiFlagRows) {
        unsigned char acFlags[3][kiFlagRows];
        unsigned char *pcW = acFlags[0], *pcP = acFlags[1], *pcE = acFlags[2];
        SideFlags(ps->g[0], M, pcW);
        SideFlags(ps->g[1], M, pcP);
        for (int x = 1; x <= N - 2; x++) {
            SideFlags(ps->g[x + 1], M, pcE);
            SeedLineByFlags<bWide>(ps, x, pcW, pcP, pcE);
            unsigned char *pc = pcW;
            pcW = pcP;
            pcP = pcE;
            pcE = pc;
        }
        return;
    }
    for (int x = 1; x <= N - 2; x++) {
        const float *pfW = ps->g[x - 1], *pfP = ps->g[x], *pfE = ps->g[x + 1];
        int y = 1;
        for (; y + iRun - 1 <= M - 2; y += iRun) {
            if (iRunClearOfContour(pfW, pfP, pfE, y))
                continue;
            for (int j = y; j < y + iRun; j++)
                SeedPoint<bWide>(ps, pfW, pfP, pfE, x, j);
        }
        for (; y <= M - 2; y++)
            SeedPoint<bWide>(ps, pfW, pfP, pfE, x, y);
    }
}

// First-order eikonal update of point (i, j), k = i*M + j, from its four axis neighbours, keeping
// its sign.
template <bool bWide>
inline float fMarchValue(const SdfMarch *ps, size_t k, int i, int j)
{
    const float *pfD = ps->pfD;
    const int M = ps->M;
    const float v = fSigned<bWide>(ps, k, i, j);
    float a, b;
    if (v > 0) {
        a = fMin(fSigned<bWide>(ps, k + M, i + 1, j), fSigned<bWide>(ps, k - M, i - 1, j));
        b = fMin(fSigned<bWide>(ps, k + 1, i, j + 1), fSigned<bWide>(ps, k - 1, i, j - 1));
    } else {
        a = fMin(fAbs(fStored(pfD, k + M)), fAbs(fStored(pfD, k - M)));
        b = fMin(fAbs(fStored(pfD, k + 1)), fAbs(fStored(pfD, k - 1)));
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
inline void PrefetchBlock(const float *pfD, const int *piState, const int *piFlag, size_t k, int M)
{
    for (int i = -1; i <= 1; i++) {
        const size_t c = k + static_cast<ptrdiff_t>(i) * M - 1; // k - 1 stays >= 0 near the border
        OSTREL_PREFETCH(pfD + c);
        OSTREL_PREFETCH(piState + c);
        OSTREL_PREFETCH(piFlag + c);
    }
}

// Marching: accept the nearest point, recompute its unburnt interior neighbours, admit those within
// the band.
template <bool bWide>
void March(SdfMarch *ps, float fBandWidth)
{
    const int M = ps->M, N = ps->N;
    NarrowBand *psBand = ps->psBand;
    int *piState = ps->piState, *piFlag = psBand->piFlagNarrowBand;
    while (psBand->iNbEntries > 0) {
        const int x = psBand->pix[0], y = psBand->piy[0];
        const size_t kAccepted = x * static_cast<size_t>(M) + y;
        PrefetchBlock(ps->pfD, piState, piFlag, kAccepted, M);
        piState[kAccepted] = kiBurnt;
        HeapRemoveMin(psBand);
        piFlag[kAccepted] = 0;
        const int iLo = x > 1 ? x - 1 : 1, iHi = x < N - 2 ? x + 1 : N - 2;
        const int jLo = y > 1 ? y - 1 : 1, jHi = y < M - 2 ? y + 1 : M - 2;
        for (int i = iLo; i <= iHi; i++)
            for (int j = jLo; j <= jHi; j++) {
                const size_t k = i * static_cast<size_t>(M) + j;
                if (piState[k] == kiBurnt)
                    continue;
                const float d = fMarchValue<bWide>(ps, k, i, j);
                Write<bWide>(ps, k, d);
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

// Result into g at the written points, the input value staying where D holds the far value; then
// the border ring from the inner ring (rows first, so a corner takes its diagonal inner
// neighbour). Every point not written keeps its input value, so only the written ones change. A
// wide march finds them in one pass over the interior and lists them there.
template <bool bWide>
void Finish(SdfMarch *ps)
{
    const int M = ps->M, N = ps->N;
    if (bWide) {
        for (int x = 1; x <= N - 2; x++)
            for (int y = 1; y <= M - 2; y++) {
                const size_t k = x * static_cast<size_t>(M) + y;
                if (ps->piState[k] == 0)
                    continue;
                ps->piTouched[ps->nTouched++] = static_cast<int>(k);
                const float d = fStored(ps->pfD, k);
                if (fAbs(d) != kfFarValue)
                    ps->g[x][y] = d;
            }
    } else {
        for (size_t t = 0; t < ps->nTouched; t++) {
            const size_t k = static_cast<size_t>(ps->piTouched[t]);
            const float d = fStored(ps->pfD, k);
            if (fAbs(d) != kfFarValue)
                ps->g[k / M][k % M] = d;
        }
    }
    GridCopyBorderRing(ps->g, M, N);
}

// Leaves a borrowed block clean: the written points' D and state (a wide march: all of D and of
// the states), and no band flag (the march drains the heap, clearing the flag of each point it
// accepts).
template <bool bWide>
void ResetWritten(SdfMarch *ps)
{
    if (bWide) {
        const size_t iPoints = static_cast<size_t>(ps->M) * static_cast<size_t>(ps->N);
        std::memset(ps->pfD, 0, iPoints * sizeof(float));
        std::memset(ps->piState, 0, iPoints * sizeof(int));
    } else {
        for (size_t t = 0; t < ps->nTouched; t++) {
            const size_t k = static_cast<size_t>(ps->piTouched[t]);
            std::memset(ps->pfD + k, 0, sizeof(float));
            ps->piState[k] = 0;
        }
    }
    ps->nTouched = 0;
}

// The march with its set-up and write-back; then, on a lent block, the list of the written
// points kept and the block left clean.
void Run(SdfMarch *ps, float fBandWidth, MarchWorkspace *psBlock)
{
    const bool bWide = bWideBand(fBandWidth, ps->M, ps->N);
    if (bWide) {
        Initialise<true>(ps);
        March<true>(ps, fBandWidth);
        Finish<true>(ps);
    } else {
        if (ps->puMarks)
            InitialiseMarked(ps);
        else
            Initialise<false>(ps);
        March<false>(ps, fBandWidth);
        Finish<false>(ps);
    }
    if (!psBlock)
        return;
    psBlock->nWritten = ps->nTouched;
    if (bWide)
        ResetWritten<true>(ps);
    else
        ResetWritten<false>(ps);
}

} // namespace

int iFM2D_SDF(FloatGrid g, const int *piDims, float fBandWidth)
{
    return iFM2D_SDF(g, piDims, fBandWidth, nullptr);
}

int iFM2D_SDF(FloatGrid g, const int *piDims, float fBandWidth, MarchWorkspace *psWorkspace)
{
    return iFM2D_SDF(g, piDims, fBandWidth, psWorkspace, nullptr);
}

int iFM2D_SDF(FloatGrid g, const int *piDims, float fBandWidth, MarchWorkspace *psWorkspace,
              const uint32_t *puMarks)
{
    const int M = piDims[0], N = piDims[1];
    if (M < 2 || N < 2) {
        HostPrintf("iFM2D_SDF: the grid must have at least 2 rows and 2 columns\n");
        return 0;
    }
    MarchWorkspace *psBlock = psMarchWorkspaceFor(psWorkspace, M, N);
    if (psBlock) {
        SdfMarch sMarch{g, M, N, psBlock->pfDistance, &psBlock->sNarBand, psBlock->piBurntPixels,
                        psBlock->piTouched, 0, puMarks};
        Run(&sMarch, fBandWidth, psBlock);
        return 1;
    }
    // per-call memory: the first block, the input's copy in earlier versions, holds the list of
    // written points
    MarchArrays sArrays;
    if (!iMarchArraysObtain(&sArrays, static_cast<size_t>(M) * static_cast<size_t>(N), M,
                            "pfDistSDF", "pfNewSDF"))
        return 0;
    SdfMarch sMarch{g, M, N, sArrays.pfDistance, &sArrays.sNarBand, sArrays.piBurntPixels,
                    reinterpret_cast<int *>(sArrays.pfValues), 0, puMarks};
    Run(&sMarch, fBandWidth, nullptr);
    MarchArraysRelease(&sArrays);
    return 1;
}
