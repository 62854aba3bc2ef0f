// Pose and shape-mode update: bounding of the steps, the inverse-scale step, the choice of the
// energy, shearing and coefficient clamps, and the mode update's conditions.
#include "region/pose_update.h"
#include "support/capture_print.h"

#include <gtest/gtest.h>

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
