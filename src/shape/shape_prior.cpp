// The shape prior of one iteration: reconstruction, warp by the pose, re-distancing on the
// enlarging path, derivatives, warped modes, Dirac and Heaviside.
#include "shape/shape_prior.h"
#include "shape/shape_warp.h"

#include "bspline/bspline_images.h"
#include "host/seam.h"
#include "kernel/sdf.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>

namespace {

constexpr double kdPi = 3.1415926;        // pi as the system writes it
constexpr double kdWeightFloor = 0.000001; // a weight below it does not select its branch alone
constexpr float kfEnlargeTest = 0.8f;      // 1/s at or below it: the prior is enlarged
constexpr double kdClockDivisor = 1000.0;  // clock ticks to the printed seconds

// Everything one call of ShapePrior works with.
struct PriorCall {
    int N, M, K, iShearing, iQuiet;
    const OstrelState *ps;
    const float *pfEigenModes, *pfPose, *pfModeCoefficients;
    bool bModes;
};

// Warp of psi or a derivative under the transform already loaded, centre printed from it.
int WarpGrid(const PriorCall &c, FloatGrid ppfGrid, FloatGrid ppfMask, int iShearing,
             float fFill, WarpErrorLine eError)
{
    const float *pfT = c.ps->pfSpatialTransform;
    return TimedWarp(ppfGrid, ppfMask, c.N, c.M, c.ps, nullptr, iShearing, fFill, c.iQuiet,
                     eError, pfT[0], pfT[1]);
}

// Plane k of pppfEigenModes = mode k warped under the loaded transform with the mask, fill 0.
void WarpModes(const PriorCall &c, FloatGrid ppfMask)
{
    const size_t iPlane = static_cast<size_t>(c.M) * static_cast<size_t>(c.N);
    const float *pfT = c.ps->pfSpatialTransform;
    for (int k = 0; k < c.K; k++) {
        FloatGrid ppfPlane = c.ps->pppfEigenModes[k];
        const float *pfMode = c.pfEigenModes + static_cast<size_t>(k) * iPlane;
        const float *pfCoef = c.pfModeCoefficients
                                  ? c.pfModeCoefficients + static_cast<size_t>(k) * iPlane
                                  : nullptr;
        // the coefficient form writes every point, so the copy is needed only for the full warp
        // and for what a failed warp leaves behind
        if (!pfCoef)
            GridFromHost(ppfPlane, pfMode, c.M, c.N);
        if (!TimedWarp(ppfPlane, ppfMask, c.N, c.M, c.ps, pfCoef, c.iShearing, 0.0f, c.iQuiet,
                       ERROR_ALWAYS, pfT[0], pfT[1]) &&
            pfCoef)
            GridFromHost(ppfPlane, pfMode, c.M, c.N);
    }
}

// Warp, re-distancing over the whole grid, scaling by s, shearing, derivatives divided by s.
void EnlargingPath(const PriorCall &c, float fScale)
{
    const OstrelState *ps = c.ps;
    FloatGrid ppfPsi = ps->ppfShapePrior;
    LoadTransform(ps->pfSpatialTransform, c.pfPose, c.iShearing, TRANSFORM_NO_SHEARING);
    WarpGrid(c, ppfPsi, nullptr, c.iShearing, ps->fMaxMeanShape, ERROR_ALWAYS);

    const int piDims[2] = {c.M, c.N};
    const clock_t iStart = clock();
    if (!iFM2D_SDF(ppfPsi, piDims, 3.0f * static_cast<float>(c.M))) {
        HostPrintf("\n\nError in SDF_FM\n");
        for (int x = 0; x < c.N; x++)
            std::memset(ppfPsi[x], 0, static_cast<size_t>(c.M) * sizeof(float));
    } else if (c.iQuiet == 0) {
        HostPrintf("Computing Time Fast Marching=  %.3f sec\n",
                   difftime(clock(), iStart) / kdClockDivisor);
    }

    for (int x = 0; x < c.N; x++)
        for (int y = 0; y < c.M; y++)
            ppfPsi[x][y] = ppfPsi[x][y] * fScale;
    if (c.iShearing == 1) {
        LoadTransform(ps->pfSpatialTransform, c.pfPose, c.iShearing, TRANSFORM_SHEARING_ONLY);
        WarpGrid(c, ppfPsi, nullptr, 1, ps->fMaxMeanShape, ERROR_ALWAYS);
    }
    CentralDerivatives(c.N, c.M, ps, true, fScale);
}

// Derivatives of the unwarped psi, then psi and both derivatives warped with the mask.
void PlainPath(const PriorCall &c, FloatGrid ppfMask)
{
    const OstrelState *ps = c.ps;
    LoadTransform(ps->pfSpatialTransform, c.pfPose, c.iShearing, TRANSFORM_FULL);
    CentralDerivatives(c.N, c.M, ps, false, 1.0f);
    WarpGrid(c, ps->ppfShapePrior, ppfMask, c.iShearing, ps->fMaxMeanShape, ERROR_IF_VERBOSE);
    WarpGrid(c, ps->ppfShapePriorDx, ppfMask, c.iShearing, 0.0f, ERROR_IF_VERBOSE);
    WarpGrid(c, ps->ppfShapePriorDy, ppfMask, c.iShearing, 0.0f, ERROR_ALWAYS);
}

void BranchShape(const PriorCall &c, float fScale)
{
    if (1.0f / fScale <= kfEnlargeTest)
        EnlargingPath(c, fScale);
    else
        PlainPath(c, c.ps->ppfDirac);
    LoadTransform(c.ps->pfSpatialTransform, c.pfPose, c.iShearing, TRANSFORM_FULL);
    if (c.bModes)
        WarpModes(c, c.ps->ppfDirac);
}

void BranchRegion(const PriorCall &c, float fScale)
{
    const OstrelState *ps = c.ps;
    CentralDerivatives(c.N, c.M, ps, false, 1.0f);
    LoadTransform(ps->pfSpatialTransform, c.pfPose, c.iShearing, TRANSFORM_FULL);
    WarpGrid(c, ps->ppfShapePrior, nullptr, c.iShearing, ps->fMaxMeanShape, ERROR_ALWAYS);
    ShapePriorDiracHeaviside(c.N, c.M, ps, fScale);
    WarpGrid(c, ps->ppfShapePriorDx, ps->ppfDiracShapePrior, c.iShearing, 0.0f, ERROR_ALWAYS);
    WarpGrid(c, ps->ppfShapePriorDy, ps->ppfDiracShapePrior, c.iShearing, 0.0f, ERROR_ALWAYS);
    if (c.bModes)
        WarpModes(c, ps->ppfDiracShapePrior);
}

void BranchShapeRegion(const PriorCall &c, float fScale)
{
    if (1.0f / fScale <= kfEnlargeTest)
        EnlargingPath(c, fScale);
    else
        PlainPath(c, nullptr);
    ShapePriorDiracHeaviside(c.N, c.M, c.ps, fScale);
    LoadTransform(c.ps->pfSpatialTransform, c.pfPose, c.iShearing, TRANSFORM_FULL);
    if (c.bModes)
        WarpModes(c, nullptr);
}

} // namespace

void ShapePriorDiracHeaviside(int N, int M, const OstrelState *psOstrel, float fScale)
{
    const double dEps = static_cast<double>(psOstrel->fEpsilon) * static_cast<double>(fScale);
    const double dBand = 2.0 * dEps;
    for (int x = 0; x < N; x++) {
        const float *pfPsi = psOstrel->ppfShapePrior[x];
        float *pfDirac = psOstrel->ppfDiracShapePrior[x];
        float *pfIn = psOstrel->ppfHeavisideIn[x], *pfOut = psOstrel->ppfHeavisideOut[x];
        for (int y = 0; y < M; y++) {
            const double dPsi = pfPsi[y];
            const double dAbs = std::fabs(dPsi);
            if (dAbs < dBand)
                pfDirac[y] = dAbs > dEps
                                 ? 0.0f
                                 : static_cast<float>((0.5 / dEps) *
                                                      (1.0 + std::cos(kdPi * dPsi / dEps)));
            float fH;
            if (dPsi > dEps)
                fH = 1.0f;
            else if (dPsi < -dEps)
                fH = 0.0f;
            else
                fH = static_cast<float>(0.5 *
                                        (dPsi / dEps + 1.0 + std::sin(kdPi * dPsi / dEps) / kdPi));
            pfIn[y] = fH;
            pfOut[y] = 1.0f - fH;
        }
    }
}

int iShapeModeCoefficients(float *pfModeCoefficients, const float *pfEigenModes,
                           const int *piDims3, int iDegree)
{
    const int M = piDims3[0], N = piDims3[1], K = piDims3[2];
    const size_t iPlane = static_cast<size_t>(M) * static_cast<size_t>(N);
    std::memcpy(pfModeCoefficients, pfEigenModes, iPlane * static_cast<size_t>(K) * sizeof(float));
    for (int k = 0; k < K; k++)
        if (!bspline_coefficients(pfModeCoefficients + static_cast<size_t>(k) * iPlane, N, M,
                                  iDegree))
            return 0;
    return 1;
}

void ShapePrior(int N, int M, const OstrelState *psOstrel, const int *piDims3,
                const float *pfEigenModes, const float *pfEigenValues, const float *pfMeanShape,
                int K, const float *pfCoefPca, int iShearing, const float *pfPose,
                const float *pfShapeParameters, const float *pfRegionParameters,
                const float *pfParameters, const float *pfModeCoefficients)
{
    (void)piDims3;
    PriorCall c;
    c.N = N;
    c.M = M;
    c.K = K;
    c.iShearing = iShearing;
    c.iQuiet = static_cast<int>(pfParameters[0]);
    c.ps = psOstrel;
    c.pfEigenModes = pfEigenModes;
    c.pfPose = pfPose;
    c.pfModeCoefficients = pfModeCoefficients;
    c.bModes = iModelHasModes(pfEigenModes, K) != 0;

    ReconstructShape(N, M, psOstrel->ppfShapePrior, pfEigenModes, pfEigenValues, pfMeanShape, K,
                     pfCoefPca, c.iQuiet, false);

    const float wS = pfShapeParameters[0], wR = pfRegionParameters[0];
    const float fScale = pfPose[2];
    if (wS > 0.0f && wR < kdWeightFloor)
        BranchShape(c, fScale);
    if (wR > 0.0f && wS < kdWeightFloor)
        BranchRegion(c, fScale);
    if (wS > 0.0f && wR > 0.0f)
        BranchShapeRegion(c, fScale);
}
