// B-spline image transformation: the recursive B-spline prefilter (bspline_prefilter.h, part of
// this module) and the resampling of a grid under a pose (centre, scale, rotation, translation,
// optional shearing).
//
// Images handed to the prefilter and the interpolant are flat column-major blocks: element (x, y)
// at x*M + y, x the column (0..N-1, width N), y the row (0..M-1, height M). Degrees 2 to 5.
// Every routine that can fail returns 1 on success and 0 on failure after printing its line.
#ifndef OSTREL_BSPLINE_BSPLINE_IMAGES_H
#define OSTREL_BSPLINE_BSPLINE_IMAGES_H

#include "bspline/bspline_prefilter.h"
#include "kernel/grid.h"

// Value of the degree-iDegree spline with coefficients pfCoefficients (width N, height M) at
// (fX, fY); fFillValue when any of its (n+1) x (n+1) support points lies outside the grid or the
// position is not finite. Another degree prints "Invalid spline degree in bspline_interpol 2\n"
// and returns 0.0.
float bspline_interpol(const float *pfCoefficients, int N, int M, float fX, float fY, int iDegree,
                       float fFillValue);

// Resamples ppfGrid in place by backward mapping: point (x, y) takes the spline value of the old
// grid at centre + (Tx, Ty) + A*((x, y) - centre), with A = s*R (iShearing 0) or s*R*H (iShearing
// 1), R = [cos, sin; -sin, cos], H = [1, h; 0, 1]. pfTransform holds XCenter, YCenter, Scale,
// Angle (radians), Tx, Ty, Shearing, the centre 0-based. With a mask (ppfMask not null) only points
// whose mask value is > 0.0001 are resampled, all others set to 0. A shearing switch other than 0
// or 1 gives every resampled point the fill value. Prints nothing on success (iQuiet is accepted
// for the callers' symmetry). Works on a flat coefficient copy of the grid (failure line
// "Memory allocation failure 3 in bspline_images\n"), converted by bspline_coefficients (after its
// own line: "Memory allocation failure 4 in bspline_images\n", also for a degree outside 2..5), and
// a position table of one column ("Memory allocation failure 5 in bspline_images\n"). On every
// failure it releases what it obtained and returns 0 with ppfGrid unchanged.
int bspline_images(FloatGrid ppfGrid, FloatGrid ppfMask /* null for none */, const int *piDims,
                   int iDegree, const float *pfTransform /* 7 floats */, int iShearing,
                   float fFillValue, int iQuiet);

// The resampling step of bspline_images on coefficients the caller already holds (from
// bspline_coefficients on a flat copy of the grid, width piDims[1], height piDims[0]): writes into
// ppfGrid exactly what bspline_images writes for the grid those coefficients came from. Lets a
// caller that warps the same grid under several poses convert it only once. Prints
// "\nInvalid spline degree" for a degree outside 2..5 and "Memory allocation failure 5 in
// bspline_images\n" when its position table cannot be obtained; returns 0 then, grid unchanged.
int bspline_images_from_coefficients(FloatGrid ppfGrid, FloatGrid ppfMask, const int *piDims,
                                     const float *pfCoefficients, int iDegree,
                                     const float *pfTransform, int iShearing, float fFillValue);

#endif
