// The loop's band lists: their memory, the lists from a visit of every point, unions.
#include "state/band_lists.h"

#include "seam/seam.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

constexpr int kiLists = 8; // sDirac, sRefresh, sPsi, sWarp, the scratch, near, also, moved

} // namespace

int iBandListsObtain(BandLists *psBands, int M, int N)
{
    psBands->pvBlock = nullptr;
    if (M < 1 || N < 1)
        return 0;
    const size_t iPoints = static_cast<size_t>(M) * static_cast<size_t>(N);
    // flat indices are ints: a grid past their range keeps the whole-grid passes
    if (iPoints > static_cast<size_t>(2147483647))
        return 0;
    // the lists, the column counts, then the flags and codes (three bytes per point)
    const size_t iInts = iPoints * kiLists + static_cast<size_t>(N) + (3 * iPoints + 3) / 4;
    int *piBlock = static_cast<int *>(ZeroAllocReusable(iInts, sizeof(int)));
    if (!piBlock)
        return 0;
    psBands->pvBlock = piBlock;
    psBands->M = M;
    psBands->N = N;
    BandList *apsLists[] = {&psBands->sDirac, &psBands->sRefresh, &psBands->sPsi,
                            &psBands->sWarp};
    for (int i = 0; i < 4; i++) {
        apsLists[i]->piPoints = piBlock + iPoints * static_cast<size_t>(i);
        apsLists[i]->iCount = 0;
    }
    psBands->piScratch = piBlock + iPoints * 4;
    psBands->piNear = piBlock + iPoints * 5;
    psBands->piAlso = piBlock + iPoints * 6;
    psBands->sMoved = {piBlock + iPoints * 7, 0};
    psBands->piColumnCounts = piBlock + iPoints * 8;
    psBands->pcFar = reinterpret_cast<unsigned char *>(piBlock + iPoints * 8 + N);
    psBands->pcSign = psBands->pcFar + 2 * iPoints;
    psBands->puChanged = nullptr;
    psBands->bChanged = false;
    psBands->bScanWhole = true;
    psBands->bScanMoved = false;
    psBands->bPsiCurrent = false;
    psBands->bPsiWhole = true;
    return 1;
}

void BandListsRelease(BandLists *psBands)
{
    ZeroFree(psBands->pvBlock);
    psBands->pvBlock = nullptr;
}

void BandListsPsiFromGrid(BandLists *psBands, FloatGrid ppfDiracShapePrior)
{
    const int M = psBands->M, N = psBands->N;
    int iCount = 0;
    int *pi = psBands->sPsi.piPoints;
    for (int x = 0; x < N; x++) {
        const float *pfDirac = ppfDiracShapePrior[x];
        const int iColumn = x * M;
        for (int y = 0; y < M; y++)
            if (pfDirac[y] > kfDiracBand)
                pi[iCount++] = iColumn + y;
    }
    psBands->sPsi.iCount = iCount;
}

void BandListUnion(const BandList &sA, const BandList &sB, BandList *psOut)
{
    int i = 0, j = 0, n = 0;
    int *piOut = psOut->piPoints;
    while (i < sA.iCount && j < sB.iCount) {
        const int a = sA.piPoints[i], b = sB.piPoints[j];
        piOut[n++] = a < b ? a : b;
        i += a <= b;
        j += b <= a;
    }
    while (i < sA.iCount)
        piOut[n++] = sA.piPoints[i++];
    while (j < sB.iCount)
        piOut[n++] = sB.piPoints[j++];
    psOut->iCount = n;
}

void BandListsMovedFrom(BandLists *psBands, const int *piWritten, size_t iWritten)
{
    const int M = psBands->M, N = psBands->N;
    // one bit per point (in the scratch list's memory): the written points and the ring are
    // marked, then the marks read out in index order, which gives them ascending and once each
    const size_t iPoints = static_cast<size_t>(M) * static_cast<size_t>(N);
    const size_t iWords = (iPoints + 31) / 32;
    unsigned *puMarks = reinterpret_cast<unsigned *>(psBands->piScratch);
    std::memset(puMarks, 0, iWords * sizeof(unsigned));
    auto mark = [puMarks](size_t p) { puMarks[p / 32] |= 1u << (p % 32); };
    for (size_t i = 0; i < iWritten; i++)
        mark(static_cast<size_t>(piWritten[i]));
    for (int y = 0; y < M; y++) {
        mark(static_cast<size_t>(y));
        mark(static_cast<size_t>(N - 1) * M + y);
    }
    for (int x = 1; x < N - 1; x++) {
        mark(static_cast<size_t>(x) * M);
        mark(static_cast<size_t>(x) * M + M - 1);
    }
    int *pi = psBands->sMoved.piPoints;
    int n = 0;
    for (size_t w = 0; w < iWords; w++) {
        unsigned u = puMarks[w];
        while (u) {
            pi[n++] = static_cast<int>(w * 32 + static_cast<size_t>(__builtin_ctz(u)));
            u &= u - 1;
        }
    }
    psBands->sMoved.iCount = n;
    psBands->bScanMoved = true;
    // the marks stay, in the tail of the list's memory, when the list leaves room for them
    psBands->bChanged = static_cast<size_t>(n) + iWords <= iPoints;
    if (psBands->bChanged) {
        psBands->puChanged = reinterpret_cast<uint32_t *>(psBands->sMoved.piPoints + (iPoints - iWords));
        std::memcpy(psBands->puChanged, puMarks, iWords * sizeof(uint32_t));
    }
}

void BandListsMarkDirac(BandLists *psBands)
{
    if (!psBands->bChanged)
        return;
    uint32_t *pu = psBands->puChanged;
    const int *pi = psBands->sDirac.piPoints;
    for (int i = 0; i < psBands->sDirac.iCount; i++) {
        const unsigned p = static_cast<unsigned>(pi[i]);
        pu[p / 32] |= 1u << (p % 32);
    }
}

void BandListsWarpPoints(BandLists *psBands)
{
    const int M = psBands->M, N = psBands->N;
    // one merge of sDirac, sPsi (when current) and the border ring, the ring made as it is read
    // in its order: column 0, the first and last row of the inner columns, column N-1
    const int kiPast = 2147483647; // beyond every flat index
    const int *piA = psBands->sDirac.piPoints, *piB = psBands->sPsi.piPoints;
    const int nA = psBands->sDirac.iCount, nB = psBands->bPsiCurrent ? psBands->sPsi.iCount : 0;
    int iA = 0, iB = 0, xRing = 0, yRing = 0;
    int *piOut = psBands->sWarp.piPoints, n = 0;
    for (;;) {
        const int a = iA < nA ? piA[iA] : kiPast;
        const int b = iB < nB ? piB[iB] : kiPast;
        const int r = xRing < N ? xRing * M + yRing : kiPast;
        const int ab = a < b ? a : b;
        const int p = ab < r ? ab : r;
        if (p == kiPast)
            break;
        iA += a == p;
        iB += b == p;
        if (r == p) {
            // the next ring point
            if (xRing == 0 || xRing == N - 1)
                yRing++;
            else
                yRing = yRing == 0 && M > 1 ? M - 1 : M;
            if (yRing >= M) {
                xRing++;
                yRing = 0;
            }
        }
        piOut[n++] = p;
    }
    psBands->sWarp.iCount = n;
}
