#include "distance/sdf_fm.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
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
