// Upwind differences and the boundary term on small hand-made grids.
#include "segmentation/boundary_term.h"
#include "segmentation/upwind.h"
#include "state/band_lists.h"
#include "support/capture_print.h"

#include "state/state_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

float Ramp(int x, int) { return static_cast<float>(x); }
float Fall(int x, int) { return static_cast<float>(-x); }
float RampY(int, int y) { return static_cast<float>(y); }
float FallY(int, int y) { return static_cast<float>(-y); }

} // namespace

// phi = x and phi = -x on 3 rows x 5 columns, and phi = y and phi = -y on 5 rows x 3 columns,
// band everywhere: away from the border both differences along the slope are +-1 and the norm is
// 1; the border lines across the slope miss one difference, the other axis has none.
TEST(Upwind, RampsAndBorders)
{
    struct Case {
        float (*pfnPhi)(int, int);
        float fSlope;
        bool bAlongY;
    };
    for (const Case &c : {Case{Ramp, 1.0f, false}, Case{Fall, -1.0f, false},
                          Case{RampY, 1.0f, true}, Case{FallY, -1.0f, true}}) {
        StateFixture f(c.bAlongY ? 5 : 3, c.bAlongY ? 3 : 5, 1.0f);
        ASSERT_EQ(f.Obtain(), 1);
        f.Fill(f.s.ppfPhi, c.pfnPhi);
        f.Fill(f.s.ppfDirac, [](int, int) { return 1.0f; });
        UpwindGradient(f.N, f.M, &f.s);
        for (int x = 0; x < f.N; x++)
            for (int y = 0; y < f.M; y++) {
                SCOPED_TRACE(testing::Message() << "slope " << c.fSlope
                                                << (c.bAlongY ? " in y" : " in x") << " x=" << x
                                                << " y=" << y);
                const int i = c.bAlongY ? y : x, iLast = c.bAlongY ? f.M - 1 : f.N - 1;
                const float fMinus = i > 0 ? c.fSlope : 0.0f;
                const float fPlus = i < iLast ? c.fSlope : 0.0f;
                EXPECT_EQ(f.s.ppfDxMinus[x][y], c.bAlongY ? 0.0f : fMinus);
                EXPECT_EQ(f.s.ppfDxPlus[x][y], c.bAlongY ? 0.0f : fPlus);
                EXPECT_EQ(f.s.ppfDyMinus[x][y], c.bAlongY ? fMinus : 0.0f);
                EXPECT_EQ(f.s.ppfDyPlus[x][y], c.bAlongY ? fPlus : 0.0f);
                // rising: from the backward difference, missing on the first line; falling: from
                // the forward one, missing on the last
                const bool bMissing = c.fSlope > 0 ? i == 0 : i == iLast;
                EXPECT_EQ(f.s.ppfGradNorm[x][y], bMissing ? 0.0f : 1.0f);
            }
    }
}

TEST(Upwind, RowsAlongYAndDiagonalNorm)
{
    // phi = 2y + x on 5 rows x 3 columns: y differences 2 except on the border rows
    StateFixture f(5, 3, 1.0f);
    ASSERT_EQ(f.Obtain(), 1);
    f.Fill(f.s.ppfPhi, [](int x, int y) { return 2.0f * y + x; });
    f.Fill(f.s.ppfDirac, [](int, int) { return 1.0f; });
    UpwindGradient(f.N, f.M, &f.s);
    EXPECT_EQ(f.s.ppfDyMinus[1][0], 0.0f);
    EXPECT_EQ(f.s.ppfDyPlus[1][0], 2.0f);
    EXPECT_EQ(f.s.ppfDyMinus[1][4], 2.0f);
    EXPECT_EQ(f.s.ppfDyPlus[1][4], 0.0f);
    EXPECT_EQ(f.s.ppfGradNorm[1][2], static_cast<float>(std::sqrt(5.0)));
    EXPECT_EQ(f.s.ppfGradNorm[1][0], 1.0f); // no backward y difference on row 0
}

TEST(Upwind, LocalMinimumHasZeroNormAndOutsideBandIsKept)
{
    StateFixture f(5, 5, 1.0f);
    ASSERT_EQ(f.Obtain(), 1);
    f.Fill(f.s.ppfPhi, [](int x, int y) { return float((x - 2) * (x - 2) + (y - 2) * (y - 2)); });
    // band: every point but column 4; 0.0001 itself is outside
    f.Fill(f.s.ppfDirac, [](int x, int) { return x == 4 ? 0.0001f : 0.5f; });
    for (FloatGrid g : {f.s.ppfDxMinus, f.s.ppfDxPlus, f.s.ppfDyMinus, f.s.ppfDyPlus, f.s.ppfGradNorm})
        f.Fill(g, [](int, int) { return 7.0f; });
    UpwindGradient(f.N, f.M, &f.s);
    EXPECT_EQ(f.s.ppfGradNorm[2][2], 0.0f);
    EXPECT_EQ(f.s.ppfDxMinus[2][2], -1.0f);
    EXPECT_EQ(f.s.ppfDxPlus[2][2], 1.0f);
    for (int y = 0; y < 5; y++)
        for (FloatGrid g : {f.s.ppfDxMinus, f.s.ppfDxPlus, f.s.ppfDyMinus, f.s.ppfDyPlus, f.s.ppfGradNorm})
            EXPECT_EQ(g[4][y], 7.0f);
}

// The norm is the square root of ax^2 + ay^2 taken in double and rounded once to float; for
// ax = 3.02 and ay = 7.21 a float sum under a float root rounds to another value.
TEST(Upwind, NormIsRoundedOnceFromDouble)
{
    StateFixture f(3, 3, 1.0f);
    ASSERT_EQ(f.Obtain(), 1);
    // at the centre: backward differences 3.02 along x and 7.21 along y, forward ones 0
    f.Fill(f.s.ppfPhi, [](int x, int y) {
        return x == 0 && y == 1 ? -3.02f : x == 1 && y == 0 ? -7.21f : 0.0f;
    });
    f.Fill(f.s.ppfDirac, [](int, int) { return 1.0f; });
    UpwindGradient(f.N, f.M, &f.s);
    const double ax = 3.02f, ay = 7.21f;
    const float fExpected = static_cast<float>(std::sqrt(ax * ax + ay * ay));
    ASSERT_NE(fExpected, std::sqrt(static_cast<float>(ax * ax + ay * ay)));
    EXPECT_EQ(f.s.ppfGradNorm[1][1], fExpected);
}

namespace {

// A 3 x 3 grid (one interior point) with Dirac 0.5 and g = 0.25 at the centre.
struct CentreCase {
    const char *pcName;
    float afPhi[3][3]; // [x][y]
    float fCurvatureTerm;
};

} // namespace

// kappa = phi_yy when phi_x = 1 and phi_y = phi_xy = 0: 5 and -5 clamp to +-2; a flat spot or a
// central norm of 0.0001 gives 0, one just above it does not.
TEST(Curvature, ClampAndNormFloor)
{
    const float d = 0.5f, g = 0.25f;
    const CentreCase cases[] = {
        {"kappa 5", {{0, 0, 0}, {2.5f, 0, 2.5f}, {2, 2, 2}}, 2.0f * d * g},
        {"kappa -5", {{0, 0, 0}, {-2.5f, 0, -2.5f}, {2, 2, 2}}, -2.0f * d * g},
        {"kappa 1", {{0, 0, 0}, {0.5f, 0, 0.5f}, {2, 2, 2}}, 1.0f * d * g},
        {"flat spot", {{1, 1, 1}, {1, 0, 1}, {1, 1, 1}}, 0.0f},
        {"norm 0.0001", {{0, 0, 0}, {1, 0, 1}, {0.0002f, 0.0002f, 0.0002f}}, 0.0f},
    };
    for (const CentreCase &c : cases) {
        SCOPED_TRACE(c.pcName);
        StateFixture f(3, 3, 1.0f);
        ASSERT_EQ(f.Obtain(), 1);
        f.Fill(f.s.ppfPhi, [&](int x, int y) { return c.afPhi[x][y]; });
        f.Fill(f.s.ppfDirac, [&](int, int) { return d; });
        std::vector<float> edge(9, g);
        CurvatureTerm(f.N, f.M, &f.s, edge.data(), f.pfBoundaryWeights, 1);
        EXPECT_FLOAT_EQ(f.s.ppfCurvatureTerm[1][1], c.fCurvatureTerm);
        EXPECT_EQ(f.s.ppfCurvatureTerm[0][1], 0.0f); // border never written
    }
    // just above the floor the curvature is no longer forced to 0
    StateFixture f(3, 3, 1.0f);
    ASSERT_EQ(f.Obtain(), 1);
    const float afPhi[3][3] = {{0, 0, 0}, {1, 0, 1}, {0.00022f, 0.00022f, 0.00022f}};
    f.Fill(f.s.ppfPhi, [&](int x, int y) { return afPhi[x][y]; });
    f.Fill(f.s.ppfDirac, [](int, int) { return 1.0f; });
    std::vector<float> edge(9, 1.0f);
    CurvatureTerm(f.N, f.M, &f.s, edge.data(), f.pfBoundaryWeights, 1);
    EXPECT_EQ(f.s.ppfCurvatureTerm[1][1], 2.0f);
}

namespace {

// The central derivatives at the centre of a 3 x 3 phi ([x][y]), each rounded to float.
struct CentreDerivatives {
    float fx, fy, fxx, fyy, fxy;
    explicit CentreDerivatives(const float (&afPhi)[3][3])
        : fx((afPhi[2][1] - afPhi[0][1]) / 2.0f), fy((afPhi[1][2] - afPhi[1][0]) / 2.0f),
          fxx(afPhi[2][1] - 2.0f * afPhi[1][1] + afPhi[0][1]),
          fyy(afPhi[1][2] - 2.0f * afPhi[1][1] + afPhi[1][0]),
          fxy((afPhi[2][2] + afPhi[0][0] - afPhi[2][0] - afPhi[0][2]) / 4.0f)
    {
    }
};

} // namespace

// The curvature's arithmetic, each case on a grid where the named alternative gives another
// float well inside the clamp: the numerator multiplies from left to right in float
// (phi_xx * phi_y * phi_y, not phi_xx * (phi_y * phi_y)); n is a float square root and n^3 is
// taken in double (not n * n * n in float).
TEST(Curvature, ArithmeticAsWritten)
{
    enum Alternative { SQUARES_FIRST, FLOAT_CUBE };
    struct Case {
        const char *pcName;
        float afPhi[3][3];
        Alternative eAlternative;
    } asCases[] = {
        {"products left to right",
         {{1.81f, 0.41f, 1.01f}, {0.53f, 0.04f, 1.51f}, {0.13f, 0.57f, 1.0f}},
         SQUARES_FIRST},
        {"cube in double",
         {{1.27f, 1.30f, 0.78f}, {-1.49f, -0.60f, 1.16f}, {-1.37f, -1.95f, 1.76f}},
         FLOAT_CUBE},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pcName);
        StateFixture f(3, 3, 1.0f);
        ASSERT_EQ(f.Obtain(), 1);
        f.Fill(f.s.ppfPhi, [&](int x, int y) { return c.afPhi[x][y]; });
        f.Fill(f.s.ppfDirac, [](int, int) { return 1.0f; });
        std::vector<float> edge(9, 1.0f);
        CurvatureTerm(f.N, f.M, &f.s, edge.data(), f.pfBoundaryWeights, 1);

        const CentreDerivatives d(c.afPhi);
        const float fNumerator = d.fxx * d.fy * d.fy - 2.0f * d.fx * d.fy * d.fxy +
                                 d.fyy * d.fx * d.fx;
        const float n = std::sqrt(d.fx * d.fx + d.fy * d.fy);
        const double dn = n;
        const float fKappa = static_cast<float>(fNumerator / (dn * dn * dn));
        float fOther;
        if (c.eAlternative == SQUARES_FIRST)
            fOther = static_cast<float>((d.fxx * (d.fy * d.fy) - 2.0f * d.fx * d.fy * d.fxy +
                                         d.fyy * (d.fx * d.fx)) /
                                        (dn * dn * dn));
        else
            fOther = fNumerator / (n * n * n);
        ASSERT_LT(std::fabs(fKappa), 2.0f);
        ASSERT_NE(fKappa, fOther);
        EXPECT_EQ(f.s.ppfCurvatureTerm[1][1], fKappa);
    }
}

// The attraction term picks the upwind difference by the sign of each component of grad g and
// divides by the upwind norm; 0 where that norm is 0.
TEST(AttractionValley, UpwindByGradientSignAndZeroNorm)
{
    StateFixture f(3, 3, 1.0f);
    ASSERT_EQ(f.Obtain(), 1);
    f.Fill(f.s.ppfDirac, [](int, int) { return 0.5f; });
    f.s.ppfDxPlus[1][1] = 3.0f;
    f.s.ppfDxMinus[1][1] = 5.0f;
    f.s.ppfDyPlus[1][1] = 7.0f;
    f.s.ppfDyMinus[1][1] = 11.0f;
    f.s.ppfGradNorm[1][1] = 2.0f;
    // g rises along x (gx = 1) and falls along y (gy = -0.5)
    std::vector<float> edge = f.Host([](int x, int y) { return 1.0f * x - 0.5f * y; });
    AttractionValleyTerm(f.N, f.M, &f.s, edge.data(), f.pfBoundaryWeights, 1);
    EXPECT_EQ(f.s.ppfAttractionValleyTerm[1][1], (1.0f * 3.0f + -0.5f * 11.0f) * (0.5f / 2.0f));
    f.s.ppfGradNorm[1][1] = 0.0f;
    AttractionValleyTerm(f.N, f.M, &f.s, edge.data(), f.pfBoundaryWeights, 1);
    EXPECT_EQ(f.s.ppfAttractionValleyTerm[1][1], 0.0f);
}

// TV = advection * (Dirac / norm): the quotient is rounded before the product, which here gives
// another float than (advection * Dirac) / norm.
TEST(AttractionValley, DiracOverNormRoundedFirst)
{
    StateFixture f(3, 3, 1.0f);
    ASSERT_EQ(f.Obtain(), 1);
    f.Fill(f.s.ppfDirac, [](int, int) { return 0.17f; });
    f.s.ppfDxPlus[1][1] = 2.42f;
    f.s.ppfGradNorm[1][1] = 2.51f;
    // gx = 1, gy = 0
    std::vector<float> edge = f.Host([](int x, int) { return static_cast<float>(x); });
    AttractionValleyTerm(f.N, f.M, &f.s, edge.data(), f.pfBoundaryWeights, 1);
    const float fExpected = 2.42f * (0.17f / 2.51f);
    ASSERT_NE(fExpected, 2.42f * 0.17f / 2.51f);
    EXPECT_EQ(f.s.ppfAttractionValleyTerm[1][1], fExpected);
}

// The weighted sum on the whole band, a border point at 0, the parts off when their weight is not
// positive, and the signed maxima printed only when iQuiet is 0.
TEST(BoundaryTerm, WeightedSumAndSignedMaxima)
{
    StateFixture f(3, 4, 2.0f);
    f.pfBoundaryWeights[1] = 1.0f;
    f.pfBoundaryWeights[2] = 3.0f;
    ASSERT_EQ(f.Obtain(), 1);
    // phi falls along x: the upwind norm is 1 in the interior, kappa 0
    f.Fill(f.s.ppfPhi, Fall);
    f.Fill(f.s.ppfDirac, [](int, int) { return 0.5f; });
    std::vector<float> edge = f.Host([](int x, int) { return 0.5f * x; });
    UpwindGradient(f.N, f.M, &f.s);
    CapturedText();
    AttractionValleyTerm(f.N, f.M, &f.s, edge.data(), f.pfBoundaryWeights, 0);
    CurvatureTerm(f.N, f.M, &f.s, edge.data(), f.pfBoundaryWeights, 0);
    BoundaryTerm(f.N, f.M, &f.s, f.pfBoundaryWeights, 0);
    // TV = gx * DxPlus * Dirac / norm = 0.5 * -1 * 0.5 = -0.25; TB = 3 * TV
    EXPECT_EQ(f.s.ppfAttractionValleyTerm[1][1], -0.25f);
    EXPECT_EQ(f.s.ppfBoundaryTerm[2][1], -0.75f);
    EXPECT_EQ(f.s.ppfBoundaryTerm[0][1], 0.0f);
    EXPECT_EQ(f.s.ppfBoundaryTerm[1][0], 0.0f);
    EXPECT_EQ(CapturedText(), "MaxAttractionValleyTerm*Weight (BoundaryTerm)= -1.500\n"
                              "MaxCurvatureTerm*Weight (BoundaryTerm)= 0.000\n"
                              "MaxBoundaryTerm*Weight= -1.500\n");

    // curvature weight 0: no curvature line, TB = w2 * TV; quiet: nothing printed
    f.pfBoundaryWeights[1] = 0.0f;
    f.Fill(f.s.ppfCurvatureTerm, [](int, int) { return 0.0f; });
    CurvatureTerm(f.N, f.M, &f.s, edge.data(), f.pfBoundaryWeights, 0);
    EXPECT_EQ(CapturedText(), "");
    BoundaryTerm(f.N, f.M, &f.s, f.pfBoundaryWeights, 1);
    EXPECT_EQ(CapturedText(), "");
    EXPECT_EQ(f.s.ppfBoundaryTerm[1][1], -0.75f);
}

TEST(BoundaryTerm, CurvatureMaximumKeepsItsSign)
{
    StateFixture f(3, 3, 1.0f);
    ASSERT_EQ(f.Obtain(), 1);
    const float afPhi[3][3] = {{0, 0, 0}, {-2.5f, 0, -2.5f}, {2, 2, 2}};
    f.Fill(f.s.ppfPhi, [&](int x, int y) { return afPhi[x][y]; });
    f.Fill(f.s.ppfDirac, [](int, int) { return 0.5f; });
    std::vector<float> edge(9, 1.0f);
    CapturedText();
    CurvatureTerm(f.N, f.M, &f.s, edge.data(), f.pfBoundaryWeights, 0);
    EXPECT_EQ(CapturedText(), "MaxCurvatureTerm*Weight (BoundaryTerm)= -1.000\n");
}

// The printed maxima carry both weights and, on a tie of magnitudes, keep the first point met
// (x outer): kappa clamps to +2 at (1, 1) and to -2 at (2, 1), so TC = +-1 and TB = +-1.5.
TEST(BoundaryTerm, PrintedMaximaCarryTheWeightsAndKeepTheFirstOfATie)
{
    StateFixture f(3, 4, 2.0f);
    f.pfBoundaryWeights[1] = 1.5f;
    f.pfBoundaryWeights[2] = 0.0f;
    ASSERT_EQ(f.Obtain(), 1);
    const float afPhi[4][3] = {{0, 0, 0}, {2.5f, 0, 2.5f}, {-2.5f, 2, -2.5f}, {0, 2, 0}};
    f.Fill(f.s.ppfPhi, [&](int x, int y) { return afPhi[x][y]; });
    f.Fill(f.s.ppfDirac, [](int, int) { return 0.5f; });
    std::vector<float> edge(12, 1.0f);
    CapturedText();
    CurvatureTerm(f.N, f.M, &f.s, edge.data(), f.pfBoundaryWeights, 0);
    BoundaryTerm(f.N, f.M, &f.s, f.pfBoundaryWeights, 0);
    ASSERT_EQ(f.s.ppfCurvatureTerm[1][1], 1.0f);
    ASSERT_EQ(f.s.ppfCurvatureTerm[2][1], -1.0f);
    EXPECT_EQ(CapturedText(), "MaxCurvatureTerm*Weight (BoundaryTerm)= 3.000\n"
                              "MaxBoundaryTerm*Weight= 3.000\n");
}

// A part whose weight is not positive returns at once: its grid keeps what it held and it prints
// nothing.
TEST(BoundaryTerm, PartWithNonPositiveWeightWritesAndPrintsNothing)
{
    using Part = void (*)(int, int, const OstrelState *, const float *, const float *, int);
    struct Case {
        const char *pcName;
        Part pfnPart;
        int iWeight;
        float fWeight;
    };
    const Case cases[] = {{"curvature", CurvatureTerm, 1, 0.0f},
                          {"curvature", CurvatureTerm, 1, -1.0f},
                          {"attraction valley", AttractionValleyTerm, 2, 0.0f},
                          {"attraction valley", AttractionValleyTerm, 2, -1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pcName << " weight " << c.fWeight);
        StateFixture f(3, 3, 1.0f);
        f.pfBoundaryWeights[c.iWeight] = c.fWeight;
        ASSERT_EQ(f.Obtain(), 1);
        f.Fill(f.s.ppfPhi, [](int x, int y) { return x + 0.5f * (y - 1) * (y - 1); });
        f.Fill(f.s.ppfDirac, [](int, int) { return 0.5f; });
        UpwindGradient(f.N, f.M, &f.s);
        f.Fill(f.s.ppfCurvatureTerm, [](int, int) { return 9.0f; });
        f.Fill(f.s.ppfAttractionValleyTerm, [](int, int) { return 9.0f; });
        std::vector<float> edge = f.Host([](int x, int y) { return x + 2.0f * y; });
        CapturedText();
        c.pfnPart(f.N, f.M, &f.s, edge.data(), f.pfBoundaryWeights, 0);
        EXPECT_EQ(CapturedText(), "");
        EXPECT_EQ(f.s.ppfCurvatureTerm[1][1], 9.0f);
        EXPECT_EQ(f.s.ppfAttractionValleyTerm[1][1], 9.0f);
    }
}

// The band is the set of points whose Dirac is above 0.0001: at 0.0001 itself none of the three
// grids is written, just above it all three are.
TEST(BoundaryTerm, BandIsStrictlyAboveTheThreshold)
{
    for (float fDirac : {0.0001f, 0.00011f}) {
        SCOPED_TRACE(fDirac);
        StateFixture f(3, 3, 1.0f);
        ASSERT_EQ(f.Obtain(), 1);
        // kappa 1 and an upwind norm of 1 at the centre, gx = 1
        f.Fill(f.s.ppfPhi, [](int x, int y) { return x + 0.5f * (y - 1) * (y - 1); });
        f.Fill(f.s.ppfDirac, [&](int, int) { return fDirac; });
        UpwindGradient(f.N, f.M, &f.s);
        for (FloatGrid g : {f.s.ppfCurvatureTerm, f.s.ppfAttractionValleyTerm, f.s.ppfBoundaryTerm})
            f.Fill(g, [](int, int) { return 9.0f; });
        std::vector<float> edge = f.Host([](int x, int) { return static_cast<float>(x); });
        AttractionValleyTerm(f.N, f.M, &f.s, edge.data(), f.pfBoundaryWeights, 1);
        CurvatureTerm(f.N, f.M, &f.s, edge.data(), f.pfBoundaryWeights, 1);
        BoundaryTerm(f.N, f.M, &f.s, f.pfBoundaryWeights, 1);
        const bool bBand = fDirac > 0.0001f;
        EXPECT_EQ(f.s.ppfCurvatureTerm[1][1], bBand ? fDirac : 9.0f);
        EXPECT_EQ(f.s.ppfAttractionValleyTerm[1][1], bBand ? fDirac : 9.0f);
        EXPECT_EQ(f.s.ppfBoundaryTerm[1][1], bBand ? 2.0f * fDirac : 9.0f);
        // a border point of the band sums the parts' untouched values there
        EXPECT_EQ(f.s.ppfBoundaryTerm[0][1], bBand ? 18.0f : 9.0f);
    }
}

// The one-visit boundary force (four points at a time with the list) against the four routines in
// turn, on random fields (smooth and in steps) with a Dirac band of holes and stale values, for every sign of the two part weights, without and with the
// band list: every grid bit for bit and the printed lines equal.
TEST(BoundaryTerm, OneVisitEqualsTheFourRoutines)
{
    const int M = 13, N = 11;
    std::vector<int> aiList;
    for (const float w1 : {1.0f, 0.0f, -1.0f})
        for (const float w2 : {0.7f, 0.0f})
            for (const bool bList : {false, true})
                for (unsigned seed = 1; seed <= 6; seed++) {
                    SCOPED_TRACE(testing::Message() << "w1 " << w1 << " w2 " << w2 << " list "
                                                    << bList << " seed " << seed);
                    StateFixture a(M, N, 1.5f), b(M, N, 1.5f);
                    ASSERT_EQ(a.Obtain(), 1);
                    ASSERT_EQ(b.Obtain(), 1);
                    unsigned r = seed;
                    auto next = [&r]() {
                        r = r * 1103515245u + 12345u;
                        return static_cast<float>((r >> 8) & 0xffff) / 65536.0f;
                    };
                    std::vector<float> afPhi, afDirac;
                    for (int i = 0; i < M * N; i++) {
                        // seeds past 3: phi in steps of 0.5, with flat spots (norms of 0)
                        const float fPhi = 4.0f * next() - 2.0f;
                        afPhi.push_back(seed > 3 ? std::round(2.0f * fPhi) / 2.0f : fPhi);
                        const float u = next();
                        // some points below the band, a few exactly at 0.0001
                        afDirac.push_back(u < 0.3f ? 0.0f : u < 0.35f ? 0.0001f : u);
                    }
                    std::vector<float> edge = a.Host([&](int, int) { return next(); });
                    BandLists sBands{};
                    aiList.clear();
                    for (int x = 0; x < N; x++)
                        for (int y = 0; y < M; y++)
                            if (afDirac[x * M + y] > 0.0001f)
                                aiList.push_back(x * M + y);
                    sBands.sDirac = {aiList.data(), static_cast<int>(aiList.size())};
                    for (StateFixture *f : {&a, &b}) {
                        f->pfBoundaryWeights[1] = w1;
                        f->pfBoundaryWeights[2] = w2;
                        f->Fill(f->s.ppfPhi, [&](int x, int y) { return afPhi[x * M + y]; });
                        f->Fill(f->s.ppfDirac, [&](int x, int y) { return afDirac[x * M + y]; });
                        f->s.psBands = bList ? &sBands : nullptr;
                    }
                    CapturedText();
                    UpwindGradient(N, M, &a.s);
                    AttractionValleyTerm(N, M, &a.s, edge.data(), a.pfBoundaryWeights, 0);
                    CurvatureTerm(N, M, &a.s, edge.data(), a.pfBoundaryWeights, 0);
                    BoundaryTerm(N, M, &a.s, a.pfBoundaryWeights, 0);
                    const std::string sApart = CapturedText();
                    BoundaryForce(N, M, &b.s, edge.data(), b.pfBoundaryWeights, 0);
                    EXPECT_EQ(CapturedText(), sApart);
                    BoundaryForce(N, M, &b.s, edge.data(), b.pfBoundaryWeights, 1);
                    EXPECT_EQ(CapturedText(), "");
                    for (int x = 0; x < N; x++)
                        for (int y = 0; y < M; y++)
                            for (FloatGrid OstrelState::*g :
                                 {&OstrelState::ppfDxPlus, &OstrelState::ppfDxMinus,
                                  &OstrelState::ppfDyPlus, &OstrelState::ppfDyMinus,
                                  &OstrelState::ppfGradNorm, &OstrelState::ppfCurvatureTerm,
                                  &OstrelState::ppfAttractionValleyTerm,
                                  &OstrelState::ppfBoundaryTerm}) {
                                float fA = (a.s.*g)[x][y], fB = (b.s.*g)[x][y];
                                ASSERT_EQ(std::memcmp(&fA, &fB, sizeof fA), 0)
                                    << "x=" << x << " y=" << y;
                            }
                }
}
