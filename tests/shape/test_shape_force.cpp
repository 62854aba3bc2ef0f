// Shape force: valley weight, upwind advection in the band, printed maxima, final prior.
#include "shape_fixture.h"

#include "bspline/bspline_images.h"
#include "shape/final_prior.h"
#include "shape/shape_force.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

TEST(ShapeValleyWeight, ZeroAtTheZeroLevelHalfAtFiveOneFromTen)
{
    // pi written 3.1415926 leaves sin(-pi) at about 5e-8, so h(0) is 0 up to that rounding
    EXPECT_NEAR(0.0, ShapeValleyWeight(0.0f), 1e-8);
    EXPECT_EQ(0.5, ShapeValleyWeight(5.0f));
    EXPECT_NEAR(1.0, ShapeValleyWeight(10.0f), 1e-8);
    EXPECT_EQ(1.0, ShapeValleyWeight(10.5f));
    EXPECT_EQ(1.0, ShapeValleyWeight(1000.0f));
    EXPECT_LT(ShapeValleyWeight(2.0f), ShapeValleyWeight(3.0f));
}

namespace
{

// A band of two points: (3, 2) outside the prior, (5, 4) inside, far from its zero level.
void LoadBand(ShapeFixture &f)
{
    f.s.ppfDirac[3][2] = 0.5f;
    f.s.ppfDirac[5][4] = 0.5f;
    f.s.ppfShapePrior[3][2] = 12.0f;
    f.s.ppfShapePrior[5][4] = -12.0f;
    f.s.ppfShapePriorDx[3][2] = 1.0f;
    f.s.ppfShapePriorDx[5][4] = 1.0f;
    f.s.ppfDxPlus[3][2] = 2.0f; // fx = +2: forward difference, A = 2 * 2 * 0.5
    f.s.ppfDxMinus[3][2] = 9.0f;
    f.s.ppfDxPlus[5][4] = 9.0f; // fx = -2: backward difference, A = -2 * 3 * 0.5
    f.s.ppfDxMinus[5][4] = 3.0f;
    f.s.ppfDyPlus[5][4] = 4.0f; // psi_y = 0: no contribution along y
}

} // namespace

TEST(AttractionValleyShapeTerm, UpwindAdvectionInTheBandAndSignedMaxima)
{
    ShapeFixture f(7, 9, 1, 0.5f, 0.0f);
    f.pfShapeParameters[1] = 2.0f;
    LoadBand(f);
    f.s.ppfAttractionValleyShapeTerm[1][1] = 5.0f; // outside the band: kept
    f.s.ppfShapeTerm[1][1] = 6.0f;
    CapturedText();
    AttractionValleyShapeTerm(f.N, f.M, &f.s, f.pfShapeParameters, 0);
    ShapeTerm(f.N, f.M, &f.s, f.pfShapeParameters, 0);
    EXPECT_EQ(2.0f, f.s.ppfAttractionValleyShapeTerm[3][2]);
    EXPECT_EQ(-3.0f, f.s.ppfAttractionValleyShapeTerm[5][4]);
    EXPECT_EQ(4.0f, f.s.ppfShapeTerm[3][2]);
    EXPECT_EQ(-6.0f, f.s.ppfShapeTerm[5][4]);
    EXPECT_EQ(5.0f, f.s.ppfAttractionValleyShapeTerm[1][1]);
    EXPECT_EQ(6.0f, f.s.ppfShapeTerm[1][1]);
    EXPECT_EQ("fMaxAttractionValleyShapeTerm*fWeight (ShapeTerm)= -3.000\n"
              "fMaxShapeTerm = -6.000\n",
              CapturedText());
}

TEST(AttractionValleyShapeTerm, ZeroForceWhereThePriorIsFlatOrOnItsZeroLevel)
{
    ShapeFixture f(7, 9, 1, 1.0f, 0.0f);
    LoadBand(f);
    f.s.ppfShapePriorDx[3][2] = 0.0f; // flat prior
    f.s.ppfShapePrior[5][4] = 0.0f;   // on the zero level: h(0) ~ 0
    AttractionValleyShapeTerm(f.N, f.M, &f.s, f.pfShapeParameters, 1);
    EXPECT_EQ(0.0f, f.s.ppfAttractionValleyShapeTerm[3][2]);
    EXPECT_NEAR(0.0f, f.s.ppfAttractionValleyShapeTerm[5][4], 1e-6);
}

// The upwind sum is rounded to float once: fx = 3 times 1 + 2^-23 is 3 + 3 * 2^-23 exactly, and
// with fy = -3 times 1 the sum keeps 3 * 2^-23 (each product rounded to float would leave 2^-21).
TEST(AttractionValleyShapeTerm, UpwindSumRoundedOnce)
{
    ShapeFixture f(7, 9, 1, 1.0f, 0.0f);
    f.s.ppfDirac[3][2] = 0.5f;
    f.s.ppfShapePrior[3][2] = 12.0f; // h = 1, sign +1
    f.s.ppfShapePriorDx[3][2] = 1.5f;
    f.s.ppfShapePriorDy[3][2] = -1.5f;
    f.s.ppfDxPlus[3][2] = 1.0f + std::ldexp(1.0f, -23);
    f.s.ppfDyMinus[3][2] = 1.0f;
    AttractionValleyShapeTerm(f.N, f.M, &f.s, f.pfShapeParameters, 1);
    EXPECT_EQ(std::ldexp(3.0f, -24), f.s.ppfAttractionValleyShapeTerm[3][2]);
}

// Single band points, bit for bit. At psi = 0 the sign is -1 and the valley weight
// sin(-3.1415926) / 3.1415926 / 2 a tiny negative number, so their product is positive and takes
// the forward difference; at psi = 2 the weight has pi written 3.1415926; a negative psi with a
// negative slope gives a positive component; the upwind sum is rounded to float before it is
// multiplied by the Dirac (rounding once after the Dirac would give one unit less in the last
// place).
TEST(AttractionValleyShapeTerm, SinglePointValues)
{
    const double dPi = 3.1415926;
    const float fUlp = std::ldexp(1.0f, -23);
    const struct {
        float fPsi, fPsiDx, fDxPlus, fDxMinus, fDirac, fExpected;
    } asCases[] = {
        {0.0f, 1.0f, 1.0f, 5.0f, 0.5f, static_cast<float>(-0.5 * (std::sin(-dPi) / dPi))},
        {2.0f, 1.0f, 1.0f, 5.0f, 0.5f,
         static_cast<float>(0.5 * ((2.0 - 5.0) / 5.0 + 1.0 +
                                   std::sin(dPi * (2.0 - 5.0) / 5.0) / dPi))},
        {-12.0f, -1.0f, 9.0f, 3.0f, 0.5f, 9.0f},
        {12.0f, 1.5f, 1.0f + fUlp, 0.0f, 0.5f + fUlp / 2.0f,
         static_cast<float>(3.0 * (1.0 + fUlp)) * (0.5f + fUlp / 2.0f)},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.fPsi);
        ShapeFixture f(7, 9, 1, 1.0f, 0.0f);
        f.s.ppfDirac[3][2] = c.fDirac;
        f.s.ppfShapePrior[3][2] = c.fPsi;
        f.s.ppfShapePriorDx[3][2] = c.fPsiDx;
        f.s.ppfDxPlus[3][2] = c.fDxPlus;
        f.s.ppfDxMinus[3][2] = c.fDxMinus;
        AttractionValleyShapeTerm(f.N, f.M, &f.s, f.pfShapeParameters, 1);
        EXPECT_EQ(c.fExpected, f.s.ppfAttractionValleyShapeTerm[3][2]);
    }
}

// The band is the interior points with a Dirac above 0.0001: a Dirac of exactly 0.0001 and the
// border lines, whatever their Dirac, keep what both grids held.
TEST(AttractionValleyShapeTerm, BandLeavesTheBorderLinesAndTheThreshold)
{
    ShapeFixture f(7, 9, 1, 1.0f, 0.0f);
    f.Fill(f.s.ppfDirac, [](int x, int y) { return x == 3 && y == 2 ? 0.0001f : 0.5f; });
    f.Fill(f.s.ppfShapePrior, [](int, int) { return 12.0f; });
    f.Fill(f.s.ppfShapePriorDx, [](int, int) { return 1.0f; });
    f.Fill(f.s.ppfDxPlus, [](int, int) { return 2.0f; }); // A = 2 * 2 * 0.5 in the band
    f.Fill(f.s.ppfAttractionValleyShapeTerm, [](int, int) { return 5.0f; });
    f.Fill(f.s.ppfShapeTerm, [](int, int) { return 6.0f; });
    AttractionValleyShapeTerm(f.N, f.M, &f.s, f.pfShapeParameters, 1);
    ShapeTerm(f.N, f.M, &f.s, f.pfShapeParameters, 1);
    for (int x = 0; x < f.N; x++)
        for (int y = 0; y < f.M; y++) {
            const bool bBand = x > 0 && x < f.N - 1 && y > 0 && y < f.M - 1 && !(x == 3 && y == 2);
            EXPECT_EQ(bBand ? 2.0f : 5.0f, f.s.ppfAttractionValleyShapeTerm[x][y]) << x << "," << y;
            EXPECT_EQ(bBand ? 2.0f : 6.0f, f.s.ppfShapeTerm[x][y]) << x << "," << y;
        }
}

// Of equal magnitudes the printed maxima keep the first met (x outer): +3 at (3, 2) before -3
// at (5, 4).
TEST(AttractionValleyShapeTerm, PrintedMaximaKeepTheFirstOfEqualMagnitudes)
{
    ShapeFixture f(7, 9, 1, 0.5f, 0.0f);
    f.pfShapeParameters[1] = 4.0f;
    LoadBand(f);
    f.s.ppfDxPlus[3][2] = 3.0f; // A = 2 * 3 * 0.5
    CapturedText();
    AttractionValleyShapeTerm(f.N, f.M, &f.s, f.pfShapeParameters, 0);
    ShapeTerm(f.N, f.M, &f.s, f.pfShapeParameters, 0);
    EXPECT_EQ("fMaxAttractionValleyShapeTerm*fWeight (ShapeTerm)= 6.000\n"
              "fMaxShapeTerm = 12.000\n",
              CapturedText());
}

TEST(AttractionValleyShapeTerm, NonPositiveValleyWeightWritesAndPrintsNothing)
{
    ShapeFixture f(7, 9, 1, 1.0f, 0.0f);
    f.pfShapeParameters[1] = 0.0f;
    LoadBand(f);
    f.s.ppfShapeTerm[3][2] = 8.0f;
    CapturedText();
    AttractionValleyShapeTerm(f.N, f.M, &f.s, f.pfShapeParameters, 0);
    EXPECT_EQ("", CapturedText());
    EXPECT_EQ(0.0f, f.s.ppfAttractionValleyShapeTerm[3][2]);
    ShapeTerm(f.N, f.M, &f.s, f.pfShapeParameters, 1);
    EXPECT_EQ(0.0f, f.s.ppfShapeTerm[3][2]);
    EXPECT_EQ("", CapturedText());
}

namespace
{
void CallFinal(ShapeFixture &f, std::vector<float> *pafOut, int iShearing = 0)
{
    pafOut->assign(f.afMean.size(), -5.0f);
    FinalShapePrior(f.N, f.M, &f.s, f.piDims3, pafOut->data(), f.afModes.data(),
                    f.afEigenValues.data(), f.afMean.data(), f.K, f.afCoef.data(), iShearing,
                    f.pfPose, f.pfShapeParameters, f.pfParameters);
}
} // namespace

// The final prior is the warped reconstruction only: a scale of 2 halves the shape but does not
// multiply its values.
TEST(FinalShapePrior, WarpedReconstructionNotScaled)
{
    ShapeFixture f(21, 23, 1, 1.0f, 0.0f);
    f.FillHost(f.afMean.data(), [](int x, int y) { return 0.5f * x + 0.25f * y; });
    f.pfPose[0] = 11.0f;
    f.pfPose[1] = 10.0f;
    f.pfPose[2] = 2.0f;
    f.s.fMaxMeanShape = 99.0f;
    std::vector<float> afOut;
    CallFinal(f, &afOut);
    // linear data: value at c + 2 (p - c) exactly reproduced by the cubic spline inside
    EXPECT_NEAR(0.5f * (11 + 2 * (13 - 11)) + 0.25f * (10 + 2 * (9 - 10)), afOut[f.At(13, 9)],
                1e-4);
    EXPECT_EQ(99.0f, afOut[f.At(0, 0)]);
}

TEST(FinalShapePrior, QuietRunPrintsOnlyAFailedWarpsLine)
{
    ShapeFixture f(9, 13, 2, 1.0f, 0.0f);
    f.FillHost(f.afMean.data(), [](int x, int y) { return x - 2.0f * y; });
    f.FillHost(f.Mode(0), [](int x, int) { return 0.1f * x + 0.5f; });
    f.afCoef = {2.0f, 0.0f};
    std::vector<float> afOut;
    CapturedText();
    CallFinal(f, &afOut);
    EXPECT_EQ("", CapturedText());
    FaultAllocFailAt(1);
    CallFinal(f, &afOut);
    FaultAllocFailAt(0);
    EXPECT_EQ("Memory allocation failure 3 in bspline_images\n\n\nError in bspline\n \n",
              CapturedText());
    for (int x = 0; x < f.N; x++)
        for (int y = 0; y < f.M; y++) // the unwarped reconstruction
            EXPECT_EQ((0.0f + f.Mode(0)[f.At(x, y)] * 2.0f + 0.0f) + f.afMean[f.At(x, y)],
                      afOut[f.At(x, y)]);
}

TEST(FinalShapePrior, VerboseLinesShowTheContourCentre)
{
    ShapeFixture f(9, 13, 1, 1.0f, 0.0f);
    f.afModes[0] = 1.0f;
    f.afCoef = {0.0f};
    f.pfParameters[0] = 0.0f;
    f.s.fXCenter = 3.0f;
    f.s.fYCenter = 4.0f;
    std::vector<float> afOut;
    CapturedText();
    CallFinal(f, &afOut);
    const std::string sText = CapturedText();
    EXPECT_EQ(0u,
              sText.find("\nPCA reconstruction for an image 9x13 and 1 principal component(s)\n"));
    EXPECT_NE(std::string::npos, sText.find("Center: XCenter = 4.000, YCenter = 5.000\n"
                                            "Spatial transformations: Tx = 0.000, Ty = 0.000, "
                                            "Angle = 0.000, Scale = 1.000\n"));
}

// With shearing the final prior is warped by the full transform, shearing included, and its
// line shows the shearing after the transform; with pi written 3.1415926 an angle of 1.398
// shows as 80.100 degrees.
TEST(FinalShapePrior, ShearedPoseIsWarpedAndShown)
{
    ShapeFixture f(9, 13, 1, 1.0f, 0.0f);
    f.FillHost(f.afMean.data(), [](int x, int y) { return x - 2.0f * y; });
    f.FillHost(f.Mode(0), [](int x, int) { return 0.1f * x + 0.5f; });
    f.afCoef = {2.0f};
    const float afPose[7] = {6.0f, 4.0f, 1.1f, 1.398f, 1.5f, -0.5f, 0.3f};
    std::memcpy(f.pfPose, afPose, sizeof afPose);
    f.s.fMaxMeanShape = 99.0f;
    f.s.fXCenter = 3.0f;
    f.s.fYCenter = 4.0f;
    f.pfParameters[0] = 0.0f;
    std::vector<float> afExpected(f.afMean.size());
    f.FillHost(afExpected.data(), [&](int x, int y) {
        return (0.0f + f.Mode(0)[f.At(x, y)] * 2.0f) + f.afMean[f.At(x, y)];
    });
    FloatGrid g = nullptr;
    ASSERT_EQ(1, iMemoryAllocation2D(&g, f.N, f.M));
    GridFromHost(g, afExpected.data(), f.M, f.N);
    ASSERT_EQ(1, bspline_images(g, nullptr, f.piDims, 3, afPose, 1, 99.0f, 1));
    GridToHost(afExpected.data(), g, f.M, f.N);
    MemoryFree2D(&g, f.N);

    std::vector<float> afOut;
    CapturedText();
    CallFinal(f, &afOut, 1);
    EXPECT_EQ(afExpected, afOut);
    EXPECT_EQ("\nPCA reconstruction for an image 9x13 and 1 principal component(s)\n"
              "probability of the reconstructed data = 0.1353\n"
              "eigenmode[0] = 2.000   \n"
              "\nComputing time for the B-Splines: t sec for an image 9x13\n"
              "Center: XCenter = 4.000, YCenter = 5.000\n"
              "Spatial transformations: Tx = 1.500, Ty = -0.500, Angle = 80.100, Scale = 1.100\n"
              "Shearing = 0.300\n",
              std::regex_replace(CapturedText(), std::regex("[0-9]+\\.[0-9]{3} sec"), "t sec"));
}
