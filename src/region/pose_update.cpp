// Pose and shape-mode update: bounded gradient steps of the shape and region energies.
#include "region/pose_update.h"

#include "seam/seam.h"
#include "region/region_force.h"
#include "state/band_lists.h"
#include "state/branch.h"
#include "state/constants.h"

#include <cmath>
#include <cstddef>

namespace {

constexpr float kfReducedStep = 10.0f;    // after a large translation step: a tenth of the bound
constexpr float kfMaxShearing = 0.5f;     // |shearing| is kept at or below it
constexpr float kfModeStepScale = 5.0f;   // largest mode step 5 * lambda_k / lambda_0
constexpr float kfCoefBound = 2.5f;       // |coefficient k| at most 2.5 lambda_k

// Factors of the normalised steps of one energy.
struct EnergyFactors {
    float fTranslation, fScale, fAngle, fShearing, fModes;
};
constexpr EnergyFactors ksShapeFactors = {30.0f, 100.0f, 250.0f, 250.0f, 500.0f};
constexpr EnergyFactors ksRegionFactors = {50.0f, 300.0f, 300.0f, 1000.0f, 100.0f};

// One pair of rows of the warp derivative: u = a dx + b dy, v = c dx + d dy.
struct DerivativeRows {
    float a, b, c, d;
};

struct PoseDerivatives {
    DerivativeRows sScale, sAngle, sShearing;
};

// The energy being summed: per-point weight Delta * Value, Delta above 0.0001 selects the points;
// psList, when not null, lists exactly those points.
struct EnergyGrids {
    FloatGrid ppfDelta, ppfValue;
    const BandList *psList;
};

float SignOf(float f)
{
    return f > 0.0f ? 1.0f : -1.0f;
}

// Derivative rows of the warp about the centre, for the current s, theta and shearing.
PoseDerivatives DerivativesOf(float fScale, float fAngle, float fShearing, bool bShearing)
{
    const float fCos = static_cast<float>(std::cos(static_cast<double>(fAngle)));
    const float fSin = static_cast<float>(std::sin(static_cast<double>(fAngle)));
    const float s = fScale, h = fShearing;
    PoseDerivatives sD;
    if (!bShearing) {
        sD.sScale = {fCos, fSin, -fSin, fCos};
        sD.sAngle = {s * fSin, -s * fCos, s * fCos, s * fSin};
        sD.sShearing = {0.0f, 0.0f, 0.0f, 0.0f};
    } else {
        sD.sScale = {fCos, h * fCos + fSin, -fSin, fCos - h * fSin};
        sD.sAngle = {s * fSin, s * h * fSin - s * fCos, s * fCos, s * h * fCos + s * fSin};
        sD.sShearing = {0.0f, s * fCos, 0.0f, -s * fSin};
    }
    return sD;
}

inline float Project(const DerivativeRows &r, float fGx, float fGy, float fDx, float fDy)
{
    const float u = r.a * fDx + r.b * fDy;
    const float v = r.c * fDx + r.d * fDy;
    return fGx * u + fGy * v;
}

// One point's terms fW * E_k of the per-mode sums, added to pfSum (K floats).
inline void AddModeTerms(const OstrelState *ps, int K, float fW, int x, int y, float *pfSum)
{
    for (int k = 0; k < K; k++)
        pfSum[k] += fW * ps->pppfEigenModes[k][x][y];
}

// The five sums over the interior band of the energy, gx = (Delta Value) psi_x, likewise gy;
// with pfModeSum (K floats) also ModeSums' per-mode sums, each sum in the same order as alone
// (one pass reads the band and its weights once).
PoseSteps PoseSums(int N, int M, const OstrelState *ps, const EnergyGrids &sE,
                   const PoseDerivatives &sD, bool bShearing, int K = 0,
                   float *pfModeSum = nullptr)
{
    PoseSteps sSum = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const float cx = ps->fXCenter, cy = ps->fYCenter;
    for (int k = 0; pfModeSum && k < K; k++)
        pfModeSum[k] = 0.0f;
    ForEachBandPoint(sE.psList, sE.ppfDelta, N, M, true, [&](int x, int y) {
        const float fDx = static_cast<float>(x) - cx;
        const float fW = sE.ppfDelta[x][y] * sE.ppfValue[x][y];
        const float fGx = fW * ps->ppfShapePriorDx[x][y], fGy = fW * ps->ppfShapePriorDy[x][y];
        const float fDy = static_cast<float>(y) - cy;
        sSum.fSumTx += fGx;
        sSum.fSumTy += fGy;
        sSum.fSumScale += Project(sD.sScale, fGx, fGy, fDx, fDy);
        sSum.fSumAngle += Project(sD.sAngle, fGx, fGy, fDx, fDy);
        if (bShearing)
            sSum.fSumShearing += fGx * (sD.sShearing.b * fDy) + fGy * (sD.sShearing.d * fDy);
        if (pfModeSum)
            AddModeTerms(ps, K, fW, x, y, pfModeSum);
    });
    return sSum;
}

// Steps of one energy: translations divided by its contour length L, the others by N L, then
// each multiplied by dt w and its factor. A length of 0 gives steps of 0.
PoseSteps Normalise(PoseSteps s, float fLength, int N, float fTimeStep, float fWeight,
                    const EnergyFactors &sF)
{
    if (fLength == 0.0f)
        return PoseSteps{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const float fWidthLength = static_cast<float>(N) * fLength;
    const float fStep = fTimeStep * fWeight;
    s.fSumTx = s.fSumTx / fLength * fStep * sF.fTranslation;
    s.fSumTy = s.fSumTy / fLength * fStep * sF.fTranslation;
    s.fSumScale = s.fSumScale / fWidthLength * fStep * sF.fScale;
    s.fSumAngle = s.fSumAngle / fWidthLength * fStep * sF.fAngle;
    s.fSumShearing = s.fSumShearing / fWidthLength * fStep * sF.fShearing;
    return s;
}

PoseSteps Mix(const PoseSteps &sShape, float wS, const PoseSteps &sRegion, float wR)
{
    PoseSteps s;
    s.fSumTx = wS * sShape.fSumTx + wR * sRegion.fSumTx;
    s.fSumTy = wS * sShape.fSumTy + wR * sRegion.fSumTy;
    s.fSumScale = wS * sShape.fSumScale + wR * sRegion.fSumScale;
    s.fSumAngle = wS * sShape.fSumAngle + wR * sRegion.fSumAngle;
    s.fSumShearing = wS * sShape.fSumShearing + wR * sRegion.fSumShearing;
    return s;
}

// Bounded step: beyond the threshold sign times the largest step, else scaled linearly.
float Bound(float fSum, float fMaxStep, float fThreshold)
{
    if (std::fabs(fSum) > fThreshold)
        return SignOf(fSum) * fMaxStep;
    return fSum * (fMaxStep / fThreshold);
}

void PrintSteps(const PoseSteps &s, bool bShearing)
{
    HostPrintf("\nfSumTx = %.5f\n", s.fSumTx);
    HostPrintf("fSumTy = %.5f\n", s.fSumTy);
    HostPrintf("fSumScale = %.5f\n", s.fSumScale);
    HostPrintf("fSumAngle = %.5f\n", s.fSumAngle);
    if (bShearing)
        HostPrintf("fSumShearing = %.5f\n", s.fSumShearing);
}

void PrintBoundedSteps(const PoseSteps &s, bool bShearing)
{
    HostPrintf("\nfSumTx after = %.5f\n", s.fSumTx);
    HostPrintf("fSumTy after = %.5f\n", s.fSumTy);
    HostPrintf("fSumScale after = %.5f\n", s.fSumScale);
    HostPrintf("fSumAngle after = %.5f, fSumAngle(deg) = %.5f\n", s.fSumAngle,
               180.0 * s.fSumAngle / kdPi);
    if (bShearing)
        HostPrintf("fSumShearing after = %.5f\n", s.fSumShearing);
    HostPrintf("\n");
}

// Per-mode sums over the band of the energy of Delta * Value * E_k, into pfSum (K floats).
void ModeSums(int N, int M, const OstrelState *ps, const EnergyGrids &sE, int K, float *pfSum)
{
    for (int k = 0; k < K; k++)
        pfSum[k] = 0.0f;
    ForEachBandPoint(sE.psList, sE.ppfDelta, N, M, true, [&](int x, int y) {
        AddModeTerms(ps, K, sE.ppfDelta[x][y] * sE.ppfValue[x][y], x, y, pfSum);
    });
}

// pfSum[k] times its factor, then dt w / L, then lambda_0; all 0 when L is 0.
void NormaliseModes(float *pfSum, int K, float fFactor, float fTimeStep, float fWeight,
                    float fLength, float fLambda0)
{
    const float fStep = fLength == 0.0f ? 0.0f : fTimeStep * fWeight / fLength;
    for (int k = 0; k < K; k++) {
        pfSum[k] = pfSum[k] * fFactor;
        pfSum[k] = pfSum[k] * fStep;
        pfSum[k] = pfSum[k] * fLambda0;
    }
}

struct RegionCall {
    int N, M, K, iQuiet;
    bool bShearing;
    float wS, wR, fTimeStep, fLengthShapePrior;
    ShapeRegionBranch sBranch;
    const OstrelState *ps;
    EnergyGrids sShape, sRegion;
};

// The shape energy's normalised mode sums into pfSumPcaShape.
void ShapeModeSums(const RegionCall &c, float fLambda0)
{
    const OstrelState *ps = c.ps;
    ModeSums(c.N, c.M, ps, c.sShape, c.K, ps->pfSumPcaShape);
    NormaliseModes(ps->pfSumPcaShape, c.K, ksShapeFactors.fModes, c.fTimeStep, c.wS,
                   ps->fLengthContour, fLambda0);
}

// The mode update: sums (the shape energy's unless bShapeSumsTaken, when they are in
// pfSumPcaShape already; the region energy's unless bRegionSumsTaken, when pfSumPcaRegion holds
// them, not yet normalised), choice, bounds, coefficient step with its clamp.
void ModeUpdate(const RegionCall &c, const float *pfEigenValues, float *pfCoefPca,
                bool bShapeSumsTaken, bool bRegionSumsTaken)
{
    const OstrelState *ps = c.ps;
    const float fLambda0 = pfEigenValues[0];
    if (c.wS > 0.0f && !bShapeSumsTaken)
        ShapeModeSums(c, fLambda0);
    if (c.wR > 0.0f) {
        if (!bRegionSumsTaken)
            ModeSums(c.N, c.M, ps, c.sRegion, c.K, ps->pfSumPcaRegion);
        NormaliseModes(ps->pfSumPcaRegion, c.K, ksRegionFactors.fModes, c.fTimeStep, c.wR,
                       c.fLengthShapePrior, fLambda0);
    }

    // the later of two choices that hold wins, for every mode and for the bound
    const ShapeRegionBranch b = c.sBranch;
    for (int k = 0; k < c.K; k++) {
        if (b.bShape)
            ps->pfSumPca[k] = ps->pfSumPcaShape[k];
        if (b.bRegion)
            ps->pfSumPca[k] = ps->pfSumPcaRegion[k];
        if (b.bBoth)
            ps->pfSumPca[k] = c.wS * ps->pfSumPcaShape[k] + c.wR * ps->pfSumPcaRegion[k];
    }
    if (!(b.bShape || b.bRegion || b.bBoth))
        return;
    const float fThreshold =
        b.bRegion || b.bBoth ? ksRegionBounds.fModeThreshold : ksShapeBounds.fModeThreshold;

    if (c.iQuiet == 0)
        for (int k = 0; k < c.K; k++)
            HostPrintf("sOstrel.pfSumPca[%i] = %.5f\n", k, ps->pfSumPca[k]);
    for (int k = 0; k < c.K; k++)
        ps->pfMaxSumPca[k] = (kfModeStepScale / fLambda0) * pfEigenValues[k];
    for (int k = 0; k < c.K; k++)
        ps->pfSumPca[k] = std::fabs(ps->pfSumPca[k]) > fThreshold
                              ? SignOf(ps->pfSumPca[k]) * ps->pfMaxSumPca[k]
                              : ps->pfSumPca[k] * (ps->pfMaxSumPca[k] / fThreshold);
    if (c.iQuiet == 0) {
        HostPrintf("\n");
        for (int k = 0; k < c.K; k++)
            HostPrintf("sOstrel.pfSumPca[%i] after = %.5f\n", k, ps->pfSumPca[k]);
    }
    for (int k = 0; k < c.K; k++) {
        const float fBound = kfCoefBound * pfEigenValues[k];
        pfCoefPca[k] = pfCoefPca[k] - ps->pfSumPca[k];
        if (std::fabs(pfCoefPca[k]) > fBound)
            pfCoefPca[k] = SignOf(pfCoefPca[k]) * fBound;
    }
}

} // namespace

const PoseBounds ksShapeBounds = {0.4f,  30.0f,        30.0f / 2.0f, 0.01f, 30.0f,
                                  0.008726646f, 30.0f, // 0.5 degree
                                  0.01f, 30.0f,        40.0f};
const PoseBounds ksRegionBounds = {0.2f,  100.0f,       100.0f / 3.0f, 0.005f, 100.0f,
                                   0.006981317f, 100.0f, // 0.4 degree
                                   0.005f, 100.0f,       100.0f};

void BoundPoseSteps(PoseSteps *psSteps, const PoseBounds *psBounds, bool bShearing)
{
    const float fTx = psSteps->fSumTx, fTy = psSteps->fSumTy;
    psSteps->fSumTx = Bound(fTx, psBounds->fMaxTranslation, psBounds->fTranslationThreshold);
    psSteps->fSumTy = Bound(fTy, psBounds->fMaxTranslation, psBounds->fTranslationThreshold);
    if (std::fabs(fTx) < psBounds->fSmallTranslation &&
        std::fabs(fTy) < psBounds->fSmallTranslation) {
        psSteps->fSumScale =
            Bound(psSteps->fSumScale, psBounds->fMaxScale, psBounds->fScaleThreshold);
        psSteps->fSumAngle =
            Bound(psSteps->fSumAngle, psBounds->fMaxAngle, psBounds->fAngleThreshold);
        if (bShearing)
            psSteps->fSumShearing =
                Bound(psSteps->fSumShearing, psBounds->fMaxShearing, psBounds->fShearingThreshold);
        return;
    }
    // a large translation step: the others take a tenth of their largest step, with their sign
    psSteps->fSumScale = SignOf(psSteps->fSumScale) * (psBounds->fMaxScale / kfReducedStep);
    psSteps->fSumAngle = SignOf(psSteps->fSumAngle) * (psBounds->fMaxAngle / kfReducedStep);
    if (bShearing)
        psSteps->fSumShearing =
            SignOf(psSteps->fSumShearing) * (psBounds->fMaxShearing / kfReducedStep);
}

float InverseScaleStep(float fScale, float fSumScale)
{
    const double dInverse = 1.0 / static_cast<double>(fScale) + static_cast<double>(fSumScale);
    if (!(dInverse > 0.0))
        return fScale;
    const float fNew = static_cast<float>(1.0 / dInverse);
    if (!std::isfinite(fNew) || !(fNew > 0.0f))
        return fScale;
    return fNew;
}

namespace {

// The shape energy's normalised pose sums and (bModes) mode sums, as a side work of the region
// step.
struct ShapeSumsWork {
    const RegionCall *psCall;
    const PoseDerivatives *psD;
    PoseSteps *psSteps;
    bool bModes;
    float fLambda0;
};

void RunShapeSums(void *pv)
{
    const ShapeSumsWork *ps = static_cast<const ShapeSumsWork *>(pv);
    const RegionCall &c = *ps->psCall;
    *ps->psSteps = Normalise(PoseSums(c.N, c.M, c.ps, c.sShape, *ps->psD, c.bShearing),
                             c.ps->fLengthContour, c.N, c.fTimeStep, c.wS, ksShapeFactors);
    if (ps->bModes)
        ShapeModeSums(c, ps->fLambda0);
}

} // namespace

void RegionTerm(int N, int M, const OstrelState *psOstrel, const float *pfEigenModes,
                const float *pfEigenValues, int K, float *pfCoefPca, int iShearing,
                float *pfPose, const float *pfShapeParameters, float fTimeStep,
                const float *pfRegionParameters, const float *pfImage, const float *pfParameters,
                const SideWork *psSide)
{
    RegionCall c;
    c.N = N;
    c.M = M;
    c.K = K;
    c.iQuiet = static_cast<int>(pfParameters[0]);
    c.bShearing = iShearing == 1;
    c.wS = pfShapeParameters[0];
    c.wR = pfRegionParameters[0];
    c.sBranch = ShapeRegionBranchOf(c.wS, c.wR);
    c.fTimeStep = fTimeStep;
    c.fLengthShapePrior = 0.0f;
    c.ps = psOstrel;
    const BandLists *psB = psOstrel->psBands;
    c.sShape = {psOstrel->ppfDirac, psOstrel->ppfShapePrior, psB ? &psB->sDirac : nullptr};
    c.sRegion = {psOstrel->ppfDiracShapePrior, psOstrel->ppfRegionTerm,
                 psB && psB->bPsiCurrent ? &psB->sPsi : nullptr};

    // current pose and the derivative rows of the warp
    const float fScale = pfPose[2], fAngle = pfPose[3];
    const float fShearing = c.bShearing ? pfPose[6] : 0.0f;
    const PoseDerivatives sD = DerivativesOf(fScale, fAngle, fShearing, c.bShearing);

    // the sums of each energy in use, normalised; the shape energy's read nothing the region
    // step writes, so with threads to spare they are taken beside its extensions
    PoseSteps sShape = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, sRegion = sShape, sChosen = sShape;
    const bool bBeside =
        c.wR > 0.0f && iRegionStepLeavesThreads(N, M, psOstrel, pfRegionParameters);
    // the mode update, when it comes, begins with the shape energy's mode sums, which read
    // nothing the pose update writes: taken here too when beside the extensions
    const bool bModes = iModelHasModes(pfEigenModes, K) && pfEigenValues[0] != 0.0f;
    ShapeSumsWork sShapeWork = {&c, &sD, &sShape, bBeside && bModes,
                                bModes ? pfEigenValues[0] : 0.0f};
    if (c.wS > 0.0f && !bBeside)
        RunShapeSums(&sShapeWork);
    if (c.wR > 0.0f) {
        SideWork asSide[2];
        int nSide = 0;
        if (psSide && bBeside)
            asSide[nSide++] = *psSide;
        if (c.wS > 0.0f && bBeside)
            asSide[nSide++] = {RunShapeSums, &sShapeWork};
        c.fLengthShapePrior = UpdateRegionForce(N, M, psOstrel, pfImage, pfRegionParameters,
                                                c.iQuiet, asSide, nSide);
        // the mode update's region sums read the same band and weights: taken in this pass
        sRegion = Normalise(PoseSums(N, M, psOstrel, c.sRegion, sD, c.bShearing, bModes ? K : 0,
                                     bModes ? psOstrel->pfSumPcaRegion : nullptr),
                            c.fLengthShapePrior, N, fTimeStep, c.wR, ksRegionFactors);
    }
    if (psSide && !bBeside)
        psSide->pfnRun(psSide->pvContext);

    // choice of the energy and its bounds
    const PoseBounds *psBounds = nullptr;
    if (c.sBranch.bShape) {
        sChosen = sShape;
        psBounds = &ksShapeBounds;
    }
    if (c.sBranch.bRegion) {
        sChosen = sRegion;
        psBounds = &ksRegionBounds;
    }
    if (c.sBranch.bBoth) {
        sChosen = Mix(sShape, c.wS, sRegion, c.wR);
        psBounds = &ksRegionBounds;
    }
    if (!psBounds)
        return;

    // bounded steps and the new pose
    if (c.iQuiet == 0)
        PrintSteps(sChosen, c.bShearing);
    BoundPoseSteps(&sChosen, psBounds, c.bShearing);
    if (c.iQuiet == 0)
        PrintBoundedSteps(sChosen, c.bShearing);
    pfPose[2] = InverseScaleStep(fScale, sChosen.fSumScale);
    pfPose[3] = fAngle + sChosen.fSumAngle;
    pfPose[4] = pfPose[4] - sChosen.fSumTx;
    pfPose[5] = pfPose[5] - sChosen.fSumTy;
    if (c.bShearing) {
        float fNew = fShearing - sChosen.fSumShearing;
        if (std::fabs(fNew) > kfMaxShearing)
            fNew = SignOf(fNew) * kfMaxShearing;
        pfPose[6] = fNew;
    }

    // the modes, when the model has them and lambda_0 can normalise their steps
    if (bModes)
        ModeUpdate(c, pfEigenValues, pfCoefPca, sShapeWork.bModes, c.wR > 0.0f);
}
