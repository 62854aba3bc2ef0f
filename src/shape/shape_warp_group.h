// Cubic B-spline resampling of several grids under one transform and one mask at once: the
// position, its support and its spline weights are computed once per point and applied to the
// coefficients of every grid. Each grid receives exactly what bspline_images gives it alone.
#ifndef OSTREL_SHAPE_SHAPE_WARP_GROUP_H
#define OSTREL_SHAPE_SHAPE_WARP_GROUP_H

#include "kernel/grid.h"

#include <cstddef>

// Resamples grid g of appfGrids (iCount grids, N lines of M values) from its degree-3 B-spline
// coefficients apfCoefficients[g] (flat, element (x, y) at x*M + y): point (x, y) takes the
// spline value at centre + (Tx, Ty) + A*((x, y) - centre) (pfTransform as for bspline_images),
// or afFill[g] when the support leaves the grid; with a mask, points whose mask is <= 0.0001 are
// set to 0. A null grid is skipped. A shearing switch other than 0 or 1 gives every resampled
// point its fill value. pfScratch, when not null, holds WarpGroupScratchFloats(M, N) floats; the
// grids then go through an interleaved copy of their coefficients, which is faster and gives the
// same values.
void WarpGroupCubic(FloatGrid *appfGrids, const float *const *apfCoefficients,
                    const float *afFill, int iCount, FloatGrid ppfMask, int N, int M,
                    const float *pfTransform, int iShearing, float *pfScratch);

// Size of the scratch of WarpGroupCubic for grids of M x N.
size_t WarpGroupScratchFloats(int M, int N);

#endif
