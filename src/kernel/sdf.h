// Signed distance of a level-set grid by fast marching, in place.
#ifndef OSTREL_KERNEL_SDF_H
#define OSTREL_KERNEL_SDF_H

#include "grid.h"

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

#endif
