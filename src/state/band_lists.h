// The band lists of the evolution loop: the points its band passes visit, kept from one iteration
// to the next instead of found again by a test of every point.
//
// A list holds points of the M x N grid by their flat index x*M + y, ascending: column by column
// and down each column, the order of a pass over every point (x outer, y inner). A pass that
// visits a list therefore meets its points in the order the whole-grid pass meets them, and every
// sum it forms adds in the same order.
#ifndef OSTREL_STATE_BAND_LISTS_H
#define OSTREL_STATE_BAND_LISTS_H

#include "kernel/grid.h"
#include "state/constants.h"

#include <cstdint>

struct BandList {
    int *piPoints;
    int iCount;
};

struct BandLists {
    int M, N;
    // Dirac of phi above 0.0001: the points the update and the phi-band terms read, stale values
    // beyond the refresh band included
    BandList sDirac;
    // |phi| < 1.5 epsilon at the last refresh: with sDirac, every point whose Dirac the next
    // refresh can change when phi has moved only on sDirac since
    BandList sRefresh;
    // Dirac of psi above 0.0001 (the region's band), as the prior's last Dirac left it
    BandList sPsi;
    // the points at which the prior's derivatives and warped modes are made: sDirac, sPsi when it
    // belongs to the current prior, and the border ring (which the next prefilter reads)
    BandList sWarp;
    // the points phi's last re-distancing may have moved: the points its march wrote and the
    // border ring, ascending (valid while bScanMoved)
    BandList sMoved;
    int *piScratch;   // room for one more list
    int *piNear;      // room for one more list (the prior's points near its zero level)
    int *piAlso;      // room for one more list
    int *piColumnCounts;  // room for N counts
    unsigned char *pcFar; // room for 2*M*N flags
    unsigned char *pcSign; // room for M*N codes
    // one bit per point (flat index p at bit p % 32 of word p / 32): the points phi's last
    // re-distancing wrote, the border ring, and the points updated since; valid while bChanged
    // (it lies in the tail of sMoved's memory, and only when that list leaves room for it)
    uint32_t *puChanged;
    bool bChanged;
    bool bScanWhole;  // the next refresh visits every point: at the start and after phi was
                      // re-distanced (which may move phi anywhere on the grid)
    bool bScanMoved;  // the next refresh visits sMoved besides its usual candidates: phi was
                      // re-distanced and moved only there
    bool bPsiCurrent; // sPsi belongs to the prior of the current ShapePrior call
    bool bPsiWhole;   // set by the loop: this iteration reads psi's Heaviside at every point
                      // (where Uin and Uout are recomputed, and for the outputs)
    void *pvBlock;
};

// Obtains the lists' memory (room for every point in each) as one reusable block; 0 when it
// cannot be had, and the loop then runs its whole-grid passes. Prints nothing.
int iBandListsObtain(BandLists *psBands, int M, int N);
void BandListsRelease(BandLists *psBands);

// sPsi from a visit of every point of psi's Dirac.
void BandListsPsiFromGrid(BandLists *psBands, FloatGrid ppfDiracShapePrior);

// sWarp = sDirac, with sPsi when bPsiCurrent, and the border ring.
void BandListsWarpPoints(BandLists *psBands);

// *psOut = the sorted union of two sorted lists (psOut distinct from both).
void BandListUnion(const BandList &sA, const BandList &sB, BandList *psOut);

// sMoved from the iWritten interior points (flat indices, any order, each once) a re-distancing
// wrote, with the border ring it copies from the inner ring; the next refresh visits them
// (bScanMoved) instead of every point. The same points become puChanged's marks when the list
// leaves room for them (bChanged).
void BandListsMovedFrom(BandLists *psBands, const int *piWritten, size_t iWritten);

// Marks the points of sDirac in puChanged (when bChanged): the update moves phi there.
void BandListsMarkDirac(BandLists *psBands);

// Calls fn(x, y) at the points iBegin to iEnd - 1 of sList, in the list's order; bInterior leaves
// out the border ring (1 <= x <= N-2, 1 <= y <= M-2).
template <class Fn>
inline void ForEachListPoint(const BandList &sList, int iBegin, int iEnd, int N, int M,
                             bool bInterior, Fn fn)
{
    if (iBegin >= iEnd)
        return;
    // the list ascends, so its column only grows: after the first point's it is found by
    // stepping, not by a division
    const int *pi = sList.piPoints;
    int x = pi[iBegin] / M, iColumn = x * M, iNext = iColumn + M;
    for (int i = iBegin; i < iEnd; i++) {
        const int p = pi[i];
        while (p >= iNext) {
            x++;
            iColumn = iNext;
            iNext += M;
        }
        const int y = p - iColumn;
        if (bInterior && (x < 1 || x > N - 2 || y < 1 || y > M - 2))
            continue;
        fn(x, y);
    }
}

// Calls fn(x, y) at the points of psList (not null) or, without a list, at every point whose
// ppfDelta exceeds 0.0001, in the order of the whole-grid pass; bInterior leaves out the border
// ring (1 <= x <= N-2, 1 <= y <= M-2).
template <class Fn>
inline void ForEachBandPoint(const BandList *psList, FloatGrid ppfDelta, int N, int M,
                             bool bInterior, Fn fn)
{
    if (psList) {
        ForEachListPoint(*psList, 0, psList->iCount, N, M, bInterior, fn);
        return;
    }
    const int b = bInterior ? 1 : 0;
    for (int x = b; x < N - b; x++) {
        const float *pfDelta = ppfDelta[x];
        for (int y = b; y < M - b; y++)
            if (pfDelta[y] > kfDiracBand)
                fn(x, y);
    }
}

#endif
