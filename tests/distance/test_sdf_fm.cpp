#include "distance/sdf_fm.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// An M x N host-order image and the result of one SDF_FM call on it.
struct Image {
    int M, N;
    std::vector<float> phi, sdf;
    Image(int iRows, int iCols, const std::function<float(int, int)> &f)
        : M(iRows), N(iCols), phi(static_cast<size_t>(iRows) * iCols),
          sdf(static_cast<size_t>(iRows) * iCols, 7.0f)
    {
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++)
                phi[static_cast<size_t>(x) * M + y] = f(x, y);
    }
    int Run(float fBand, int iSteps)
    {
        int piDims[2] = {M, N};
        return SDF_FM(phi.data(), sdf.data(), piDims, fBand, iSteps);
    }
    float at(int x, int y) const { return sdf[static_cast<size_t>(x) * M + y]; }
};

// Seed value of the slope-2 contour after k steps: p <- p - 0.6/sqrt(5) (2p - 1), from p = 1,
// since G = 2p and the smoothed sign is 1/sqrt(5) on both sides.
double SlopeTwoSeed(int iSteps)
{
    double p = 1.0;
    for (int k = 0; k <= iSteps; k++)
        p -= 0.6 / std::sqrt(5.0) * (2 * p - 1);
    return p;
}

} // namespace

// A straight contour of slope 2, along the columns and along the rows (host order on a non-square
// image): seeds at +-(1 - 0.6/sqrt(5)), each further step nearer to +-0.5, and whole-image marching
// that reaches the border columns at one more per point.
TEST(SdfFm, StraightContourSeedsAndMarch)
{
    CapturedText();
    for (bool bAlongRows : {false, true}) {
        for (int iSteps : {0, 1, 2, 6}) {
            const int M = bAlongRows ? 22 : 5, N = bAlongRows ? 5 : 22;
            Image im(M, N, [&](int x, int y) { return 2.0f * ((bAlongRows ? y : x) - 10.5f); });
            ASSERT_EQ(im.Run(1.0e6f, iSteps), 1);
            const double fSeed = SlopeTwoSeed(iSteps);
            for (int x = 0; x < N; x++)
                for (int y = 0; y < M; y++) {
                    const int c = bAlongRows ? y : x;
                    const double fExpected = c >= 11 ? fSeed + (c - 11) : -(fSeed + (10 - c));
                    EXPECT_NEAR(im.at(x, y), fExpected, 2e-6 * (1 + std::fabs(fExpected)))
                        << "rows " << bAlongRows << " steps " << iSteps << " x " << x << " y " << y;
                }
        }
    }
    EXPECT_NEAR(SlopeTwoSeed(0), 1 - 0.6 / std::sqrt(5.0), 1e-12);
    EXPECT_LT(std::fabs(SlopeTwoSeed(6) - 0.5), std::fabs(SlopeTwoSeed(2) - 0.5));
    EXPECT_EQ(CapturedText(), "");
}

// A point whose distance equals the band width exactly still enters the band: the next column is
// marched from it, not left at its input value.
TEST(SdfFm, ValueOnTheBandWidthStillEntersTheBand)
{
    auto Slope = [](int x, int) { return 2.0f * (x - 10.5f); };
    Image probe(5, 22, Slope);
    ASSERT_EQ(probe.Run(1.0e6f, 0), 1);
    const float fBand = probe.at(12, 2); // the first marched column, seed + 1
    Image im(5, 22, Slope);
    ASSERT_EQ(im.Run(fBand, 0), 1);
    for (int y = 0; y < 5; y++) {
        EXPECT_EQ(im.at(12, y), fBand);
        EXPECT_EQ(im.at(13, y), probe.at(13, y)) << y;
        EXPECT_EQ(im.at(14, y), Slope(14, y)) << y; // beyond: never computed
    }
}

// With gradient norm exactly 1 (slope 1) the seeds keep their values through every step; a
// negative step count is the same as none.
TEST(SdfFm, UnitGradientSeedsKeepTheirValues)
{
    for (int iSteps : {-3, 0, 4}) {
        Image im(4, 16, [](int x, int) { return x - 7.5f; });
        ASSERT_EQ(im.Run(2.0f, iSteps), 1);
        for (int y = 0; y < 4; y++) {
            EXPECT_EQ(im.at(7, y), -0.5f);
            EXPECT_EQ(im.at(8, y), 0.5f);
            EXPECT_EQ(im.at(6, y), -1.5f);
            EXPECT_EQ(im.at(10, y), 2.5f); // computed beyond the band, kept
            EXPECT_EQ(im.at(11, y), 3.5f); // never reached: input
        }
    }
}

// No sign change: no seeds, a second band of size 0, output equal to the input. A 0 among
// non-negative values is no seed; with a negative neighbour it is one and the march starts there.
TEST(SdfFm, SeedsNeedAStrictSignChange)
{
    struct Case {
        const char *pcName;
        float fEast; // value right of the centre (2, 2), which holds 0; 5.0 elsewhere
        bool bSeeded;
    } cases[] = {{"zero among positives", 5.0f, false}, {"zero beside a negative", -5.0f, true}};
    for (const Case &c : cases) {
        Image im(5, 6, [&](int x, int y) {
            if (x == 2 && y == 2) return 0.0f;
            return x == 3 && y == 2 ? c.fEast : 5.0f + 0.01f * x + 0.1f * y;
        });
        FaultAllocReset();
        ASSERT_EQ(im.Run(10.0f, 2), 1) << c.pcName;
        EXPECT_EQ(FaultAllocLive(), 0);
        EXPECT_EQ(im.at(2, 2), 0.0f) << c.pcName;
        if (c.bSeeded)
            EXPECT_EQ(im.at(1, 2), 1.0f) << c.pcName; // one step from the seed at 0
        else
            EXPECT_EQ(im.sdf, im.phi) << c.pcName;
    }
}

// The first point recomputed when the nearest seed is accepted has four far axis neighbours and
// gets 1024 + 1; a band too narrow for anything else to be admitted keeps it to the output.
TEST(SdfFm, FarNeighboursGiveOneSidedUpdate)
{
    Image im(7, 8, [](int x, int y) {
        if (x == 3 && y == 3) return 0.2f; // the nearest seed
        if (x == 4 && y == 3) return -1.8f;
        return 1.0f;
    });
    ASSERT_EQ(im.Run(0.1f, 0), 1);
    EXPECT_EQ(im.at(2, 2), 1025.0f);
    EXPECT_EQ(im.at(2, 3), im.at(3, 3) + 1.0f); // y pair far: one-sided from the seed
    EXPECT_EQ(im.at(0, 0), 1.0f);               // never reached
    // seed value: p0 = 0.2, G = 2, one step 0.2 - 0.6 * 0.2 / sqrt(4.04)
    EXPECT_FLOAT_EQ(im.at(3, 3), static_cast<float>(0.2 - 0.6 * 0.2 / std::sqrt(4.04)));
}

// One reinitialisation step at a seed, bit for bit: the upwind differences picked by hand, then
// G = sqrt(gx^2 + gy^2) rounded to float, s = p0 / sqrt(p0^2 + G^2) in double rounded to float,
// and p0 - 0.6f * s * (G - 1) in float. The seed is the centre (2, 2) of a 5 x 5 image.
TEST(SdfFm, SeedStepRoundsAsWritten)
{
    struct Case {
        const char *pcName;
        float p0, e, w, s, n;
        float gx, gy; // upwind differences for the sign of p0
    } cases[] = {
        // p0 >= 0: gx from -(e - p0) (w is above p0), gy from p0 - n (over -(s - p0) = 0.25)
        {"positive", 0.46f, -0.65f, 0.81f, 0.21f, -0.12f, -(-0.65f - 0.46f), 0.46f - -0.12f},
        // p0 < 0: gx from e - p0 (p0 - w is positive), gy from -(p0 - n) (s is below p0)
        {"negative", -0.86f, 0.2f, -1.01f, -1.0f, 1.02f, 0.2f - -0.86f, -(-0.86f - 1.02f)},
    };
    for (const Case &c : cases) {
        Image im(5, 5, [&](int x, int y) {
            if (x == 2 && y == 2) return c.p0;
            if (x == 3 && y == 2) return c.e;
            if (x == 1 && y == 2) return c.w;
            if (x == 2 && y == 3) return c.s;
            if (x == 2 && y == 1) return c.n;
            return 1.0f;
        });
        ASSERT_EQ(im.Run(1.0e6f, 0), 1) << c.pcName;
        const float G = static_cast<float>(std::sqrt(static_cast<double>(c.gx * c.gx + c.gy * c.gy)));
        const float s = static_cast<float>(c.p0 / std::sqrt(static_cast<double>(c.p0 * c.p0 + G * G)));
        EXPECT_EQ(im.at(2, 2), c.p0 - 0.6f * s * (G - 1.0f)) << c.pcName;
    }
}

// One negative point (4, 4) in an image of 1.0, with 0.1 to its north and 2.35 to its west: the
// seeds (4, 3) and (3, 4) take about 0.095 and 1.495, whose squared difference (1.96) is below 2.0,
// so (3, 3) between them takes the two-sided value, which a band too narrow for any other point
// keeps: a + b in float, the square in float, its root from 2.0 in double, halved, rounded once.
TEST(SdfFm, TwoSidedUpdateUpToASquaredDifferenceOfTwo)
{
    Image im(8, 8, [](int x, int y) {
        if (x == 4 && y == 4) return -1.0f;
        if (x == 4 && y == 3) return 0.1f;
        if (x == 3 && y == 4) return 2.35f;
        return 1.0f;
    });
    ASSERT_EQ(im.Run(0.01f, 0), 1);
    const float a = im.at(4, 3), b = im.at(3, 4), q = (a - b) * (a - b);
    ASSERT_GT(q, 1.0f);
    ASSERT_LT(q, 2.0f);
    EXPECT_EQ(im.at(3, 3), static_cast<float>((a + b + std::sqrt(2.0 - static_cast<double>(q))) * 0.5));
}

// Unit-slope contours between the two outermost lines on each side come back exactly: the seeds
// keep +-0.5 (G = 1) only when the ring beside them carries the sign of their own line, and the
// march gives the exact distance up to the far border. A 0 among positives is no seed, starts
// with the far value of a non-negative point and is marched to its positive distance.
TEST(SdfFm, UnitSlopeContoursAtEachBorderComeBackExactly)
{
    struct Case {
        const char *pcName;
        bool bAlongY; // distance along y (rows) instead of x (columns)
        float fSlope, c0;
    } cases[] = {
        {"first two columns", false, 1.0f, 0.5f}, {"last two columns", false, -1.0f, 7.5f},
        {"first two rows", true, 1.0f, 0.5f},     {"last two rows", true, -1.0f, 4.5f},
    };
    for (const Case &c : cases) {
        const int M = c.bAlongY ? 6 : 5, N = c.bAlongY ? 5 : 9;
        auto Distance = [&](int x, int y) { return c.fSlope * ((c.bAlongY ? y : x) - c.c0); };
        // a 0 at a positive point three lines from the contour
        const int xZero = c.bAlongY ? 2 : 4, yZero = c.bAlongY ? (c.fSlope > 0 ? 4 : 1) : 2;
        ASSERT_EQ(Distance(xZero, yZero), 3.5f) << c.pcName;
        Image im(M, N, [&](int x, int y) { return x == xZero && y == yZero ? 0.0f : Distance(x, y); });
        ASSERT_EQ(im.Run(1.0e6f, 1), 1) << c.pcName;
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++)
                EXPECT_EQ(im.at(x, y), Distance(x, y)) << c.pcName << " x " << x << " y " << y;
    }
}

// A lone 0 in a constant image: among negatives it is a seed together with its four neighbours
// (which keep -1, G = 1), and its diagonal neighbours get the two-sided (1 + 1 + sqrt(2)) / 2;
// among positives nothing is seeded and the image comes back unchanged.
TEST(SdfFm, LoneZeroIsASeedOnlyBesideNegatives)
{
    for (float fBackground : {-1.0f, 1.0f}) {
        Image im(5, 5, [&](int x, int y) { return x == 2 && y == 2 ? 0.0f : fBackground; });
        ASSERT_EQ(im.Run(1.0e6f, 0), 1);
        if (fBackground > 0) {
            EXPECT_EQ(im.sdf, im.phi);
            continue;
        }
        EXPECT_EQ(im.at(2, 2), 0.0f);
        EXPECT_EQ(im.at(1, 2), -1.0f);
        EXPECT_EQ(im.at(2, 3), -1.0f);
        for (int x : {1, 3})
            for (int y : {1, 3})
                EXPECT_EQ(im.at(x, y), -static_cast<float>((2.0f + std::sqrt(2.0)) * 0.5)) << x << " " << y;
    }
}

// Equal seeds leave the heap in the order of the seeding scan (X outer, Y inner). In this
// 5 x 2 image five seeds hold 0.7316718 (three positive, two negative); (0, 3) and (1, 3) are
// accepted before (0, 1), so (1, 2) already holds 1.7316718 when (0, 1) is accepted and (1, 1) is
// recomputed from both to 0.7316718 + 1, instead of keeping the 1.7251161 it took from (0, 1) and
// (1, 0) when (0, 0) was accepted.
TEST(SdfFm, EqualSeedsLeaveTheHeapInScanOrder)
{
    const float afColumns[2][5] = {{-1, 1, 1, 1, -1}, {3, 1, 1, 1, -1}};
    Image im(5, 2, [&](int x, int y) { return afColumns[x][y]; });
    ASSERT_EQ(im.Run(1.0e6f, 0), 1);
    for (int x : {0, 1})
        EXPECT_EQ(im.at(x, 3), im.at(0, 1)) << x;
    EXPECT_EQ(im.at(1, 2), im.at(0, 1) + 1.0f);
    EXPECT_EQ(im.at(1, 1), im.at(0, 1) + 1.0f);
}

// Sizes 1, 2 and 3 in each direction work: the ring gives every image point four neighbours.
TEST(SdfFm, TinyImagesAreMarched)
{
    const int sizes[][2] = {{1, 1}, {1, 4}, {4, 1}, {2, 2}, {3, 3}};
    for (const auto &size : sizes) {
        Image im(size[0], size[1], [](int x, int y) { return x + y - 0.5f; });
        ASSERT_EQ(im.Run(1.0e6f, 1), 1);
        for (int x = 0; x < im.N; x++)
            for (int y = 0; y < im.M; y++) {
                EXPECT_TRUE(std::isfinite(im.at(x, y)));
                EXPECT_EQ(im.at(x, y) >= 0, x + y - 0.5f >= 0);
            }
    }
}

// Each of the ten requests failing in turn: its line, result 0, output untouched, nothing leaked.
TEST(SdfFm, EachAllocationFailureReportsAndReleases)
{
    const char *names[] = {"pfDistSDFt", "pfNewSDFt", "sNarBand.pfPhiValue", "sNarBand.pix",
                           "sNarBand.piy", "sNarBand.piFlagNarrowBand", "piBurntPixels",
                           "sNarBandTemp.pfPhiValue", "sNarBandTemp.pix", "sNarBandTemp.piy"};
    for (long k = 1; k <= 10; k++) {
        Image im(6, 9, [](int x, int y) { return x - 4.3f + 0.2f * y; });
        CapturedText();
        FaultAllocReset();
        FaultAllocFailAt(k);
        EXPECT_EQ(im.Run(2.0f, 1), 0) << names[k - 1];
        EXPECT_EQ(CapturedText(), std::string("Memory allocation failure for ") + names[k - 1] + "\n");
        EXPECT_EQ(im.sdf, std::vector<float>(im.sdf.size(), 7.0f)) << names[k - 1];
        EXPECT_EQ(FaultAllocLive(), 0) << names[k - 1];
    }
    FaultAllocReset();
    Image im(6, 9, [](int x, int y) { return x - 4.3f + 0.2f * y; });
    EXPECT_EQ(im.Run(2.0f, 1), 1);
    EXPECT_EQ(FaultAllocRequests(), 10);
    EXPECT_EQ(FaultAllocLive(), 0);
}

// Output may be the input array.
TEST(SdfFm, InPlaceGivesTheSameResult)
{
    Image im(9, 11, [](int x, int y) { return std::hypot(x - 4.6f, y - 3.9f) - 2.7f; });
    ASSERT_EQ(im.Run(3.0f, 2), 1);
    int piDims[2] = {im.M, im.N};
    std::vector<float> inPlace = im.phi;
    ASSERT_EQ(SDF_FM(inPlace.data(), inPlace.data(), piDims, 3.0f, 2), 1);
    EXPECT_EQ(inPlace, im.sdf);
}

// Circle of radius 20 on 128 x 128 with the whole image marched, against the exact distance: the
// seeds start from one or more reinitialisation steps rather than from interpolation.
TEST(SdfFm, CircleMatchesExactDistance)
{
    const double cx = 63.7, cy = 64.2, r = 20.0;
    auto exact = [&](int x, int y) { return std::hypot(x - cx, y - cy) - r; };
    struct Case {
        int iSteps;
        double fNear, fAll; // measured 0.0519 / 0.7317 and 0.0572 / 0.7378 (at the centre)
    } cases[] = {{0, 0.053, 0.735}, {3, 0.058, 0.74}};
    for (const Case &c : cases) {
        Image im(128, 128, [&](int x, int y) { return static_cast<float>(exact(x, y)); });
        ASSERT_EQ(im.Run(1.0e6f, c.iSteps), 1);
        double fMaxAll = 0, fMaxNear = 0;
        for (int x = 0; x < 128; x++)
            for (int y = 0; y < 128; y++) {
                const double e = std::fabs(im.at(x, y) - exact(x, y));
                fMaxAll = std::fmax(fMaxAll, e);
                if (std::fabs(exact(x, y)) < 3.0)
                    fMaxNear = std::fmax(fMaxNear, e);
                ASSERT_EQ(im.at(x, y) >= 0, exact(x, y) >= 0);
            }
        EXPECT_LT(fMaxNear, c.fNear) << "within 3 of the contour, steps " << c.iSteps;
        EXPECT_LT(fMaxAll, c.fAll) << "whole image, steps " << c.iSteps;
    }
}

// Finite images with values whose squares (beyond about 1e19) or differences (beyond about 1.7e38)
// overflow a float, and denormals, next to sign changes, on every band and number of steps: every
// result is finite and keeps the strict sign of its input. Random 3..16-point images with such
// values sprinkled in, plus the cases that gave NaN or 0 before.
TEST(SdfFm, HugeAndDenormalValuesGiveFiniteCorrectlySignedResults)
{
    const float specials[] = {2.0e19f, 1.0e20f, 1.0e30f, 1.8e38f, FLT_MAX, FLT_TRUE_MIN,
                              4 * FLT_TRUE_MIN, 1.0e-40f, FLT_MIN, 1.0f};
    uint32_t s = 7;
    auto Next = [&s]() { return (s = s * 1103515245u + 12345u) >> 8; };
    for (int iRun = 0; iRun < 600; iRun++) {
        const int M = 3 + Next() % 14, N = 3 + Next() % 14;
        Image im(M, N, [&](int, int) {
            const float v = Next() % 3 == 0 ? specials[Next() % 10] : (Next() % 1000) / 500.0f;
            return Next() % 2 ? v : -v;
        });
        const float fBand = iRun % 3 == 0 ? INFINITY : (iRun % 3 == 1 ? 2.0f : 1.0e6f);
        const int iSteps = iRun % 4;
        ASSERT_EQ(im.Run(fBand, iSteps), 1);
        for (size_t k = 0; k < im.phi.size(); k++) {
            ASSERT_TRUE(std::isfinite(im.sdf[k])) << "run " << iRun << " point " << k;
            if (im.phi[k] > 0) {
                ASSERT_GT(im.sdf[k], 0.0f) << "run " << iRun << " point " << k;
            } else if (im.phi[k] < 0) {
                ASSERT_LT(im.sdf[k], 0.0f) << "run " << iRun << " point " << k;
            }
        }
    }
    // one value of 1e20 beside a contour: the seed takes the step in double and lies between
    // 0.4 and 1 times its value (G >= p0 at a seed); the contour's other seeds are as without it
    for (float fHuge : {1.0e20f, -1.0e20f, FLT_MAX, -FLT_MAX}) {
        auto Phi = [&](int x, int y) { return x == 3 && y == 2 ? fHuge : 2.0f * (x - 3.5f) * (fHuge > 0 ? -1 : 1); };
        Image im(5, 8, Phi);
        Image plain(5, 8, [&](int x, int y) { return x == 3 && y == 2 ? 0.0f : Phi(x, y); });
        ASSERT_EQ(im.Run(INFINITY, 0), 1);
        ASSERT_EQ(plain.Run(2.0f, 0), 1);
        const double r = im.at(3, 2) / static_cast<double>(fHuge);
        EXPECT_TRUE(r >= 0.4 && r <= 1.0) << fHuge << " gave " << im.at(3, 2);
        EXPECT_EQ(im.at(4, 0), plain.at(4, 0));
        EXPECT_EQ(im.at(4, 4), plain.at(4, 4));
    }
    // the smallest positive float beside a value of -1.75: the step rounds it to 0 in float, and it
    // keeps the smallest float of its sign instead; likewise for the negative one
    for (float fTiny : {FLT_TRUE_MIN, -FLT_TRUE_MIN}) {
        Image im(3, 3, [&](int x, int y) { return x == 2 && y == 1 ? -1.75f * (fTiny > 0 ? 1 : -1) : fTiny; });
        ASSERT_EQ(im.Run(2.0f, 0), 1);
        EXPECT_EQ(im.at(1, 1), fTiny);
    }
}
