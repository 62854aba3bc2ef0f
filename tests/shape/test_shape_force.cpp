// Shape force: valley weight, upwind advection in the band, printed maxima, final prior.
#include "shape_fixture.h"

#include "shape/shape_force.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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
void CallFinal(ShapeFixture &f, std::vector<float> *pafOut)
{
    pafOut->assign(f.afMean.size(), -5.0f);
    FinalShapePrior(f.N, f.M, &f.s, f.piDims3, pafOut->data(), f.afModes.data(),
                    f.afEigenValues.data(), f.afMean.data(), f.K, f.afCoef.data(), 0, f.pfPose,
                    f.pfShapeParameters, f.pfParameters);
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
