// Pose and shape-mode update: bounding of the steps, the inverse-scale step, the choice of the
// energy, shearing and coefficient clamps, and the mode update's conditions.
#include "region/pose_update.h"
#include "support/capture_print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The grids RegionTerm reads, on a 10 x 10 grid, with a band of phi on column 4 and a band of
// the prior on column 6. psi = 2 on column 4 and 6 - x elsewhere, psi_x = 1, psi_y = 0; the
// region force is 1. Centre (4.5, 4.5), contour length 4.
struct PoseFixture {
    static constexpr int M = 10, N = 10, K = 2;
    OstrelState s{};
    std::vector<FloatGrid *> apGrids;
    float afPose[9] = {4.5f, 4.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float afCoef[K] = {0.0f, 0.0f};
    float afEigenValues[K] = {1.0f, 0.5f};
    float afShape[3] = {1.0f, 1.0f, 0.0f};
    float afRegion[4] = {0.0f, 0.0f, 100.0f, 0.1f};
    float afParameters[4] = {1.0f, 1.0f, 1.0f, 0.2f};
    std::vector<float> afModes = std::vector<float>(M * N * K, 1.0f);
    std::vector<float> afImage = std::vector<float>(M * N, 0.0f);

    PoseFixture(int iFirstRow = 1, int iLastRow = M - 2)
    {
        apGrids = {&s.ppfDirac,       &s.ppfShapePrior,      &s.ppfShapePriorDx,
                   &s.ppfShapePriorDy, &s.ppfDiracShapePrior, &s.ppfRegionTerm,
                   &s.ppfHeavisideIn,  &s.ppfHeavisideOut,    &s.ppfUin,
                   &s.ppfUout,         &s.ppfUinOld,          &s.ppfUoutOld,
                   &s.ppfG2Uin,        &s.ppfG2Uout};
        for (FloatGrid *pg : apGrids)
            EXPECT_EQ(1, iMemoryAllocation2D(pg, N, M));
        EXPECT_EQ(1, iMemoryAllocation3D(&s.pppfEigenModes, K, N, M));
        for (float **ppf : {&s.pfSumPca, &s.pfMaxSumPca, &s.pfSumPcaShape, &s.pfSumPcaRegion})
            EXPECT_EQ(1, iMemoryAllocation1D(ppf, K));
        s.fXCenter = 4.5f;
        s.fYCenter = 4.5f;
        s.fLengthContour = 4.0f;
        s.fHeavisideZero = 0.5f;
        s.iIteration = 2; // no recomputation of the region data: the force stays as set here
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++) {
                s.ppfShapePrior[x][y] = x == 4 ? 2.0f : 6.0f - x;
                s.ppfShapePriorDx[x][y] = 1.0f;
                s.ppfRegionTerm[x][y] = 1.0f;
                for (int k = 0; k < K; k++)
                    s.pppfEigenModes[k][x][y] = 1.0f;
            }
        for (int y = iFirstRow; y <= iLastRow; y++) {
            s.ppfDirac[4][y] = 0.5f;
            s.ppfDiracShapePrior[6][y] = 0.5f;
        }
    }
    ~PoseFixture()
    {
        for (FloatGrid *pg : apGrids)
            MemoryFree2D(pg, N);
        MemoryFree3D(&s.pppfEigenModes, K, N);
        for (float **ppf : {&s.pfSumPca, &s.pfMaxSumPca, &s.pfSumPcaShape, &s.pfSumPcaRegion})
            MemoryFree1D(ppf);
    }
    void Run(int iShearing = 0)
    {
        RegionTerm(N, M, &s, afModes.data(), afEigenValues, K, afCoef, iShearing, afPose, afShape,
                   afParameters[3], afRegion, afImage.data(), afParameters);
    }
};

template <typename... Args> std::string Format(const char *pcFormat, Args... args)
{
    char ac[128];
    std::snprintf(ac, sizeof ac, pcFormat, args...);
    return ac;
}

// A band of three points on the 10 x 10 fixture, then one at the Dirac threshold and two on the
// border ring that no sum counts. psi is 1 elsewhere, so the prior's contour holds the two band
// points with psi <= 0.
struct BandPoint {
    int x, y;
    float fDirac, fDiracPrior, fPsi, fPsiX, fPsiY, fForce, afMode[2];
};
const BandPoint kasBand[] = {
    {2, 2, 0.5f, 0.25f, -0.5f, 0.75f, -0.5f, 2.0f, {1.5f, -0.25f}},
    {6, 3, 0.25f, 0.5f, 1.5f, -0.25f, 1.0f, -1.5f, {0.5f, 4.0f}},
    {4, 6, 0.75f, 0.125f, -1.0f, 0.5f, 0.75f, 0.5f, {-1.0f, 0.5f}},
    {7, 7, 0.0001f, 0.0001f, 2.0f, 5.0f, 5.0f, 5.0f, {5.0f, 5.0f}},
    {0, 5, 0.5f, 0.5f, 2.0f, 1.0f, 1.0f, 3.0f, {1.0f, 1.0f}},
    {3, 9, 0.5f, 0.5f, 2.0f, -1.0f, 0.5f, 3.0f, {1.0f, 2.0f}},
};
const int knCounted = 3;

// The pose of the hand-computed steps: s = 1.25, theta = 0.3, shearing 0.2 about (4.25, 3.75);
// L(psi) = 2, dt = 0.25, lambda_1 = 0.75; L(phi) and lambda_0 are set by each case.
const float kfScale = 1.25f, kfAngle = 0.3f, kfShearing = 0.2f, kfCx = 4.25f, kfCy = 3.75f;
const float kfTimeStep = 0.25f, kfLambda1 = 0.75f;

// The normalised steps of one energy, summed in band order with the warp's derivative rows
// (with shearing 0 the sheared rows are the plain ones).
PoseSteps HandSteps(bool bRegion, bool bShearing, float fWeight, float fLengthPhi)
{
    const float c = static_cast<float>(std::cos(static_cast<double>(kfAngle)));
    const float sn = static_cast<float>(std::sin(static_cast<double>(kfAngle)));
    const float s = kfScale, h = bShearing ? kfShearing : 0.0f;
    PoseSteps S = {0, 0, 0, 0, 0};
    for (int i = 0; i < knCounted; i++) {
        const BandPoint &p = kasBand[i];
        const float fW = bRegion ? p.fDiracPrior * p.fForce : p.fDirac * p.fPsi;
        const float gx = fW * p.fPsiX, gy = fW * p.fPsiY;
        const float dx = static_cast<float>(p.x) - kfCx, dy = static_cast<float>(p.y) - kfCy;
        S.fSumTx += gx;
        S.fSumTy += gy;
        S.fSumScale += gx * (c * dx + (h * c + sn) * dy) + gy * (-sn * dx + (c - h * sn) * dy);
        S.fSumAngle += gx * (s * sn * dx + (s * h * sn - s * c) * dy) +
                       gy * (s * c * dx + (s * h * c + s * sn) * dy);
        if (bShearing)
            S.fSumShearing += gx * (s * c * dy) + gy * (-s * sn * dy);
    }
    const float fLength = bRegion ? 2.0f : fLengthPhi, fWidthLength = 10.0f * fLength;
    const float fStep = kfTimeStep * fWeight;
    const float afFactor[4] = {bRegion ? 50.0f : 30.0f, bRegion ? 300.0f : 100.0f,
                               bRegion ? 300.0f : 250.0f, bRegion ? 1000.0f : 250.0f};
    S.fSumTx = S.fSumTx / fLength * fStep * afFactor[0];
    S.fSumTy = S.fSumTy / fLength * fStep * afFactor[0];
    S.fSumScale = S.fSumScale / fWidthLength * fStep * afFactor[1];
    S.fSumAngle = S.fSumAngle / fWidthLength * fStep * afFactor[2];
    S.fSumShearing = S.fSumShearing / fWidthLength * fStep * afFactor[3];
    return S;
}

// The normalised mode sums of one energy.
void HandModeSums(bool bRegion, float fWeight, float fLengthPhi, float fLambda0, float afSum[2])
{
    for (int k = 0; k < 2; k++) {
        afSum[k] = 0.0f;
        for (int i = 0; i < knCounted; i++) {
            const BandPoint &p = kasBand[i];
            afSum[k] += (bRegion ? p.fDiracPrior * p.fForce : p.fDirac * p.fPsi) * p.afMode[k];
        }
        afSum[k] = afSum[k] * (bRegion ? 100.0f : 500.0f);
        afSum[k] = afSum[k] * (kfTimeStep * fWeight / (bRegion ? 2.0f : fLengthPhi));
        afSum[k] = afSum[k] * fLambda0;
    }
}

// The value printed after sLabel, or NaN.
double Printed(const std::string &sText, const std::string &sLabel)
{
    const size_t i = sText.find(sLabel);
    return i == std::string::npos ? NAN : std::atof(sText.c_str() + i + sLabel.size());
}

} // namespace

TEST(BoundPoseSteps, WorkedExamples)
{
    struct Case {
        const char *pcName;
        const PoseBounds *psBounds;
        PoseSteps sIn, sOut;
    } asCases[] = {
        {"Tx above the threshold, and not small", &ksShapeBounds, {45, 0, -3, 60, 0},
         {0.4f, 0, -0.001f, 0.0008726646f, 0}},
        {"Tx below it, Scale and Angle bounded normally", &ksShapeBounds, {12, -3, 3, -1.5f, 0},
         {12 * (0.4f / 30), -3 * (0.4f / 30), 3 * (0.01f / 30), -1.5f * (0.008726646f / 30), 0}},
        {"Ty of 20: reduced Scale and Angle, a zero sum steps down", &ksShapeBounds,
         {0, 20, 0.5f, 0, 0}, {0, 20 * (0.4f / 30), 0.001f, -0.0008726646f, 0}},
        {"Ty of exactly 15 is not small", &ksShapeBounds, {0, -15, -0.5f, 2, 0},
         {0, -15 * (0.4f / 30), -0.001f, 0.0008726646f, 0}},
        {"region bounds: Scale of 50", &ksRegionBounds, {30, -33, 50, 0, 0},
         {30 * (0.2f / 100), -33 * (0.2f / 100), 50 * (0.005f / 100), 0, 0}},
        {"region bounds: a translation of 34 reduces", &ksRegionBounds, {34, 0, 50, 1, 0},
         {0.2f * 34 / 100, 0, 0.0005f, 0.0006981317f, 0}},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pcName);
        PoseSteps s = c.sIn;
        BoundPoseSteps(&s, c.psBounds, false);
        EXPECT_FLOAT_EQ(c.sOut.fSumTx, s.fSumTx);
        EXPECT_FLOAT_EQ(c.sOut.fSumTy, s.fSumTy);
        EXPECT_FLOAT_EQ(c.sOut.fSumScale, s.fSumScale);
        EXPECT_FLOAT_EQ(c.sOut.fSumAngle, s.fSumAngle);
        EXPECT_EQ(0.0f, s.fSumShearing); // not touched without shearing
    }
    PoseSteps s = {0, 0, 0, 0, 45};
    BoundPoseSteps(&s, &ksShapeBounds, true);
    EXPECT_FLOAT_EQ(0.01f, s.fSumShearing);
    s = {0, 16, 0, 0, 0.2f};
    BoundPoseSteps(&s, &ksShapeBounds, true);
    EXPECT_FLOAT_EQ(0.001f, s.fSumShearing);
}

// The bounded steps bit for bit, with shearing: below a threshold the sum times the ratio (largest
// step / threshold), after a large translation step the sign times (largest step / 10). For these
// sums the product taken in the other order, or a step times 0.1, is another float.
TEST(BoundPoseSteps, StepsBitForBit)
{
    struct Case {
        const char *pcName;
        const PoseBounds *psBounds;
        PoseSteps sIn, sOut;
    } asCases[] = {
        {"shape, linear", &ksShapeBounds, {12, 13, 20, 12, 25},
         {12 * (0.4f / 30.0f), 13 * (0.4f / 30.0f), 20 * (0.01f / 30.0f),
          12 * (0.008726646f / 30.0f), 25 * (0.01f / 30.0f)}},
        {"region, linear", &ksRegionBounds, {20, 7, -17, 11, -17},
         {20 * (0.2f / 100.0f), 7 * (0.2f / 100.0f), -17 * (0.005f / 100.0f),
          11 * (0.006981317f / 100.0f), -17 * (0.005f / 100.0f)}},
        {"shape, reduced", &ksShapeBounds, {1, 16, 1, -1, 1},
         {0.4f / 30.0f, 16 * (0.4f / 30.0f), 0.01f / 10.0f, -(0.008726646f / 10.0f),
          0.01f / 10.0f}},
        {"region, reduced", &ksRegionBounds, {-40, 0, -1, 1, -1},
         {-40 * (0.2f / 100.0f), 0, -(0.005f / 10.0f), 0.006981317f / 10.0f, -(0.005f / 10.0f)}},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pcName);
        PoseSteps s = c.sIn;
        BoundPoseSteps(&s, c.psBounds, true);
        EXPECT_EQ(c.sOut.fSumTx, s.fSumTx);
        EXPECT_EQ(c.sOut.fSumTy, s.fSumTy);
        EXPECT_EQ(c.sOut.fSumScale, s.fSumScale);
        EXPECT_EQ(c.sOut.fSumAngle, s.fSumAngle);
        EXPECT_EQ(c.sOut.fSumShearing, s.fSumShearing);
    }
}

TEST(InverseScaleStep, StepsTheInverseAndKeepsTheScaleWhenItWouldBreak)
{
    EXPECT_EQ(static_cast<float>(1.0 / (0.5 + static_cast<double>(50 * (0.005f / 100)))),
              InverseScaleStep(2.0f, 50 * (0.005f / 100)));
    EXPECT_EQ(2000.0f, InverseScaleStep(2000.0f, -0.001f)); // 1/s + step below 0
    EXPECT_EQ(4.0f, InverseScaleStep(4.0f, -0.25f));        // exactly 0
    EXPECT_EQ(3e38f, InverseScaleStep(3e38f, -3.3e-39f));   // beyond the float range
}

// Shape only, sums 8 (Tx) and -4 (Scale) over 8 band points: Tx = 8/4 * dt * 30, Scale =
// -4/(10*4) * dt * 100. With dt = 0.2 Tx is 12 (small); with dt = 0.25 it is 15 (not small).
TEST(RegionTerm, ShapeOnlyStepFromTheBandSums)
{
    struct Case {
        float fTimeStep;
        double dTx, dScaleStep, dAngle;
    } asCases[] = {{0.2f, -12.0 * 0.4 / 30, -2.0 * 0.01 / 30, 0.0},
                   {0.25f, -15.0 * 0.4 / 30, -0.001, -0.0008726646}};
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.fTimeStep);
        PoseFixture f;
        f.afParameters[3] = c.fTimeStep;
        f.afPose[6] = 0.3f;
        f.Run();
        EXPECT_NEAR(c.dTx, f.afPose[4], 1e-6);
        EXPECT_EQ(0.0f, f.afPose[5]);
        EXPECT_NEAR(1.0 / (1.0 + c.dScaleStep), f.afPose[2], 1e-6);
        EXPECT_NEAR(c.dAngle, f.afPose[3], 1e-9);
        EXPECT_EQ(0.3f, f.afPose[6]); // no shearing: entry 6 untouched
        EXPECT_EQ(4.5f, f.afPose[0]);
    }
}

// With both weights 0.5 the chosen sums are the averages of the two versions, each already
// multiplied by its own weight; the printed sums show it.
TEST(RegionTerm, BothWeightsAverageTheTwoEnergies)
{
    auto Sums = [](float wS, float wR) {
        PoseFixture f;
        f.afShape[0] = wS;
        f.afRegion[0] = wR;
        f.afParameters[0] = 0.0f;
        CapturedText();
        f.Run();
        const std::string sText = CapturedText();
        return std::vector<double>{Printed(sText, "\nfSumTx = "), Printed(sText, "fSumScale = ")};
    };
    const std::vector<double> adShape = Sums(0.5f, 0.0f), adRegion = Sums(0.0f, 0.5f);
    const std::vector<double> adBoth = Sums(0.5f, 0.5f);
    EXPECT_NEAR(8.0 / 4 * 0.2 * 0.5 * 30, adShape[0], 1e-5);
    EXPECT_NEAR(4.0 / 8 * 0.2 * 0.5 * 50, adRegion[0], 1e-5);
    for (int i = 0; i < 2; i++)
        EXPECT_NEAR(0.5 * adShape[i] + 0.5 * adRegion[i], adBoth[i], 2e-5) << i;
}

TEST(RegionTerm, ShearingIsClampedToHalf)
{
    struct Case {
        int iFirstRow, iLastRow;
        float fShearing, fExpected;
    } asCases[] = {{1, 4, 0.4995f, 0.5f}, {5, 8, -0.4995f, -0.5f}, {1, 4, 0.2f, 0.201f}};
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.fShearing);
        PoseFixture f(c.iFirstRow, c.iLastRow);
        f.afParameters[3] = 1.0f; // Tx = 30: the reduced steps, shearing +-0.001
        f.afPose[6] = c.fShearing;
        f.Run(1);
        EXPECT_FLOAT_EQ(c.fExpected, f.afPose[6]);
    }
}

// Mode sums 8 * 0.5 * 2 * E: far above the threshold 40, so each step is sign * 5 lambda_k.
TEST(RegionTerm, CoefficientsAreClampedAtTwoAndAHalfEigenvalues)
{
    PoseFixture f;
    for (int x = 0; x < f.N; x++)
        for (int y = 0; y < f.M; y++)
            f.s.pppfEigenModes[0][x][y] = f.s.pppfEigenModes[1][x][y] = -1.0f;
    f.afCoef[0] = -2.0f; // would become 3.0
    f.afCoef[1] = 0.2f;  // would become 2.7
    f.Run();
    EXPECT_EQ(5.0f, f.s.pfMaxSumPca[0]);
    EXPECT_EQ(2.5f, f.s.pfMaxSumPca[1]);
    EXPECT_EQ(2.5f, f.afCoef[0]);
    EXPECT_EQ(1.25f, f.afCoef[1]);
}

TEST(RegionTerm, NoModeUpdateWithoutModes)
{
    struct Case {
        float fFirstModeValue, fLambda0;
    } asCases[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
    for (const Case &c : asCases) {
        PoseFixture f;
        f.afModes[0] = c.fFirstModeValue;
        f.afEigenValues[0] = c.fLambda0;
        f.afCoef[0] = 0.7f;
        f.s.pfSumPca[0] = f.s.pfMaxSumPca[0] = 7.0f;
        f.afParameters[0] = 0.0f;
        CapturedText();
        f.Run();
        EXPECT_EQ(std::string::npos, CapturedText().find("pfSumPca"));
        EXPECT_EQ(0.7f, f.afCoef[0]);
        EXPECT_EQ(7.0f, f.s.pfSumPca[0]);
        EXPECT_EQ(7.0f, f.s.pfMaxSumPca[0]);
    }
    PoseFixture f;
    RegionTerm(f.N, f.M, &f.s, nullptr, nullptr, 0, nullptr, 0, f.afPose, f.afShape, 0.2f,
               f.afRegion, f.afImage.data(), f.afParameters); // K = 0: the modes are never read
    EXPECT_NE(0.0f, f.afPose[4]);
}

// A large scale with a reduced step that would push 1/s below 0 keeps the scale; an empty band
// of phi gives steps of 0; nothing becomes infinite or NaN.
TEST(RegionTerm, ScaleKeptWhenTheInverseStepWouldPassZeroAndEmptyBandsStepNothing)
{
    PoseFixture f;
    f.afParameters[3] = 0.25f; // Tx = 15: the reduced branch
    f.afPose[2] = 2000.0f;
    for (int i = 0; i < 50; i++)
        f.Run();
    EXPECT_EQ(2000.0f, f.afPose[2]);
    EXPECT_TRUE(std::isfinite(f.afPose[3]) && std::isfinite(f.afPose[4]));

    PoseFixture g;
    g.s.fLengthContour = 0.0f;
    g.afPose[2] = 1.5f;
    g.Run();
    EXPECT_EQ(1.5f, g.afPose[2]);
    EXPECT_EQ(0.0f, g.afPose[4]);
    EXPECT_EQ(0.0f, g.afCoef[0]);
}

// One update from the band above, every step within its linear bound, against the steps summed
// by hand: the pose, the mode bounds and coefficients bit for bit, and the printed lines. With
// both weights positive the mixed sums and the region bounds apply even when one weight is below
// the 1e-6 that selects an energy alone.
TEST(RegionTerm, PoseAndModeStepsFromHandSummedBandValues)
{
    struct Case {
        const char *pcName;
        int iShearing;
        float wS, wR, fLengthPhi, fLambda0;
    } asCases[] = {
        {"shape, shearing", 1, 0.5f, 0.0f, 3.0f, 2.0f},
        {"shape, no shearing", 0, 0.5f, 0.0f, 3.0f, 2.0f},
        {"region, shearing", 1, 0.0f, 0.5f, 3.0f, 2.0f},
        {"both, shearing", 1, 0.5f, 0.5f, 3.0f, 2.0f},
        {"shape, shearing, other length and lambda_0", 1, 0.5f, 0.0f, 5.0f, 1.1f},
        {"both, micro region weight", 1, 0.5f, 1e-7f, 3.0f, 2.0f},
        {"both, micro shape weight", 1, 1e-7f, 0.5f, 3.0f, 2.0f},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pcName);
        const bool bShearing = c.iShearing == 1;
        PoseFixture f(1, 0); // empty bands, filled below
        f.s.fXCenter = kfCx;
        f.s.fYCenter = kfCy;
        f.s.fLengthContour = c.fLengthPhi;
        for (int x = 0; x < f.N; x++)
            for (int y = 0; y < f.M; y++)
                f.s.ppfShapePrior[x][y] = 1.0f;
        for (const BandPoint &p : kasBand) {
            f.s.ppfDirac[p.x][p.y] = p.fDirac;
            f.s.ppfDiracShapePrior[p.x][p.y] = p.fDiracPrior;
            f.s.ppfShapePrior[p.x][p.y] = p.fPsi;
            f.s.ppfShapePriorDx[p.x][p.y] = p.fPsiX;
            f.s.ppfShapePriorDy[p.x][p.y] = p.fPsiY;
            f.s.ppfRegionTerm[p.x][p.y] = p.fForce;
            for (int k = 0; k < 2; k++)
                f.s.pppfEigenModes[k][p.x][p.y] = p.afMode[k];
        }
        const float afPose[9] = {4.5f, 4.5f, kfScale, kfAngle, 0.5f, -0.25f, kfShearing, 0, 0};
        std::copy(afPose, afPose + 9, f.afPose);
        const float afLambda[2] = {c.fLambda0, kfLambda1};
        f.afEigenValues[0] = afLambda[0];
        f.afEigenValues[1] = afLambda[1];
        f.afCoef[0] = 0.1f;
        f.afCoef[1] = -1.5f;
        f.afShape[0] = c.wS;
        f.afRegion[0] = c.wR;
        f.afParameters[0] = 0.0f;
        f.afParameters[3] = kfTimeStep;

        // the chosen steps, their bounds and the new pose
        PoseSteps S;
        float afSumPca[2], afShapeModes[2], afRegionModes[2];
        HandModeSums(false, c.wS, c.fLengthPhi, c.fLambda0, afShapeModes);
        HandModeSums(true, c.wR, c.fLengthPhi, c.fLambda0, afRegionModes);
        const PoseSteps sShape = HandSteps(false, bShearing, c.wS, c.fLengthPhi);
        const PoseSteps sRegion = HandSteps(true, bShearing, c.wR, c.fLengthPhi);
        const bool bBoth = c.wS > 0 && c.wR > 0;
        if (bBoth) {
            S.fSumTx = c.wS * sShape.fSumTx + c.wR * sRegion.fSumTx;
            S.fSumTy = c.wS * sShape.fSumTy + c.wR * sRegion.fSumTy;
            S.fSumScale = c.wS * sShape.fSumScale + c.wR * sRegion.fSumScale;
            S.fSumAngle = c.wS * sShape.fSumAngle + c.wR * sRegion.fSumAngle;
            S.fSumShearing = c.wS * sShape.fSumShearing + c.wR * sRegion.fSumShearing;
            for (int k = 0; k < 2; k++)
                afSumPca[k] = c.wS * afShapeModes[k] + c.wR * afRegionModes[k];
        } else {
            S = c.wR > 0 ? sRegion : sShape;
            for (int k = 0; k < 2; k++)
                afSumPca[k] = c.wR > 0 ? afRegionModes[k] : afShapeModes[k];
        }
        // the region bounds whenever wR counts; every pose threshold is 30 or 100 alike
        const bool bRegionBounds = c.wR > 0;
        const float fThreshold = bRegionBounds ? 100.0f : 30.0f;
        const float fMaxTranslation = bRegionBounds ? 0.2f : 0.4f;
        const float fMaxScale = bRegionBounds ? 0.005f : 0.01f, fMaxShearing = fMaxScale;
        const float fMaxAngle = bRegionBounds ? 0.006981317f : 0.008726646f;
        for (float fSum : {S.fSumTx, S.fSumTy})
            ASSERT_LT(std::fabs(fSum), bRegionBounds ? 100.0f / 3.0f : 15.0f);
        for (float fSum : {S.fSumScale, S.fSumAngle, S.fSumShearing})
            ASSERT_LT(std::fabs(fSum), fThreshold);
        ASSERT_NE(S.fSumAngle, 0.0f);
        const float fStepTx = S.fSumTx * (fMaxTranslation / fThreshold);
        const float fStepTy = S.fSumTy * (fMaxTranslation / fThreshold);
        const float fStepScale = S.fSumScale * (fMaxScale / fThreshold);
        const float fStepAngle = S.fSumAngle * (fMaxAngle / fThreshold);
        const float fStepShearing = S.fSumShearing * (fMaxShearing / fThreshold);
        const float afExpected[9] = {
            4.5f,
            4.5f,
            static_cast<float>(1.0 / (1.0 / static_cast<double>(kfScale) + fStepScale)),
            kfAngle + fStepAngle,
            0.5f - fStepTx,
            -0.25f - fStepTy,
            bShearing ? kfShearing - fStepShearing : kfShearing,
            0,
            0};

        // the mode bounds and coefficients
        const float fModeThreshold = bRegionBounds ? 100.0f : 40.0f;
        float afMax[2], afBounded[2], afCoef[2] = {0.1f, -1.5f};
        for (int k = 0; k < 2; k++) {
            afMax[k] = (5.0f / afLambda[0]) * afLambda[k];
            afBounded[k] = std::fabs(afSumPca[k]) > fModeThreshold
                               ? (afSumPca[k] > 0 ? 1.0f : -1.0f) * afMax[k]
                               : afSumPca[k] * (afMax[k] / fModeThreshold);
            afCoef[k] = afCoef[k] - afBounded[k];
            if (std::fabs(afCoef[k]) > 2.5f * afLambda[k])
                afCoef[k] = (afCoef[k] > 0 ? 1.0f : -1.0f) * 2.5f * afLambda[k];
        }

        std::string sText = c.wR > 0 ? "fLengthShapePrior = 2.00\n" : "";
        sText += Format("\nfSumTx = %.5f\n", S.fSumTx) + Format("fSumTy = %.5f\n", S.fSumTy) +
                 Format("fSumScale = %.5f\n", S.fSumScale) +
                 Format("fSumAngle = %.5f\n", S.fSumAngle);
        if (bShearing)
            sText += Format("fSumShearing = %.5f\n", S.fSumShearing);
        sText += Format("\nfSumTx after = %.5f\n", fStepTx) +
                 Format("fSumTy after = %.5f\n", fStepTy) +
                 Format("fSumScale after = %.5f\n", fStepScale) +
                 Format("fSumAngle after = %.5f, fSumAngle(deg) = %.5f\n", fStepAngle,
                        180.0 * fStepAngle / 3.1415926);
        if (bShearing)
            sText += Format("fSumShearing after = %.5f\n", fStepShearing);
        sText += "\n";
        for (int k = 0; k < 2; k++)
            sText += Format("sOstrel.pfSumPca[%i] = %.5f\n", k, afSumPca[k]);
        sText += "\n";
        for (int k = 0; k < 2; k++)
            sText += Format("sOstrel.pfSumPca[%i] after = %.5f\n", k, afBounded[k]);

        CapturedText();
        f.Run(c.iShearing);
        EXPECT_EQ(CapturedText(), sText);
        for (int i = 0; i < 9; i++)
            EXPECT_EQ(f.afPose[i], afExpected[i]) << "pose entry " << i;
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(f.s.pfMaxSumPca[k], afMax[k]) << "mode " << k;
            EXPECT_EQ(f.s.pfSumPca[k], afBounded[k]) << "mode " << k;
            EXPECT_EQ(f.afCoef[k], afCoef[k]) << "mode " << k;
        }
    }
}
