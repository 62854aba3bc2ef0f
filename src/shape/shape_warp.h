// Helpers shared by the shape prior routines: the reconstruction step, the three ways of loading
// the transform, the timed warp with its printed lines, and the central-difference derivatives.
#ifndef OSTREL_SHAPE_SHAPE_WARP_H
#define OSTREL_SHAPE_SHAPE_WARP_H

#include "state/ostrel_state.h"

enum ShapeTransform { TRANSFORM_FULL, TRANSFORM_NO_SHEARING, TRANSFORM_SHEARING_ONLY };

// When the error line of a failed warp is printed.
enum WarpErrorLine { ERROR_ALWAYS, ERROR_IF_VERBOSE };

// Loads pfSpatialTransform from pfPose in one of the three ways; entry 6 is written only with
// iShearing 1 (shearing, or 0 for TRANSFORM_NO_SHEARING) and always for TRANSFORM_SHEARING_ONLY.
void LoadTransform(float *pfSpatialTransform, const float *pfPose, int iShearing,
                   ShapeTransform eTransform);

// Warps ppfGrid with bspline_images under pfSpatialTransform, timed. On success with iQuiet 0
// prints the B-spline line with the centre (fXCenter, fYCenter) shown 1-based; on failure prints
// "\n\nError in bspline\n \n" as eError says. Returns the warp's result.
int TimedWarp(FloatGrid ppfGrid, FloatGrid ppfMask, int N, int M, const OstrelState *psOstrel,
              int iShearing, float fFillValue, int iQuiet, WarpErrorLine eError, float fXCenter,
              float fYCenter);

// The two lines of a warp: the B-spline line of a successful one with the centre
// (fXCenter, fYCenter) shown 1-based, and the error line of a failed one as eError says.
void PrintWarpLine(int N, int M, const float *pfTransform, int iShearing, double dSeconds,
                   float fXCenter, float fYCenter);
void PrintWarpError(WarpErrorLine eError, int iQuiet);

// ppfShapePriorDx, ppfShapePriorDy at interior points: central differences of psi divided by
// 2 and, on the enlarging path (bDivide), by fScale as well.
void CentralDerivatives(int N, int M, const OstrelState *psOstrel, bool bDivide, float fScale);

// One of CentralDerivatives' two grids undivided (iAxis 0: psi_x, 1: psi_y), the same values.
void CentralDerivative(int N, int M, const OstrelState *psOstrel, int iAxis);

#endif
