// Transforms, the timed warp and the derivatives of the shape prior.
#include "shape/shape_warp.h"

#include "bspline/bspline_images.h"
#include "parallel/parallel_for.h"
#include "seam/seam.h"
#include "state/constants.h"

#include <cstddef>


// Turns a pose into the seven-entry transform, resamples a grid under it with timing and printed
// lines, and differentiates psi. The warp reads the transform from the run state rather than as an
// argument, so LoadTransform has to fill pfSpatialTransform before TimedWarp runs. The derivative
// routines read psi from the run state as well, and so follow the step that rebuilds it. They
// write interior points only; the outermost rows and columns of the derivative grids keep what
// they held.
void LoadTransform(float *pfSpatialTransform, const float *pfPose, int iShearing,
                   ShapeTransform eTransform)
{
    // Unit scale, zero angle and zero translation leave only the shear about the centre: with
    // centre (10, 10) and shearing 0.5, point (10, 14) takes its value from (12, 14).
    if (eTransform == TRANSFORM_SHEARING_ONLY) {
        pfSpatialTransform[0] = pfPose[0];
        pfSpatialTransform[1] = pfPose[1];
        pfSpatialTransform[2] = 1.0f;
        pfSpatialTransform[3] = 0.0f;
        pfSpatialTransform[4] = 0.0f;
        pfSpatialTransform[5] = 0.0f;
        pfSpatialTransform[6] = pfPose[6];
        return;
    }
    for (int i = 0; i < 6; i++)
        pfSpatialTransform[i] = pfPose[i];
    // With iShearing 0 the old entry 6 stays in place; neither the warp nor the printed line reads
    // it then.
    if (iShearing == 1)
        pfSpatialTransform[6] = eTransform == TRANSFORM_FULL ? pfPose[6] : 0.0f;
}

void PrintWarpLine(int N, int M, const float *pfT, int iShearing, double dSeconds,
                   float fXCenter, float fYCenter)
{
    // The size is printed rows first, and the angle is converted from radians to degrees, so pi/6
    // shows as 30.000.
    HostPrintf("\nComputing time for the B-Splines: %.3f sec for an image %ix%i\n"
               "Center: XCenter = %.3f, YCenter = %.3f\n"
               "Spatial transformations: Tx = %.3f, Ty = %.3f, Angle = %.3f, Scale = %.3f\n",
               dSeconds, M, N, fXCenter + 1.0f, fYCenter + 1.0f, pfT[4], pfT[5],
               180.0 * pfT[3] / kdPi, pfT[2]);
    if (iShearing == 1)
        HostPrintf("Shearing = %.3f\n", pfT[6]);
}

void PrintWarpError(WarpErrorLine eError, int iQuiet)
{
    if (eError == ERROR_ALWAYS || iQuiet == 0)
        HostPrintf("\n\nError in bspline\n \n");
}

int TimedWarp(FloatGrid ppfGrid, FloatGrid ppfMask, int N, int M, const OstrelState *psOstrel,
              int iShearing, float fFillValue, int iQuiet, WarpErrorLine eError, float fXCenter,
              float fYCenter)
{
    // bspline_images takes the rows first, the reverse of this routine's own N, M order.
    const int piDims[2] = {M, N};
    const float *pfT = psOstrel->pfSpatialTransform;
    const double dStart = HostClock();
    if (!bspline_images(ppfGrid, ppfMask, piDims, psOstrel->iSplineDegree, pfT, iShearing,
                        fFillValue, iQuiet)) {
        // Returning here means a failed warp never prints the timing line.
        PrintWarpError(eError, iQuiet);
        return 0;
    }
    if (iQuiet == 0)
        PrintWarpLine(N, M, pfT, iShearing, (HostClock() - dStart) / kdClockDivisor, fXCenter,
                      fYCenter);
    return 1;
}

namespace {

// The central difference of a point from its two neighbours along one axis.
inline float fCentral(float fLower, float fUpper)
{
    return (fUpper - fLower) / 2.0f;
}

// The derivatives of one interior column from its neighbours (rows 1 .. M - 2).
void DerivativeColumn(const float *__restrict pfLeft, const float *__restrict pfMid,
                      const float *__restrict pfRight, float *__restrict pfDx,
                      float *__restrict pfDy, int M, bool bDivide, float fScale)
{
    // The choice is made once per column, which keeps the row loops free of a branch. With
    // neighbours 3 and 7 the undivided result is 2, and with fScale 2 it is 1.
    if (bDivide) {
        for (int y = 1; y < M - 1; y++) {
            pfDx[y] = fCentral(pfLeft[y], pfRight[y]) / fScale;
            pfDy[y] = fCentral(pfMid[y - 1], pfMid[y + 1]) / fScale;
        }
        return;
    }
    for (int y = 1; y < M - 1; y++) {
        pfDx[y] = fCentral(pfLeft[y], pfRight[y]);
        pfDy[y] = fCentral(pfMid[y - 1], pfMid[y + 1]);
    }
}

// Calls column(x) for every interior column x. Every point on its own: the columns are shared
// among the threads (a few operations a point: on a small grid the calling thread alone).
template <typename Column>
void ForInteriorColumns(int N, int M, Column column)
{
    // Chunk indices start at 0 and columns at 1: N = 10 gives indices 0 to 7 for columns 1 to 8.
    // Callers return early for N below 3, so the count is at least 1.
    const ptrdiff_t iColumns = N - 2;
    parallel_for_chunks(iColumns, parallel_cheap_grain(iColumns, static_cast<ptrdiff_t>(N) * M),
                        [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        for (int x = 1 + static_cast<int>(iBegin); x < 1 + static_cast<int>(iEnd); x++)
            column(x);
    });
}

} // namespace

void CentralDerivatives(int N, int M, const OstrelState *psOstrel, bool bDivide, float fScale)
{
    FloatGrid ppfPsi = psOstrel->ppfShapePrior;
    if (N < 3)
        return;
    // Each call writes only column x of the two derivative grids and only reads psi, so threads
    // can share the columns without locking.
    ForInteriorColumns(N, M, [&](int x) {
        DerivativeColumn(ppfPsi[x - 1], ppfPsi[x], ppfPsi[x + 1], psOstrel->ppfShapePriorDx[x],
                         psOstrel->ppfShapePriorDy[x], M, bDivide, fScale);
    });
}

void CentralDerivative(int N, int M, const OstrelState *psOstrel, int iAxis)
{
    FloatGrid ppfPsi = psOstrel->ppfShapePrior;
    if (N < 3)
        return;
    ForInteriorColumns(N, M, [&](int x) {
        const float *pfLeft = ppfPsi[x - 1], *pfMid = ppfPsi[x], *pfRight = ppfPsi[x + 1];
        // Any iAxis other than 0 selects psi_y.
        if (iAxis == 0) {
            float *pfDx = psOstrel->ppfShapePriorDx[x];
            for (int y = 1; y < M - 1; y++)
                pfDx[y] = fCentral(pfLeft[y], pfRight[y]);
        } else {
            float *pfDy = psOstrel->ppfShapePriorDy[x];
            for (int y = 1; y < M - 1; y++)
                pfDy[y] = fCentral(pfMid[y - 1], pfMid[y + 1]);
        }
    });
}
