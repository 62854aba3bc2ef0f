// B-spline interpolation at one position and the resampling of a grid under a pose.
#include "bspline/bspline_images.h"

#include "bspline/bspline_group.h"
#include "bspline/bspline_map.h"
#include "parallel/parallel_for.h"
#include "seam/seam.h"

#include <cmath>
#include <cstddef>

namespace {

// First support index i0 along one axis and the n+1 weights w[k] = beta_n(x - (i0 + k)), each
// evaluated in closed form in float. Requires -1 <= x <= (grid size), so that the index fits.
template <int n> int SplineWeights(float fX, float *pfW);

template <> inline int SplineWeights<2>(float fX, float *pfW)
{
    const int i0 = (int)std::floor((double)fX + 0.5) - 1;
    const float t = fX - (float)(i0 + 1); // in [-1/2, 1/2]
    pfW[0] = t * (t / 2.0f - 0.5f) + 1.0f / 8.0f; // (t - 1/2)^2 / 2
    pfW[1] = 0.75f - t * t;
    pfW[2] = t * (t / 2.0f + 0.5f) + 1.0f / 8.0f; // (t + 1/2)^2 / 2
    return i0;
}

template <> inline int SplineWeights<3>(float fX, float *pfW)
{
    const int i0 = (int)std::floor(fX) - 1;
    CubicWeights(fX - (float)(i0 + 1), &pfW[0], &pfW[1], &pfW[2], &pfW[3]); // t in [0, 1)
    return i0;
}

// Degree 4 in powers of t = x - (i0 + 2), in [-1/2, 1/2]; w[4-k](t) = w[k](-t).
template <> inline int SplineWeights<4>(float fX, float *pfW)
{
    const int i0 = (int)std::floor((double)fX + 0.5) - 2;
    const float t = fX - (float)(i0 + 2);
    const float t2 = t * t;
    pfW[0] = t * (t * (t * (t / 24.0f - 1.0f / 12.0f) + 1.0f / 16.0f) - 1.0f / 48.0f) + 1.0f / 384.0f;
    pfW[1] = t * (t * (t * (1.0f / 6.0f - t / 6.0f) + 0.25f) - 11.0f / 24.0f) + 19.0f / 96.0f;
    pfW[2] = t2 * (t2 / 4.0f - 5.0f / 8.0f) + 115.0f / 192.0f;
    pfW[3] = t * (t * (t * (-t / 6.0f - 1.0f / 6.0f) + 0.25f) + 11.0f / 24.0f) + 19.0f / 96.0f;
    pfW[4] = t * (t * (t * (t / 24.0f + 1.0f / 12.0f) + 1.0f / 16.0f) + 1.0f / 48.0f) + 1.0f / 384.0f;
    return i0;
}

// Degree 5 in powers of c = x - (i0 + 2) - 1/2, in [-1/2, 1/2); w[5-k](c) = w[k](-c).
template <> inline int SplineWeights<5>(float fX, float *pfW)
{
    const int i0 = (int)std::floor(fX) - 2;
    const float c = (fX - (float)(i0 + 2)) - 0.5f;
    pfW[0] = c * (c * (c * (c * (1.0f / 48.0f - c / 120.0f) - 1.0f / 48.0f) + 1.0f / 96.0f) - 1.0f / 384.0f)
             + 1.0f / 3840.0f;
    pfW[1] = c * (c * (c * (c * (c / 24.0f - 1.0f / 16.0f) - 1.0f / 16.0f) + 7.0f / 32.0f) - 25.0f / 128.0f)
             + 79.0f / 1280.0f;
    pfW[2] = c * (c * (c * (c * (1.0f / 24.0f - c / 12.0f) + 7.0f / 24.0f) - 11.0f / 48.0f) - 77.0f / 192.0f)
             + 841.0f / 1920.0f;
    pfW[3] = c * (c * (c * (c * (c / 12.0f + 1.0f / 24.0f) - 7.0f / 24.0f) - 11.0f / 48.0f) + 77.0f / 192.0f)
             + 841.0f / 1920.0f;
    pfW[4] = c * (c * (c * (c * (-c / 24.0f - 1.0f / 16.0f) + 1.0f / 16.0f) + 7.0f / 32.0f) + 25.0f / 128.0f)
             + 79.0f / 1280.0f;
    pfW[5] = c * (c * (c * (c * (c / 120.0f + 1.0f / 48.0f) + 1.0f / 48.0f) + 1.0f / 96.0f) + 1.0f / 384.0f)
             + 1.0f / 3840.0f;
    return i0;
}

// Spline value at (fX, fY), or the fill value when the support leaves the grid. Positions below
// -1 or above the grid size (and NaN) always have support outside, for every degree; they are
// rejected before any conversion to an index.
template <int n>
inline float Interpolate(const float *pfCoef, int N, int M, float fX, float fY, float fFill)
{
    if (!(fX >= -1.0f && fX <= (float)N && fY >= -1.0f && fY <= (float)M))
        return fFill;
    float afWx[n + 1], afWy[n + 1];
    const int i0 = SplineWeights<n>(fX, afWx);
    const int j0 = SplineWeights<n>(fY, afWy);
    if (i0 < 0 || i0 + n >= N || j0 < 0 || j0 + n >= M)
        return fFill;
    const float *pfBase = pfCoef + (size_t)i0 * M + j0;
    float fValue = 0.0f;
    for (int k = 0; k <= n; k++) {
        const float *pfColumn = pfBase + (size_t)k * M;
        float fInner = 0.0f;
        for (int l = 0; l <= n; l++)
            fInner = fInner + afWy[l] * pfColumn[l];
        fValue = fValue + afWx[k] * fInner;
    }
    return fValue;
}

// Column x point by point: outside the mask 0, otherwise position and value.
template <int n>
void ColumnPointwise(FloatGrid ppfGrid, FloatGrid ppfMask, int M, int N, int x, const float *pfCoef,
                     float *pfLine, const float *pfA, const float *pfO, bool bPose, float fFill)
{
    float *pfOut = ppfGrid[x];
    for (int y = 0; y < M; y++) {
        if (!bResampled(ppfMask, x, y)) {
            pfOut[y] = 0.0f;
            continue;
        }
        if (bPose)
            MapPoint(x, y, pfA, pfO, &pfLine[2 * y], &pfLine[2 * y + 1]);
        pfOut[y] = Interpolate<n>(pfCoef, N, M, pfLine[2 * y], pfLine[2 * y + 1], fFill);
    }
}

// Degrees 2, 4 and 5, column by column, each point's position before its value. A value reads
// only the coefficients and its own position, so this gives what a full position pass followed by
// a value pass gives. Without a usable pose the positions stay (0, 0), whose support lies outside
// the grid for every degree.
// Columns are independent: they are shared among the threads, each further thread with a
// position table of its own.
template <int n>
void Resample(FloatGrid ppfGrid, FloatGrid ppfMask, int M, int N, const float *pfCoef,
              float *pfLine, const float *pfA, const float *pfO, bool bPose, float fFill)
{
    parallel_for_chunks_scratch(
        N, parallel_line_grain(M) / 4 + 1, pfLine, 2 * (size_t)M * sizeof(float),
        [&](void *pvLine, ptrdiff_t iBegin, ptrdiff_t iEnd) {
            for (int x = (int)iBegin; x < (int)iEnd; x++)
                ColumnPointwise<n>(ppfGrid, ppfMask, M, N, x, pfCoef, static_cast<float *>(pvLine),
                                   pfA, pfO, bPose, fFill);
        });
}

} // namespace

float bspline_interpol(const float *pfCoefficients, int N, int M, float fX, float fY, int iDegree,
                       float fFillValue)
{
    switch (iDegree) {
    case 2:
        return Interpolate<2>(pfCoefficients, N, M, fX, fY, fFillValue);
    case 3:
        return Interpolate<3>(pfCoefficients, N, M, fX, fY, fFillValue);
    case 4:
        return Interpolate<4>(pfCoefficients, N, M, fX, fY, fFillValue);
    case 5:
        return Interpolate<5>(pfCoefficients, N, M, fX, fY, fFillValue);
    default:
        HostPrintf("Invalid spline degree in bspline_interpol 2\n");
        return 0.0f;
    }
}

int bspline_images_from_coefficients(FloatGrid ppfGrid, FloatGrid ppfMask, const int *piDims,
                                     const float *pfCoefficients, int iDegree,
                                     const float *pfTransform, int iShearing, float fFillValue)
{
    const int M = piDims[0], N = piDims[1];
    if (iDegree < 2 || iDegree > 5) {
        HostPrintf("\nInvalid spline degree");
        return 0;
    }
    // position table of one column: (x', y') of each row; obtained for every degree, so that its
    // failure comes whatever the degree, though the cubic pass finds its positions run by run
    float *pfPos = (float *)ZeroAlloc(2 * (size_t)M, sizeof(float));
    if (!pfPos) {
        HostPrintf("Memory allocation failure 5 in bspline_images\n");
        return 0;
    }

    float afA[4] = {0.0f, 0.0f, 0.0f, 0.0f}, afOffset[2] = {0.0f, 0.0f};
    const bool bPose = iBackwardMap(pfTransform, iShearing, afA, afOffset) != 0;
    switch (iDegree) {
    case 2:
        Resample<2>(ppfGrid, ppfMask, M, N, pfCoefficients, pfPos, afA, afOffset, bPose, fFillValue);
        break;
    case 3:
        // the shared pass of several grids, here for one: the same map, table and mask test
        WarpGroupCubic(&ppfGrid, &pfCoefficients, &fFillValue, 1, ppfMask, N, M, pfTransform,
                       iShearing, nullptr);
        break;
    case 4:
        Resample<4>(ppfGrid, ppfMask, M, N, pfCoefficients, pfPos, afA, afOffset, bPose, fFillValue);
        break;
    default:
        Resample<5>(ppfGrid, ppfMask, M, N, pfCoefficients, pfPos, afA, afOffset, bPose, fFillValue);
        break;
    }
    ZeroFree(pfPos);
    return 1;
}

int bspline_images(FloatGrid ppfGrid, FloatGrid ppfMask, const int *piDims, int iDegree,
                   const float *pfTransform, int iShearing, float fFillValue, int iQuiet)
{
    (void)iQuiet; // nothing is printed on success; the callers print the timing line
    const int M = piDims[0], N = piDims[1];

    // coefficient image, a flat copy of the grid converted in place
    float *pfCoef = (float *)ZeroAlloc((size_t)M * N, sizeof(float));
    if (!pfCoef) {
        HostPrintf("Memory allocation failure 3 in bspline_images\n");
        return 0;
    }
    GridToHost(pfCoef, ppfGrid, M, N);
    if (!bspline_coefficients(pfCoef, N, M, iDegree)) {
        HostPrintf("Memory allocation failure 4 in bspline_images\n");
        ZeroFree(pfCoef);
        return 0;
    }

    const int iOk = bspline_images_from_coefficients(ppfGrid, ppfMask, piDims, pfCoef, iDegree,
                                                     pfTransform, iShearing, fFillValue);
    ZeroFree(pfCoef);
    return iOk;
}
