// What every resampling of bspline/ shares, the single warp (bspline_images) and the shared pass
// of several grids (WarpGroupCubic) alike: the backward map of the pose, the position it gives a
// point, the mask test and the cubic spline weights. Defined here once, inline, so that each
// resampling loop (and each of its clones, see kernel/float8.h) compiles them in place.
#ifndef OSTREL_BSPLINE_BSPLINE_MAP_H
#define OSTREL_BSPLINE_BSPLINE_MAP_H

#include "kernel/float8.h"
#include "kernel/grid.h"

#include <cmath>
#include <cstddef>

// points with a mask value at or below it are not resampled but set to 0
constexpr float kfMaskFloor = 0.0001f;

// Linear part A and offset o of the backward map (x', y') = A (x, y) + o about the centre
// (pfTransform[0], pfTransform[1]): A = s*R (iShearing 0) or s*R*H (iShearing 1), the entries
// evaluated in double and stored as floats. Returns 0 for a shearing switch other than 0 or 1.
inline int iBackwardMap(const float *pfTransform, int iShearing, float *pfA, float *pfO)
{
    const float fXc = pfTransform[0], fYc = pfTransform[1];
    const double s = pfTransform[2], dTheta = pfTransform[3];
    const double dCos = std::cos(dTheta), dSin = std::sin(dTheta);
    if (iShearing == 0) {
        pfA[0] = static_cast<float>(s * dCos);
        pfA[1] = static_cast<float>(s * dSin);
        pfA[2] = static_cast<float>(-s * dSin);
        pfA[3] = static_cast<float>(s * dCos);
    } else if (iShearing == 1) {
        const double h = pfTransform[6];
        pfA[0] = static_cast<float>(s * dCos);
        pfA[1] = static_cast<float>(s * h * dCos + s * dSin);
        pfA[2] = static_cast<float>(-s * dSin);
        pfA[3] = static_cast<float>(-s * h * dSin + s * dCos);
    } else {
        return 0;
    }
    pfO[0] = fXc + pfTransform[4] - (pfA[0] * fXc + pfA[1] * fYc);
    pfO[1] = fYc + pfTransform[5] - (pfA[2] * fXc + pfA[3] * fYc);
    return 1;
}

// Position (x', y') of point (x, y) under the backward map, in float.
OSTREL_INLINE void MapPoint(int x, int y, const float *pfA, const float *pfO, float *pfX,
                            float *pfY)
{
    const float fX = static_cast<float>(x), fY = static_cast<float>(y);
    *pfX = (pfA[0] * fX + pfA[1] * fY) + pfO[0];
    *pfY = (pfA[2] * fX + pfA[3] * fY) + pfO[1];
}

// 1 when point (x, y) is resampled: there is no mask, or its mask value is above kfMaskFloor.
OSTREL_INLINE bool bResampled(FloatGrid ppfMask, int x, int y)
{
    return !ppfMask || ppfMask[x][y] > kfMaskFloor;
}

// The cubic weights of fraction t in [0, 1) (position minus its floor), in float:
// w3 = t^3/6, w0 = 1/6 + t(t - 1)/2 - w3, w2 = t + w0 - 2 w3, w1 = 1 - w0 - w2 - w3.
OSTREL_INLINE void CubicWeights(float t, float *pfW0, float *pfW1, float *pfW2, float *pfW3)
{
    const float w3 = t * t * t / 6.0f;
    const float w0 = 1.0f / 6.0f + t * (t - 1.0f) / 2.0f - w3;
    const float w2 = t + w0 - 2.0f * w3;
    *pfW0 = w0;
    *pfW1 = 1.0f - w0 - w2 - w3;
    *pfW2 = w2;
    *pfW3 = w3;
}

constexpr int kiCubicRun = 32; // points of a column whose supports and weights are found together

// The weight table of the cubic resampling: support and weights of the points y0 .. y0 +
// iCount - 1 of column x, found together (independent per point, so the loop runs lane by lane).
// A point whose position is outside [-1, N] x [-1, M] (or not a number), or whose 4 x 4 support
// leaves the grid, is marked outside; its value is the fill value. The floor is taken by
// truncation, exact on that range. Without a usable pose (bPose false) every position is (0, 0),
// whose support leaves the grid.
struct CubicRunWeights {
    float afWx[4][kiCubicRun], afWy[4][kiCubicRun];
    size_t aiBase[kiCubicRun]; // flat index of the support's first coefficient
    int aiInside[kiCubicRun];
};

// The support of point (x, y): its position (*pfXp, *pfYp, (0, 0) when out of range), the floor
// (*piX, *piY) and whether its 4 x 4 support starting at (ix - 1, iy - 1) lies in the grid.
OSTREL_INLINE bool bCubicSupport(int x, int y, int N, int M, const float *pfA, const float *pfO,
                                 bool bPose, float *pfXp, float *pfYp, int *piX, int *piY)
{
    float fXp = 0.0f, fYp = 0.0f;
    if (bPose)
        MapPoint(x, y, pfA, pfO, &fXp, &fYp);
    const bool bRange = fXp >= -1.0f && fXp <= static_cast<float>(N) && fYp >= -1.0f &&
                        fYp <= static_cast<float>(M);
    fXp = bRange ? fXp : 0.0f;
    fYp = bRange ? fYp : 0.0f;
    int ix = static_cast<int>(fXp), iy = static_cast<int>(fYp);
    ix -= fXp < static_cast<float>(ix);
    iy -= fYp < static_cast<float>(iy);
    *pfXp = fXp;
    *pfYp = fYp;
    *piX = ix;
    *piY = iy;
    return bRange && ix >= 1 && ix + 2 < N && iy >= 1 && iy + 2 < M;
}

OSTREL_INLINE void CubicRunWeightsOf(CubicRunWeights *psW, int x, int y0, int iCount, int N, int M,
                                     const float *pfA, const float *pfO, bool bPose)
{
    for (int r = 0; r < iCount; r++) {
        float fXp, fYp;
        int ix, iy;
        psW->aiInside[r] = bCubicSupport(x, y0 + r, N, M, pfA, pfO, bPose, &fXp, &fYp, &ix, &iy);
        psW->aiBase[r] = psW->aiInside[r]
                             ? static_cast<size_t>(ix - 1) * M + static_cast<size_t>(iy - 1)
                             : 0;
        CubicWeights(fXp - static_cast<float>(ix), &psW->afWx[0][r], &psW->afWx[1][r],
                     &psW->afWx[2][r], &psW->afWx[3][r]);
        CubicWeights(fYp - static_cast<float>(iy), &psW->afWy[0][r], &psW->afWy[1][r],
                     &psW->afWy[2][r], &psW->afWy[3][r]);
    }
}

#endif
