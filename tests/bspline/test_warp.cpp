#include "bspline/bspline_images.h"
#include "bspline_test_grid.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

const float FILL = -7.0f;

// XCenter, YCenter, Scale, Angle, Tx, Ty, Shearing
struct Pose {
    float af[7];
};

Pose Make(float fXc, float fYc, float fS, float fTheta, float fTx, float fTy, float fH = 0.0f)
{
    return Pose{{fXc, fYc, fS, fTheta, fTx, fTy, fH}};
}

int Warp(TestGrid &grid, const Pose &pose, int iShearing = 0, FloatGrid mask = nullptr,
         int iDegree = 3)
{
    const int aiDims[2] = {grid.M, grid.N};
    return bspline_images(grid.g, mask, aiDims, iDegree, pose.af, iShearing, FILL, 0);
}

std::vector<float> Coefficients(const TestGrid &grid, int iDegree = 3)
{
    std::vector<float> coef = grid.Flat();
    bspline_coefficients(coef.data(), grid.N, grid.M, iDegree);
    return coef;
}

} // namespace

TEST(BsplineWarp, IdentityKeepsInnerPointsAndFillsTheRest)
{
    const int M = 7, N = 9;
    TestGrid grid(M, N, RandomValues(1));
    const std::vector<float> before = grid.Flat();
    CapturedText();
    ASSERT_EQ(Warp(grid, Make(3.3f, 2.1f, 1.0f, 0.0f, 0.0f, 0.0f)), 1);
    EXPECT_EQ(CapturedText(), ""); // silent on success, even with iQuiet 0
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++) {
            if (x >= 1 && x <= N - 3 && y >= 1 && y <= M - 3)
                EXPECT_NEAR(grid.g[x][y], before[(size_t)x * M + y], 2e-6) << x << "," << y;
            else
                EXPECT_EQ(grid.g[x][y], FILL) << x << "," << y;
        }
}

// Backward mapping: the output at (x, y) is the old value at (x + Tx, y + Ty).
TEST(BsplineWarp, TranslationSamplesTheOldGridAtTheShiftedPoint)
{
    const int M = 8, N = 10;
    const int aiShifts[][2] = {{2, 0}, {0, -1}, {-1, 2}};
    for (const auto &shift : aiShifts) {
        TestGrid grid(M, N, RandomValues(2));
        const std::vector<float> before = grid.Flat();
        ASSERT_EQ(Warp(grid, Make(4.0f, 4.0f, 1.0f, 0.0f, (float)shift[0], (float)shift[1])), 1);
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++) {
                const int xs = x + shift[0], ys = y + shift[1];
                if (xs >= 1 && xs <= N - 3 && ys >= 1 && ys <= M - 3)
                    EXPECT_NEAR(grid.g[x][y], before[(size_t)xs * M + ys], 2e-6);
                else
                    EXPECT_EQ(grid.g[x][y], FILL);
            }
    }
}

// Scale 2 about the centre: the output at offset d samples the old grid at offset 2d, so a disk
// of radius 8 becomes a disk of radius 4.
TEST(BsplineWarp, ScaleTwoHalvesTheShape)
{
    const int M = 25, N = 25, C = 12;
    auto disk = [](int x, int y) { return (x - C) * (x - C) + (y - C) * (y - C) <= 64 ? 1.0f : 0.0f; };
    TestGrid grid(M, N, disk);
    ASSERT_EQ(Warp(grid, Make((float)C, (float)C, 2.0f, 0.0f, 0.0f, 0.0f)), 1);
    for (int dx = -5; dx <= 5; dx++)
        for (int dy = -5; dy <= 5; dy++)
            EXPECT_NEAR(grid.g[C + dx][C + dy], disk(C + 2 * dx, C + 2 * dy), 2e-6) << dx << "," << dy;
    EXPECT_EQ(grid.g[C + 7][C], FILL); // samples x = 26, outside
}

// Against the matrix product A = s R H, with R = [cos, sin; -sin, cos] and H = [1, h; 0, 1],
// evaluated in double, on a smooth image; points whose position lies near a support boundary
// are skipped, since float rounding may put them on either side.
TEST(BsplineWarp, ShearingFollowsScaleRotationShearProduct)
{
    const int M = 24, N = 20;
    struct Case {
        float s, theta, h;
        int iShearing;
    } cases[] = {{1.0f, 0.0f, 0.5f, 1}, {1.2f, 0.3f, -0.4f, 1}, {0.8f, -1.1f, 1.5f, 1},
                 {0.9f, 0.4f, 0.7f, 0}};
    auto smooth = [](int x, int y) { return std::sin(0.3f * x) + std::cos(0.2f * y); };
    for (const Case &c : cases) {
        TestGrid grid(M, N, smooth);
        const std::vector<float> coef = Coefficients(grid);
        const Pose pose = Make(9.5f, 11.0f, c.s, c.theta, 0.7f, -0.4f, c.h);
        ASSERT_EQ(Warp(grid, pose, c.iShearing), 1);
        const double h = c.iShearing ? c.h : 0.0, co = std::cos((double)c.theta), si = std::sin((double)c.theta);
        const double R[2][2] = {{co, si}, {-si, co}}, H[2][2] = {{1.0, h}, {0.0, 1.0}};
        double A[2][2];
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++)
                A[i][j] = c.s * (R[i][0] * H[0][j] + R[i][1] * H[1][j]);
        int iChecked = 0;
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++) {
                const double dx = x - 9.5, dy = y - 11.0;
                const double px = 9.5 + 0.7 + A[0][0] * dx + A[0][1] * dy;
                const double py = 11.0 - 0.4 + A[1][0] * dx + A[1][1] * dy;
                const double fx = px - std::floor(px), fy = py - std::floor(py);
                if (fx < 0.01 || fx > 0.99 || fy < 0.01 || fy > 0.99)
                    continue;
                const float fExpected = bspline_interpol(coef.data(), N, M, (float)px, (float)py, 3, FILL);
                EXPECT_NEAR(grid.g[x][y], fExpected, 1e-4) << c.s << " " << c.theta << " " << c.h;
                iChecked += fExpected != FILL;
            }
        EXPECT_GT(iChecked, M * N / 4);
    }
}

// The backward map in its fixed arithmetic: the entries of A evaluated in double and stored as
// floats, the offsets and positions formed in float. Every resampled point, in the cubic runs and
// point by point, is the interpolant at exactly that position, so a position one float off shows.
TEST(BsplineWarp, PositionsFollowTheFloatAffineMapBitForBit)
{
    const int M = 13, N = 11;
    const struct {
        Pose pose;
        int iShearing;
    } cases[] = {{Make(5.3f, 6.1f, 0.93f, 0.29f, 0.61f, -0.37f, 0.8f), 0},
                 {Make(4.7f, 5.9f, 1.07f, -0.83f, -0.45f, 0.38f, 0.31f), 1},
                 {Make(6.2f, 4.4f, 0.87f, 2.9f, 0.13f, 0.77f, -0.56f), 1}};
    TestGrid mask(M, N, [](int x, int y) { return (7 * x + y) % 4 ? 1.0f : 0.0f; });
    for (const auto &c : cases)
        for (int iDegree = 2; iDegree <= 5; iDegree++)
            for (FloatGrid pMask : {(FloatGrid) nullptr, mask.g}) {
                SCOPED_TRACE(testing::Message() << "shearing " << c.iShearing << " degree " << iDegree
                                                << (pMask ? " masked" : ""));
                TestGrid grid(M, N, RandomValues(12));
                const std::vector<float> coef = Coefficients(grid, iDegree);
                ASSERT_EQ(Warp(grid, c.pose, c.iShearing, pMask, iDegree), 1);
                const float *p = c.pose.af;
                const double s = p[2], co = std::cos((double)p[3]), si = std::sin((double)p[3]);
                const double h = c.iShearing ? p[6] : 0.0; // without shearing h is not read
                const float a11 = (float)(s * co), a12 = (float)(s * h * co + s * si);
                const float a21 = (float)(-s * si), a22 = (float)(-s * h * si + s * co);
                const float ox = p[0] + p[4] - (a11 * p[0] + a12 * p[1]);
                const float oy = p[1] + p[5] - (a21 * p[0] + a22 * p[1]);
                int iInside = 0;
                for (int x = 0; x < N; x++)
                    for (int y = 0; y < M; y++) {
                        if (pMask && pMask[x][y] == 0.0f)
                            continue;
                        const float fX = (a11 * (float)x + a12 * (float)y) + ox;
                        const float fY = (a21 * (float)x + a22 * (float)y) + oy;
                        const float fExpected = bspline_interpol(coef.data(), N, M, fX, fY, iDegree, FILL);
                        EXPECT_EQ(grid.g[x][y], fExpected) << x << "," << y;
                        iInside += fExpected != FILL;
                    }
                EXPECT_GT(iInside, M * N / 8);
            }
}

// Shear alone (s = 1, angle 0, h = 1) moves rows by whole points: (x, y) samples (x + y - yc, y).
TEST(BsplineWarp, UnitShearShiftsEachRowByItsOffset)
{
    const int M = 6, N = 14;
    TestGrid grid(M, N, RandomValues(4));
    const std::vector<float> before = grid.Flat();
    ASSERT_EQ(Warp(grid, Make(6.0f, 3.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f), 1), 1);
    for (int x = 0; x < N; x++)
        for (int y = 1; y <= M - 3; y++) {
            const int xs = x + y - 3;
            if (xs >= 1 && xs <= N - 3)
                EXPECT_NEAR(grid.g[x][y], before[(size_t)xs * M + y], 2e-6);
            else
                EXPECT_EQ(grid.g[x][y], FILL);
        }
}

// The first support index is floor(x') - n/2 for odd n and floor(x' + 0.5) - n/2 for even n, so a
// position is resampled exactly when lo <= x' < size - hi on both axes. Fractional translations
// of a constant grid put positions on both sides of these bounds and on the half-way ties.
TEST(BsplineWarp, SupportIndexRuleOfEachDegreeDecidesTheFill)
{
    const int M = 11, N = 9;
    const struct {
        int iDegree;
        float fLo, fHi;
    } asRules[] = {{2, 0.5f, 1.5f}, {3, 1.0f, 2.0f}, {4, 1.5f, 2.5f}, {5, 2.0f, 3.0f}};
    const float afShifts[] = {-1.5f, -0.75f, -0.5f, -0.25f, 0.25f, 0.5f, 0.75f, 1.5f};
    auto inside = [](float fPos, float fLo, float fHi, int iSize) {
        return fPos >= fLo && fPos < (float)iSize - fHi;
    };
    for (const auto &r : asRules)
        for (float fTx : afShifts)
            for (float fTy : {0.0f, fTx}) {
                SCOPED_TRACE("degree " + std::to_string(r.iDegree) + " shift " +
                             std::to_string(fTx) + ", " + std::to_string(fTy));
                TestGrid grid(M, N, [](int, int) { return 1.0f; });
                const Pose pose = Make(0.0f, 0.0f, 1.0f, 0.0f, fTx, fTy);
                ASSERT_EQ(Warp(grid, pose, 0, nullptr, r.iDegree), 1);
                for (int x = 0; x < N; x++)
                    for (int y = 0; y < M; y++) {
                        const bool bInside = inside((float)x + fTx, r.fLo, r.fHi, N) &&
                                             inside((float)y + fTy, r.fLo, r.fHi, M);
                        if (bInside)
                            EXPECT_NEAR(grid.g[x][y], 1.0f, 1e-5) << x << "," << y;
                        else
                            EXPECT_EQ(grid.g[x][y], FILL) << x << "," << y;
                    }
            }
}

// The support bounds of each degree hold to the last float: a position on the lower bound is
// resampled, one float below it is not; one float below the upper bound is resampled, the bound
// itself is not. x' + 0.5 is formed exactly, so for degree 2 the float just below 0.5 stays outside.
TEST(BsplineWarp, SupportBoundsHoldToTheLastFloat)
{
    const int N = 8, M = 7;
    const std::vector<float> coef((size_t)N * M, 1.0f);
    const struct {
        int iDegree;
        float fLo, fHi;
    } asBounds[] = {{2, 0.5f, 1.5f}, {3, 1.0f, 2.0f}, {4, 1.5f, 2.5f}, {5, 2.0f, 3.0f}};
    const float fDown = -std::numeric_limits<float>::infinity();
    for (const auto &b : asBounds)
        for (int iAxis = 0; iAxis < 2; iAxis++) {
            const float fUp = (float)(iAxis == 0 ? N : M) - b.fHi;
            const struct {
                float fPos;
                bool bInside;
            } asPoints[] = {{b.fLo, true},
                            {std::nextafter(b.fLo, fDown), false},
                            {std::nextafter(fUp, fDown), true},
                            {fUp, false}};
            for (const auto &q : asPoints) {
                const float fX = iAxis == 0 ? q.fPos : 3.25f, fY = iAxis == 0 ? 3.25f : q.fPos;
                const float f = bspline_interpol(coef.data(), N, M, fX, fY, b.iDegree, FILL);
                if (q.bInside)
                    EXPECT_NEAR(f, 1.0f, 1e-5) << "degree " << b.iDegree << " at " << fX << "," << fY;
                else
                    EXPECT_EQ(f, FILL) << "degree " << b.iDegree << " at " << fX << "," << fY;
            }
        }
}

TEST(BsplineWarp, OneRowOrOneColumnGridIsFilledEverywhere)
{
    const int aiSizes[][2] = {{1, 5}, {5, 1}, {1, 1}};
    for (const auto &size : aiSizes)
        for (int iDegree = 2; iDegree <= 5; iDegree++) {
            TestGrid grid(size[0], size[1], RandomValues(5));
            ASSERT_EQ(Warp(grid, Make(0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f), 0, nullptr, iDegree), 1);
            for (int x = 0; x < grid.N; x++)
                for (int y = 0; y < grid.M; y++)
                    EXPECT_EQ(grid.g[x][y], FILL);
        }
}

// Mask values at or below 0.0001 clear the point even where the position is inside; every other
// point gets exactly the unmasked result (which takes another route through the code for the
// cubic case: the column is long enough for whole runs, a remainder, and fill points).
TEST(BsplineWarp, MaskClearsPointsAtOrBelowThreshold)
{
    const int M = 41, N = 8;
    const float afMask[] = {0.0f, 0.0001f, 0.00010001f, -1.0f, 1.0f};
    TestGrid mask(M, N, [&](int x, int y) { return afMask[(x + 2 * y) % 5]; });
    TestGrid plain(M, N, RandomValues(6)), masked(M, N, RandomValues(6));
    const Pose pose = Make(4.0f, 20.0f, 1.05f, 0.1f, 0.2f, 0.0f);
    ASSERT_EQ(Warp(plain, pose), 1);
    ASSERT_EQ(Warp(masked, pose, 0, mask.g), 1);
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++) {
            if (mask.g[x][y] > 0.0001f)
                EXPECT_EQ(masked.g[x][y], plain.g[x][y]);
            else
                EXPECT_EQ(masked.g[x][y], 0.0f);
        }
    EXPECT_NE(plain.g[4][20], FILL);
    EXPECT_EQ(plain.g[0][0], FILL);
}

// With a shearing switch other than 0 or 1 no position is written: every resampled point gets the
// fill value. Non-finite or huge positions from a degenerate pose get the fill value as well.
TEST(BsplineWarp, UnusablePositionsGetTheFillValue)
{
    const float fInf = std::numeric_limits<float>::infinity();
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Pose pose;
        int iShearing;
    } cases[] = {{Make(3, 3, 1, 0, 0, 0), 2},       {Make(3, 3, 1, 0, 0, 0), -1},
                 {Make(3, 3, fNaN, 0, 0, 0), 0},    {Make(3, 3, fInf, 0, 0, 0), 0},
                 {Make(3, 3, 1, fInf, 0, 0), 0},    {Make(3, 3, 1, 0, 1e30f, 0), 0},
                 {Make(3, 3, 1, 0, 0, -1e30f), 0},  {Make(3, 3, 1, 0, 0, 0, fNaN), 1},
                 {Make(3, 3, 1e20f, 0, 0, 0), 0}};
    for (const Case &c : cases) {
        TestGrid grid(7, 6, RandomValues(7));
        TestGrid mask(7, 6, [](int x, int) { return x == 2 ? 0.0f : 1.0f; });
        ASSERT_EQ(Warp(grid, c.pose, c.iShearing, mask.g), 1);
        for (int x = 0; x < grid.N; x++)
            for (int y = 0; y < grid.M; y++)
                EXPECT_EQ(grid.g[x][y], x == 2 ? 0.0f : FILL) << x << "," << y;
    }
}

TEST(BsplineWarp, DegreeSixFailsAtTheConversion)
{
    TestGrid grid(5, 6, RandomValues(8));
    const std::vector<float> before = grid.Flat();
    FaultAllocReset();
    CapturedText();
    EXPECT_EQ(Warp(grid, Make(2, 2, 1, 0, 0, 0), 0, nullptr, 6), 0);
    EXPECT_EQ(CapturedText(), "\nInvalid spline degree" "Memory allocation failure 4 in bspline_images\n");
    EXPECT_TRUE(grid.SameBits(before));
    EXPECT_EQ(FaultAllocLive(), 0);
}

TEST(BsplineWarp, InterpolRejectsDegreesOutsideTwoToFive)
{
    const float afCoef[16] = {1.0f};
    CapturedText();
    EXPECT_EQ(bspline_interpol(afCoef, 4, 4, 1.5f, 1.5f, 1, FILL), 0.0f);
    EXPECT_EQ(CapturedText(), "Invalid spline degree in bspline_interpol 2\n");
}

// Requests in order: coefficient image, row buffer, column buffer, position table. Each failure
// prints its lines, returns 0, leaves the grid as it was and releases what was obtained.
TEST(BsplineWarp, EachAllocationFailureLeavesTheGridUnchanged)
{
    const std::string asExpected[] = {
        "Memory allocation failure 3 in bspline_images\n",
        "\nRow allocation failed 1\nMemory allocation failure 4 in bspline_images\n",
        "\nColumn allocation failed 1\nMemory allocation failure 4 in bspline_images\n",
        "Memory allocation failure 5 in bspline_images\n"};
    for (int k = 1; k <= 4; k++) {
        TestGrid grid(6, 5, RandomValues(9)), mask(6, 5, [](int, int) { return 1.0f; });
        const std::vector<float> before = grid.Flat();
        FaultAllocReset();
        FaultAllocFailAt(k);
        CapturedText();
        EXPECT_EQ(Warp(grid, Make(2, 2, 1.1f, 0.2f, 0.5f, 0), 1, k % 2 ? mask.g : nullptr), 0) << k;
        EXPECT_EQ(CapturedText(), asExpected[k - 1]) << k;
        EXPECT_TRUE(grid.SameBits(before)) << k;
        EXPECT_EQ(FaultAllocLive(), 0) << k;
    }
    FaultAllocReset();
}

// Converting once and resampling from the coefficients gives exactly what the warp gives.
TEST(BsplineWarp, ResamplingFromCoefficientsEqualsTheWarp)
{
    const int M = 11, N = 13;
    TestGrid mask(M, N, [](int x, int y) { return (x + y) % 3 ? 1.0f : 0.0f; });
    for (int iDegree = 2; iDegree <= 5; iDegree++)
        for (FloatGrid pMask : {(FloatGrid) nullptr, mask.g}) {
            TestGrid warped(M, N, RandomValues(10)), resampled(M, N, RandomValues(10));
            const std::vector<float> coef = Coefficients(resampled, iDegree);
            const Pose pose = Make(5.5f, 4.0f, 0.9f, -0.3f, 0.4f, 1.2f, 0.25f);
            const int aiDims[2] = {M, N};
            ASSERT_EQ(Warp(warped, pose, 1, pMask, iDegree), 1);
            ASSERT_EQ(bspline_images_from_coefficients(resampled.g, pMask, aiDims, coef.data(), iDegree,
                                                       pose.af, 1, FILL),
                      1);
            EXPECT_TRUE(resampled.SameBits(warped.Flat())) << iDegree;
        }
    TestGrid grid(M, N, RandomValues(11));
    const std::vector<float> before = grid.Flat();
    const int aiDims[2] = {M, N};
    FaultAllocReset();
    FaultAllocFailAt(1);
    CapturedText();
    EXPECT_EQ(bspline_images_from_coefficients(grid.g, nullptr, aiDims, before.data(), 3,
                                               Make(5, 5, 1, 0, 0, 0).af, 0, FILL),
              0);
    EXPECT_EQ(CapturedText(), "Memory allocation failure 5 in bspline_images\n");
    EXPECT_TRUE(grid.SameBits(before));
    FaultAllocReset();
}

// Resampling from coefficients checks the degree itself, since no conversion has rejected it.
TEST(BsplineWarp, ResamplingFromCoefficientsRejectsDegreesOutsideTwoToFive)
{
    TestGrid grid(6, 5, RandomValues(13));
    const std::vector<float> before = grid.Flat();
    const int aiDims[2] = {6, 5};
    for (int iDegree : {1, 6}) {
        CapturedText();
        EXPECT_EQ(bspline_images_from_coefficients(grid.g, nullptr, aiDims, before.data(), iDegree,
                                                   Make(2, 2, 1, 0, 0, 0).af, 0, FILL),
                  0)
            << iDegree;
        EXPECT_EQ(CapturedText(), "\nInvalid spline degree") << iDegree;
        EXPECT_TRUE(grid.SameBits(before)) << iDegree;
    }
}
