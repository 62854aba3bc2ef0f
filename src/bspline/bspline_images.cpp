// B-spline interpolation at one position and the resampling of a grid under a pose.
#include "bspline/bspline_images.h"

#include "seam/seam.h"

#include <cmath>
#include <cstddef>

namespace {

const float MASK_THRESHOLD = 0.0001f; // points with mask <= this are not resampled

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
    const float t = fX - (float)(i0 + 1); // in [0, 1)
    pfW[3] = t * t * t / 6.0f;
    pfW[0] = 1.0f / 6.0f + t * (t - 1.0f) / 2.0f - pfW[3];
    pfW[2] = t + pfW[0] - 2.0f * pfW[3];
    pfW[1] = 1.0f - pfW[0] - pfW[2] - pfW[3];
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

// Linear part A and offset of the backward map (x', y') = A (x, y) + o, the entries of A evaluated
// in double and stored as floats. Returns 0 for a shearing switch other than 0 or 1.
int PoseMap(const float *pfTransform, int iShearing, float *pfA, float *pfOffset)
{
    const float fXc = pfTransform[0], fYc = pfTransform[1];
    const double s = pfTransform[2], dTheta = pfTransform[3];
    const double c = std::cos(dTheta), sn = std::sin(dTheta);
    if (iShearing == 0) {
        pfA[0] = (float)(s * c);
        pfA[1] = (float)(s * sn);
        pfA[2] = (float)(-s * sn);
        pfA[3] = (float)(s * c);
    } else if (iShearing == 1) {
        const double h = pfTransform[6];
        pfA[0] = (float)(s * c);
        pfA[1] = (float)(s * h * c + s * sn);
        pfA[2] = (float)(-s * sn);
        pfA[3] = (float)(-s * h * sn + s * c);
    } else {
        return 0;
    }
    pfOffset[0] = fXc + pfTransform[4] - (pfA[0] * fXc + pfA[1] * fYc);
    pfOffset[1] = fYc + pfTransform[5] - (pfA[2] * fXc + pfA[3] * fYc);
    return 1;
}

inline bool Resampled(FloatGrid ppfMask, int x, int y)
{
    return !ppfMask || ppfMask[x][y] > MASK_THRESHOLD;
}

// Position of point (x, y) of column x: pfLine[2y], pfLine[2y+1] <- (x', y').
inline void Position(float *pfLine, int x, int y, const float *pfA, const float *pfO)
{
    const float fX = (float)x, fY = (float)y;
    pfLine[2 * y] = (pfA[0] * fX + pfA[1] * fY) + pfO[0];
    pfLine[2 * y + 1] = (pfA[2] * fX + pfA[3] * fY) + pfO[1];
}

// Column x point by point: outside the mask 0, otherwise position and value.
template <int n>
void ColumnPointwise(FloatGrid ppfGrid, FloatGrid ppfMask, int M, int N, int x, const float *pfCoef,
                     float *pfLine, const float *pfA, const float *pfO, bool bPose, float fFill)
{
    float *pfOut = ppfGrid[x];
    for (int y = 0; y < M; y++) {
        if (!Resampled(ppfMask, x, y)) {
            pfOut[y] = 0.0f;
            continue;
        }
        if (bPose)
            Position(pfLine, x, y, pfA, pfO);
        pfOut[y] = Interpolate<n>(pfCoef, N, M, pfLine[2 * y], pfLine[2 * y + 1], fFill);
    }
}

// Cubic values of the points y0 .. y0+iCount-1 of one column without a mask, in two phases: first
// the support and weights of every point (independent lanes, with the floor taken by truncation,
// exact on [-1, N]), then the sums. Same arithmetic per point as Interpolate<3>.
const int CUBIC_RUN = 32;
void CubicRun(float *pfOut, const float *pfLine, int y0, int iCount, const float *pfCoef, int N,
              int M, float fFill)
{
    float afWx[4][CUBIC_RUN], afWy[4][CUBIC_RUN];
    size_t aiBase[CUBIC_RUN];
    int aiInside[CUBIC_RUN];
    for (int r = 0; r < iCount; r++) {
        float fX = pfLine[2 * (y0 + r)], fY = pfLine[2 * (y0 + r) + 1];
        const bool bRange = fX >= -1.0f && fX <= (float)N && fY >= -1.0f && fY <= (float)M;
        fX = bRange ? fX : 0.0f;
        fY = bRange ? fY : 0.0f;
        int ix = (int)fX, iy = (int)fY;
        ix -= fX < (float)ix;
        iy -= fY < (float)iy;
        aiInside[r] = bRange && ix >= 1 && ix + 2 < N && iy >= 1 && iy + 2 < M;
        aiBase[r] = aiInside[r] ? (size_t)(ix - 1) * M + (size_t)(iy - 1) : 0;
        const float t = fX - (float)ix, u = fY - (float)iy;
        afWx[3][r] = t * t * t / 6.0f;
        afWx[0][r] = 1.0f / 6.0f + t * (t - 1.0f) / 2.0f - afWx[3][r];
        afWx[2][r] = t + afWx[0][r] - 2.0f * afWx[3][r];
        afWx[1][r] = 1.0f - afWx[0][r] - afWx[2][r] - afWx[3][r];
        afWy[3][r] = u * u * u / 6.0f;
        afWy[0][r] = 1.0f / 6.0f + u * (u - 1.0f) / 2.0f - afWy[3][r];
        afWy[2][r] = u + afWy[0][r] - 2.0f * afWy[3][r];
        afWy[1][r] = 1.0f - afWy[0][r] - afWy[2][r] - afWy[3][r];
    }
    for (int r = 0; r < iCount; r++) {
        if (!aiInside[r]) {
            pfOut[y0 + r] = fFill;
            continue;
        }
        const float *pfBase = pfCoef + aiBase[r];
        float fValue = 0.0f;
        for (int k = 0; k < 4; k++) {
            const float *c = pfBase + (size_t)k * M;
            float fInner = 0.0f;
            fInner = fInner + afWy[0][r] * c[0];
            fInner = fInner + afWy[1][r] * c[1];
            fInner = fInner + afWy[2][r] * c[2];
            fInner = fInner + afWy[3][r] * c[3];
            fValue = fValue + afWx[k][r] * fInner;
        }
        pfOut[y0 + r] = fValue;
    }
}

// Column by column, each point's position before its value. A value reads only the coefficients
// and its own position, so this gives what a full position pass followed by a value pass gives.
// Without a usable pose the positions stay (0, 0), whose support lies outside the grid for every
// degree. The cubic case without a mask takes whole columns in runs.
template <int n>
void Resample(FloatGrid ppfGrid, FloatGrid ppfMask, int M, int N, const float *pfCoef,
              float *pfLine, const float *pfA, const float *pfO, bool bPose, float fFill)
{
    for (int x = 0; x < N; x++) {
        if (n != 3 || ppfMask) {
            ColumnPointwise<n>(ppfGrid, ppfMask, M, N, x, pfCoef, pfLine, pfA, pfO, bPose, fFill);
            continue;
        }
        if (bPose)
            for (int y = 0; y < M; y++)
                Position(pfLine, x, y, pfA, pfO);
        for (int y0 = 0; y0 < M; y0 += CUBIC_RUN)
            CubicRun(ppfGrid[x], pfLine, y0, M - y0 < CUBIC_RUN ? M - y0 : CUBIC_RUN, pfCoef, N, M,
                     fFill);
    }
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
    // position table of one column: (x', y') of each row
    float *pfPos = (float *)ZeroAlloc(2 * (size_t)M, sizeof(float));
    if (!pfPos) {
        HostPrintf("Memory allocation failure 5 in bspline_images\n");
        return 0;
    }

    float afA[4] = {0.0f, 0.0f, 0.0f, 0.0f}, afOffset[2] = {0.0f, 0.0f};
    const bool bPose = PoseMap(pfTransform, iShearing, afA, afOffset) != 0;
    switch (iDegree) {
    case 2:
        Resample<2>(ppfGrid, ppfMask, M, N, pfCoefficients, pfPos, afA, afOffset, bPose, fFillValue);
        break;
    case 3:
        Resample<3>(ppfGrid, ppfMask, M, N, pfCoefficients, pfPos, afA, afOffset, bPose, fFillValue);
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
