#include "kernel/sdf.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// A FloatGrid over a host-order block owned by the test (not from the allocator under test).
struct TestGrid {
    int M, N;
    std::vector<float> host;
    std::vector<float *> lines;
    TestGrid(int iRows, int iCols, const std::function<float(int, int)> &phi)
        : M(iRows), N(iCols), host(static_cast<size_t>(iRows) * iCols), lines(iCols)
    {
        for (int x = 0; x < N; x++) {
            lines[x] = host.data() + static_cast<size_t>(x) * M;
            for (int y = 0; y < M; y++)
                lines[x][y] = phi(x, y);
        }
    }
    float at(int x, int y) const { return host[static_cast<size_t>(x) * M + y]; }
    int Run(float fBand)
    {
        int piDims[2] = {M, N};
        return iFM2D_SDF(lines.data(), piDims, fBand);
    }
};

// Index whose value border index i ends with after the ring copy (first line from the second,
// last from the one before it, which with two lines is the copied first).
int BorderSource(int i, int n)
{
    if (i == 0 || (i == n - 1 && n == 2))
        return 1;
    return i == n - 1 ? n - 2 : i;
}

// Two-sided update as it reads in C: a + b in float, the root of 2.0 - (a - b)^2 (the square in
// float) added in double, halved and rounded once.
float TwoSided(float a, float b)
{
    const float d = a - b;
    return static_cast<float>((a + b + std::sqrt(2.0 - static_cast<double>(d * d))) * 0.5);
}

} // namespace

// Sub-pixel seeds next to the contour: one crossing, two on one axis, one on each axis, three,
// four, and a value on the contour.
TEST(Sdf, SubPixelSeedValues)
{
    struct Case {
        const char *pcName;
        float p0, e, w, s, n; // the centre (2, 2) of a 5 x 5 grid of 1.0 elsewhere
        float fExpected;
    } cases[] = {
        {"one crossing east", 0.25f, -0.75f, 1.0f, 1.0f, 1.0f, 0.25f},
        {"negative strip along y", -1.2f, 1.8f, 0.8f, -1.2f, -1.2f, -0.4f},
        {"one crossing on each axis", 1.0f, -1.0f, 3.0f, -1.0f, 3.0f, static_cast<float>(std::sqrt(0.125))},
        // three crossings: the nearer of the x pair (0.25) with the one on y (0.5)
        {"three crossings", 1.0f, -1.0f, -3.0f, -1.0f, 3.0f, static_cast<float>(0.125 / std::sqrt(0.3125))},
        // four crossings: the nearer of each pair, 0.25 and 0.25
        {"four crossings", 1.0f, -1.0f, -3.0f, -1.0f, -3.0f, static_cast<float>(0.0625 / std::sqrt(0.125))},
        {"on the contour", 0.0009f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f},
        {"on the contour, negative", -0.0009f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f},
    };
    CapturedText();
    for (const Case &c : cases) {
        TestGrid g(5, 5, [&](int x, int y) {
            if (x == 2 && y == 2) return c.p0;
            if (x == 3 && y == 2) return c.e;
            if (x == 1 && y == 2) return c.w;
            if (x == 2 && y == 3) return c.s;
            if (x == 2 && y == 1) return c.n;
            // the strip continues along y so that its column has no crossing on the y axis
            if (c.p0 == -1.2f && y != 2) return x == 2 ? -1.2f : (x == 3 ? 1.8f : 0.8f);
            return 1.0f;
        });
        ASSERT_EQ(g.Run(2.0f), 1) << c.pcName;
        EXPECT_FLOAT_EQ(g.at(2, 2), c.fExpected) << c.pcName;
    }
    EXPECT_EQ(CapturedText(), "");
}

// More sub-pixel seeds, bit for bit, at the centre (2, 2) of a 5 x 5 grid that holds the sign of
// the centre elsewhere:
// - a neighbour exactly on the contour (value 0) is a crossing at distance 1 (f = 1), also when
//   no neighbour has the other sign; the north neighbour is a seed at 0.25 (its own crossing
//   towards row 0), so a march would give the centre another value;
// - 2^-8 is above the zero tolerance;
// - a difference of exactly 0.001f is above the difference tolerance 0.001 (compared in double):
//   the east edge holds a crossing at distance 1, which joins the one at b towards the south.
TEST(Sdf, SeedsAtZeroNeighboursAndAtTheTolerances)
{
    const float b = 0.001f / (0.001f + 1.0f);
    struct Case {
        const char *pcName;
        float p0, e, w, s, n;
        float fBeyondNorth; // value at (2, 0)
        float fExpected;
    } cases[] = {
        {"negative, zero to the east", -0.5f, 0.0f, -1.0f, -1.0f, -0.25f, 0.75f, -1.0f},
        {"positive, zero to the east", 0.5f, 0.0f, 1.0f, 1.0f, 0.25f, -0.75f, 1.0f},
        {"just above the zero tolerance", 0.00390625f, -0.01171875f, 1.0f, 1.0f, 1.0f, 1.0f, 0.25f},
        {"difference of 0.001f", 0.001f, 0.0f, 1.0f, -1.0f, 1.0f, 1.0f,
         static_cast<float>(b / std::sqrt(static_cast<double>(1.0f + b * b)))},
    };
    for (const Case &c : cases) {
        const float fBackground = c.p0 > 0 ? 1.0f : -1.0f;
        TestGrid g(5, 5, [&](int x, int y) {
            if (x == 2 && y == 2) return c.p0;
            if (x == 3 && y == 2) return c.e;
            if (x == 1 && y == 2) return c.w;
            if (x == 2 && y == 3) return c.s;
            if (x == 2 && y == 1) return c.n;
            if (x == 2 && y == 0) return c.fBeyondNorth;
            return fBackground;
        });
        ASSERT_EQ(g.Run(2.0f), 1) << c.pcName;
        EXPECT_EQ(g.at(2, 2), c.fExpected) << c.pcName;
    }
}

// Signs alternating along a line and across it (a checkerboard): each point's four neighbours
// all have the other sign, so every point of it is a seed with four crossings half way,
// 0.5 * 0.5 / sqrt(0.5) of its sign, however the checkerboard lies against runs of points that
// the seeding may test together: patches of three lines starting at every row offset in a grid of
// either sign, and a whole grid; narrow and wide bands.
TEST(Sdf, CheckerboardPointsAreSeedsWhereverTheyLie)
{
    const float fSeed = static_cast<float>(0.25f / std::sqrt(static_cast<double>(0.5f)));
    const int iLength = 19; // rows of a patch: a run of eight fits inside at any offset
    for (float fBand : {0.01f, 1.0e6f})
        for (float fBackground : {2.0f, -2.0f})
            for (int iFirst = 0; iFirst <= 9; iFirst++) {
                const int M = iFirst + iLength + 2, N = 9, x0 = 4;
                auto bInPatch = [&](int x, int y) {
                    return x >= x0 - 1 && x <= x0 + 1 && y >= iFirst && y < iFirst + iLength;
                };
                TestGrid g(M, N, [&](int x, int y) {
                    return bInPatch(x, y) ? ((x + y) % 2 ? 2.0f : -2.0f) : fBackground;
                });
                ASSERT_EQ(g.Run(fBand), 1);
                for (int y = std::max(iFirst + 1, 1); y < iFirst + iLength - 1; y++)
                    EXPECT_EQ(g.at(x0, y), (x0 + y) % 2 ? fSeed : -fSeed)
                        << "band " << fBand << " background " << fBackground << " patch from row "
                        << iFirst << ", row " << y;
            }
    for (int M : {20, 27}) {
        TestGrid g(M, 14, [](int x, int y) { return (x + y) % 2 ? 2.0f : -2.0f; });
        ASSERT_EQ(g.Run(1.0e6f), 1);
        for (int x = 1; x < 13; x++)
            for (int y = 1; y < M - 1; y++)
                EXPECT_EQ(g.at(x, y), (x + y) % 2 ? fSeed : -fSeed) << x << " " << y;
    }
}

// phi = 2 (x - 10.5) on 5 rows x 22 columns with band 2.0: +-0.5, +-1.5, +-2.5 (computed, not
// marched further), input values beyond, border copied from the inner ring.
// Band 1.5 gives what band 2 gives: a point exactly on the band width (|D| = 1.5) still enters the
// band, so its neighbours at 2.5 are marched from it.
TEST(Sdf, StraightContourWithBandTwo)
{
    for (float fBand : {2.0f, 1.5f}) {
        TestGrid g(5, 22, [](int x, int) { return 2.0f * (x - 10.5f); });
        ASSERT_EQ(g.Run(fBand), 1);
        for (int x = 1; x <= 20; x++) {
            float fExpected = 2.0f * (x - 10.5f);
            if (x >= 8 && x <= 13)
                fExpected = x <= 10 ? -(10.5f - x) : x - 10.5f;
            for (int y = 0; y < 5; y++)
                EXPECT_EQ(g.at(x, y), fExpected) << "band " << fBand << " x " << x << " y " << y;
        }
        for (int y = 0; y < 5; y++) {
            EXPECT_EQ(g.at(0, y), g.at(1, y));
            EXPECT_EQ(g.at(21, y), g.at(20, y));
        }
    }
}

// Without a sign change nothing is seeded: interior values stay, the border copies the inner ring.
// Sizes 2 x 2 (no interior), 3 x 3 (one point), and a non-square 4 x 6.
TEST(Sdf, NoSignChangeKeepsValuesAndCopiesBorder)
{
    const int sizes[][2] = {{2, 2}, {3, 3}, {4, 6}, {6, 4}, {2, 5}};
    for (const auto &size : sizes) {
        auto phi = [](int x, int y) { return 1.0f + 0.37f * x + 0.05f * y * y; };
        TestGrid in(size[0], size[1], phi), g(size[0], size[1], phi);
        ASSERT_EQ(g.Run(2.0f), 1);
        for (int x = 0; x < g.N; x++)
            for (int y = 0; y < g.M; y++)
                EXPECT_EQ(g.at(x, y), in.at(BorderSource(x, g.N), BorderSource(y, g.M))) << size[0] << "x" << size[1];
    }
}

// A 3 x 3 grid has one interior point; every value ends as that point's value.
TEST(Sdf, ThreeByThreeTakesTheCentreEverywhere)
{
    TestGrid g(3, 3, [](int x, int y) { return (x == 2 && y == 1) ? -0.5f : 0.5f; });
    ASSERT_EQ(g.Run(2.0f), 1);
    for (int x = 0; x < 3; x++)
        for (int y = 0; y < 3; y++)
            EXPECT_EQ(g.at(x, y), 0.5f); // crossing half way towards x+1
}

// The first point recomputed when a seed is accepted, with its four axis neighbours still far,
// gets 1024 + sqrt(2)/2; a band too narrow for anything else to be admitted keeps it.
TEST(Sdf, FarNeighboursGiveFarPlusHalfDiagonal)
{
    TestGrid g(7, 8, [](int x, int y) {
        if (x == 3 && y == 3) return 0.2f;  // seed at distance 0.1, accepted first
        if (x == 4 && y == 3) return -1.8f;
        return 1.0f;
    });
    ASSERT_EQ(g.Run(0.05f), 1);
    EXPECT_EQ(g.at(2, 2), static_cast<float>((2048.0f + std::sqrt(2.0)) * 0.5));
    EXPECT_FLOAT_EQ(g.at(3, 3), 0.1f);
    EXPECT_FLOAT_EQ(g.at(2, 3), 1.1f); // computed outside the band, kept
    EXPECT_EQ(g.at(1, 1), 1.0f);       // never reached: input value
}

// One negative point (4, 4) in a grid of 1.0, with p to its north and q to its west. It has four
// crossings and takes a * b / sqrt(a^2 + b^2) with a = 1 / (1 + q) and b = 1 / (1 + p), divided
// in double. (3, 3) lies between the seeds (4, 3) and (3, 4) and, with a band too narrow for any
// other point, keeps the two-sided value from them. These p and q tell the promotions apart: a
// float root changes the update for both and the corner for (1.5, 1.55); a + b summed in double
// changes the update for (1.5, 1.55), the square taken in double that for (1.05, 2.25).
TEST(Sdf, CornerAndTwoSidedValuesRoundOnceFromDouble)
{
    const float pairs[][2] = {{1.5f, 1.55f}, {1.05f, 2.25f}};
    for (const auto &pair : pairs) {
        const float p = pair[0], q = pair[1];
        TestGrid g(8, 8, [&](int x, int y) {
            if (x == 4 && y == 4) return -1.0f;
            if (x == 4 && y == 3) return p;
            if (x == 3 && y == 4) return q;
            return 1.0f;
        });
        ASSERT_EQ(g.Run(0.01f), 1);
        const float a = -1.0f / (-1.0f - q), b = -1.0f / (-1.0f - p); // both below 0.5
        const float fSign = -1.0f;
        EXPECT_EQ(g.at(4, 4),
                  static_cast<float>(fSign * a * b / std::sqrt(static_cast<double>(a * a + b * b))))
            << p << " " << q;
        EXPECT_EQ(g.at(4, 3), p / (p + 1.0f));
        EXPECT_EQ(g.at(3, 4), q / (q + 1.0f));
        EXPECT_EQ(g.at(3, 3), TwoSided(g.at(4, 3), g.at(3, 4))) << p << " " << q;
    }
}

// Seeds (4, 3) at 0.1 and (4, 4) at 0.2 beside two negative points; band too narrow for anything
// else. When (4, 4) is accepted, (3, 3) is recomputed from 0.1 and the tentative (3, 4) at
// 1.1954: 1.0954 apart, more than 1, so it takes the one-sided 0.1 + 1; (3, 4) then takes the
// two-sided value from 0.2 and 1.1.
TEST(Sdf, UpwindValuesMoreThanOneApartGiveTheOneSidedValue)
{
    TestGrid g(7, 7, [](int x, int y) {
        if (x == 4 && (y == 3 || y == 4)) return y == 3 ? 0.1f : 0.2f;
        if (x == 5 && (y == 3 || y == 4)) return y == 3 ? -0.9f : -0.8f;
        return 1.0f;
    });
    ASSERT_EQ(g.Run(0.01f), 1);
    EXPECT_FLOAT_EQ(g.at(4, 3), 0.1f);
    EXPECT_FLOAT_EQ(g.at(4, 4), 0.2f);
    EXPECT_EQ(g.at(3, 3), g.at(4, 3) + 1.0f);
    EXPECT_EQ(g.at(3, 4), TwoSided(g.at(4, 4), g.at(3, 3)));
}

// A straight contour of slope 2 one line inside each border in turn: the march runs across the
// whole interior to the inner ring on the far side (distances +-0.5, +-1.5, ...), and the border
// copies the inner ring.
TEST(Sdf, MarchReachesTheInnerRingOnEverySide)
{
    struct Case {
        const char *pcName;
        bool bAlongY; // the contour crosses the y axis (rows) instead of the x axis
        float c0;     // the contour lies at this column (or row)
    } cases[] = {
        {"near the last column", false, 4.5f}, {"near the first column", false, 1.5f},
        {"near the last row", true, 4.5f},     {"near the first row", true, 1.5f},
    };
    for (const Case &c : cases) {
        const int M = c.bAlongY ? 7 : 5, N = c.bAlongY ? 5 : 7;
        TestGrid g(M, N, [&](int x, int y) { return 2.0f * ((c.bAlongY ? y : x) - c.c0); });
        ASSERT_EQ(g.Run(1.0e6f), 1) << c.pcName;
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++) {
                const int i = c.bAlongY ? y : x, n = c.bAlongY ? M : N;
                const float fExpected = (i < 1 ? 1 : i > n - 2 ? n - 2 : i) - c.c0;
                EXPECT_EQ(g.at(x, y), fExpected) << c.pcName << " x " << x << " y " << y;
            }
    }
}

// Circle of radius 20 on 128 x 128, band over the whole grid, against the exact distance.
TEST(Sdf, CircleMatchesExactDistanceWithinFirstOrderError)
{
    const double cx = 63.7, cy = 64.2, r = 20.0;
    auto exact = [&](int x, int y) { return std::hypot(x - cx, y - cy) - r; };
    TestGrid g(128, 128, [&](int x, int y) { return static_cast<float>(exact(x, y)); });
    ASSERT_EQ(g.Run(1.0e6f), 1);
    double fMaxInterior = 0, fMaxNear = 0;
    for (int x = 1; x < 127; x++)
        for (int y = 1; y < 127; y++) {
            double e = std::fabs(g.at(x, y) - exact(x, y));
            fMaxInterior = std::fmax(fMaxInterior, e);
            if (std::fabs(exact(x, y)) < 3.0)
                fMaxNear = std::fmax(fMaxNear, e);
            ASSERT_EQ(g.at(x, y) >= 0, exact(x, y) >= 0) << x << " " << y;
        }
    EXPECT_LT(fMaxNear, 0.22); // measured 0.2141, as first-order skfmm.distance
    EXPECT_LT(fMaxInterior, 0.71); // measured 0.7072 at the centre, as first-order skfmm.distance
}

TEST(Sdf, TooSmallGridIsRefusedUnchanged)
{
    const int sizes[][2] = {{1, 5}, {5, 1}, {1, 1}};
    for (const auto &size : sizes) {
        TestGrid g(size[0], size[1], [](int x, int y) { return x - 1.5f + 0.1f * y; });
        const std::vector<float> before = g.host;
        FaultAllocReset();
        EXPECT_EQ(g.Run(2.0f), 0);
        EXPECT_EQ(CapturedText(), "iFM2D_SDF: the grid must have at least 2 rows and 2 columns\n");
        EXPECT_EQ(g.host, before);
        EXPECT_EQ(FaultAllocRequests(), 0);
    }
}

// Each of the seven requests failing in turn: its line, result 0, grid unchanged, nothing leaked.
TEST(Sdf, EachAllocationFailureReportsAndReleases)
{
    const char *names[] = {"pfDistSDF", "pfNewSDF", "sNarBand.pfPhiValue", "sNarBand.pix",
                           "sNarBand.piy", "sNarBand.piFlagNarrowBand", "piBurntPixels"};
    for (long k = 1; k <= 7; k++) {
        TestGrid g(6, 9, [](int x, int y) { return x - 4.3f + 0.2f * y; });
        const std::vector<float> before = g.host;
        CapturedText();
        FaultAllocReset();
        FaultAllocFailAt(k);
        EXPECT_EQ(g.Run(2.0f), 0) << k;
        EXPECT_EQ(CapturedText(), std::string("Memory allocation failure for ") + names[k - 1] + "\n");
        EXPECT_EQ(g.host, before) << names[k - 1];
        EXPECT_EQ(FaultAllocLive(), 0) << names[k - 1];
    }
    FaultAllocReset();
    TestGrid g(6, 9, [](int x, int y) { return x - 4.3f + 0.2f * y; });
    EXPECT_EQ(g.Run(2.0f), 1);
    EXPECT_EQ(FaultAllocRequests(), 7);
    EXPECT_EQ(FaultAllocLive(), 0);
}

// Values whose differences overflow a float (opposite signs beyond about 1.7e38), and points of
// |phi| >= 0.001 next to such values, whose crossings are so near that their squares underflow:
// the results are finite and keep the strict sign of the input (0 only within 0.001 of zero).
TEST(Sdf, HugeValuesGiveFiniteCorrectlySignedResults)
{
    // FLT_MAX beside -FLT_MAX: the crossing lies half-way, not at the point
    TestGrid half(3, 3, [](int x, int) { return x == 2 ? -FLT_MAX : FLT_MAX; });
    ASSERT_EQ(half.Run(2.0f), 1);
    EXPECT_EQ(half.at(1, 1), 0.5f);
    // 0.001 beside -1e38 on both axes: a corner distance of about 1e-41 / sqrt(2), not 0 / 0
    TestGrid corner(3, 3, [](int x, int y) { return x == 2 || y == 2 ? -1.0e38f : 0.001f; });
    ASSERT_EQ(corner.Run(2.0f), 1);
    EXPECT_GT(corner.at(1, 1), 0.0f);
    EXPECT_LT(corner.at(1, 1), 1.0e-40f);

    const float specials[] = {1.0e20f, 1.0e38f, 1.8e38f, FLT_MAX, 0.001f, 0.0015f, 1.0f};
    uint32_t s = 11;
    auto Next = [&s]() { return (s = s * 1103515245u + 12345u) >> 8; };
    for (int iRun = 0; iRun < 600; iRun++) {
        const int M = 3 + Next() % 14, N = 3 + Next() % 14;
        TestGrid g(M, N, [&](int, int) {
            const float v = Next() % 3 == 0 ? specials[Next() % 7] : (Next() % 1000) / 500.0f;
            return Next() % 2 ? v : -v;
        });
        const std::vector<float> phi = g.host;
        ASSERT_EQ(g.Run(iRun % 2 ? 2.0f : 3.0f * M), 1);
        for (int x = 1; x <= N - 2; x++)
            for (int y = 1; y <= M - 2; y++) {
                const float p = phi[static_cast<size_t>(x) * M + y], d = g.at(x, y);
                ASSERT_TRUE(std::isfinite(d)) << "run " << iRun << " x " << x << " y " << y;
                if (p >= 0.001f) {
                    ASSERT_GT(d, 0.0f) << "run " << iRun << " x " << x << " y " << y;
                } else if (p <= -0.001f) {
                    ASSERT_LT(d, 0.0f) << "run " << iRun << " x " << x << " y " << y;
                } else {
                    ASSERT_EQ(d, 0.0f) << "run " << iRun << " x " << x << " y " << y;
                }
            }
    }
}
