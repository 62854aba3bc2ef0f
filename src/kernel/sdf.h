// Signed distance of a level-set grid by fast marching, in place.
#ifndef OSTREL_KERNEL_SDF_H
#define OSTREL_KERNEL_SDF_H

#include "grid.h"

#include <cstdint>

struct MarchWorkspace;

// Replaces g (N lines of M values, piDims = {M, N}) by a signed distance function near its zero
// level: sub-pixel distances at the points next to the contour, first-order fast marching outward
// up to |D| <= fBandWidth, input values where the march never reached, the border ring copied from
// the inner ring. Returns 1, or 0 (grid unchanged, one line printed) when working memory cannot be
// obtained or the grid has fewer than 2 rows or columns.
int iFM2D_SDF(FloatGrid g, const int *piDims, float fBandWidth);

// The same on a run's workspace when psWorkspace serves grids of this size (it is left clean and
// nothing is obtained, so the call cannot fail for memory); otherwise, psWorkspace null included,
// exactly the call above. Both give the same grid.
int iFM2D_SDF(FloatGrid g, const int *piDims, float fBandWidth, MarchWorkspace *psWorkspace);

// The same, with the seeds looked for only at the points of the marks puMarks (one bit per point,
// point x*M + y at bit y + x*M of the array of 32-bit words, (M*N + 31) / 32 words) and their
// four neighbours, when the march is narrow (a band far smaller than the grid); a wide march, or
// null marks, looks everywhere. The caller marks every point whose value changed since an earlier
// re-distancing of this grid and every point that march wrote (a lent block's list): a point
// none of whose five values is marked then has the values it had then, so it is a seed now only
// if it was one then, and then it was written. The seeds, their values and their order, and so
// the grid, are those of the call above.
int iFM2D_SDF(FloatGrid g, const int *piDims, float fBandWidth, MarchWorkspace *psWorkspace,
              const uint32_t *puMarks);

#endif
