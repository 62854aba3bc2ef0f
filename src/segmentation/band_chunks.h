// Band passes of the loop shared among threads: chunks of a band list's points.
//
// The passes cut this way write at each point only that point's own values, from values no
// point of the pass writes, so every cut and every number of threads gives the same bits. Sums
// and maxima over the band are formed afterwards, on the calling thread, in the list's order.
#ifndef OSTREL_SEGMENTATION_BAND_CHUNKS_H
#define OSTREL_SEGMENTATION_BAND_CHUNKS_H

#include "parallel/parallel_for.h"

#include <cstddef>

// Least points of a chunk of a band pass. A band point costs some tens of operations, several
// times a point of the grid loops that kParallelMinPoints is made for, so a chunk holds an
// eighth of their points: a band of a few thousand points (a contour of some hundred pixels on
// a large grid) is shared, a shorter one stays on the calling thread.
inline ptrdiff_t BandChunkGrain()
{
    const ptrdiff_t iGrain = parallel_min_points() / 8;
    return iGrain > 1 ? iGrain : 1;
}

// body(iBegin, iEnd) on chunks of the iCount list points [0, iCount).
template <typename Body>
inline void ForBandChunks(int iCount, Body &&body)
{
    parallel_for_chunks(iCount, BandChunkGrain(), [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        body(static_cast<int>(iBegin), static_cast<int>(iEnd));
    });
}

#endif
