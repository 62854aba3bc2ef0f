// The shared-pass cubic warp gives every grid exactly what bspline_images gives it alone.
#include "bspline/bspline_images.h"
#include "bspline/bspline_group.h"
#include "bspline/bspline_prefilter.h"
#include "parallel/parallel_for.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

std::vector<float> Pattern(int M, int N, int iSeed)
{
    std::vector<float> v(static_cast<size_t>(M) * N);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = std::sin(0.7f * i + iSeed) * (3.0f + iSeed) + 0.01f * i;
    return v;
}

// A signed distance-like M x N grid (x outer): fLevel less an elliptic distance from the centre,
// with a ripple, so that its zero level is a closed curve about the centre.
std::vector<float> LevelGrid(int M, int N, float fLevel)
{
    std::vector<float> v(static_cast<size_t>(M) * N);
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++)
            v[static_cast<size_t>(x) * M + y] =
                fLevel - std::hypot(0.8f * (x - N / 2.0f), 1.1f * (y - M / 2.0f)) +
                0.3f * std::sin(0.9f * x + 0.4f * y);
    return v;
}

// A case of the warp near its level: grid size, shearing, transform, band and fill value.
struct NearCase {
    int M, N, iShearing;
    float afT[7];
    double dBand;
    float fFill;
};

} // namespace

// Every count of grids (one chunk, a full chunk, two chunks), through the interleaved copy in a
// scratch that starts as NaN and, without a scratch, side by side from the grids' own arrays:
// bit for bit what bspline_images gives each grid alone.
TEST(WarpGroupCubic, EveryGridEqualsItsOwnWarp)
{
    struct Case {
        int M, N, iShearing;
        float afT[7];
        bool bMask;
    } asCases[] = {
        {9, 13, 0, {6.0f, 4.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, false},
        {9, 13, 0, {5.3f, 4.1f, 1.17f, 0.31f, 1.4f, -0.6f, 0.0f}, true},
        {17, 11, 1, {5.0f, 8.0f, 0.83f, -0.2f, -1.1f, 2.3f, 0.27f}, false},
        {17, 11, 1, {5.0f, 8.0f, 2.0f, 1.2f, 0.0f, 0.0f, -0.4f}, true},
        {12, 12, 2, {5.5f, 5.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, false}, // unknown switch: fill
        {1, 5, 0, {2.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, false},
        {2, 3, 0, {1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, false},
        {3, 3, 0, {1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, true},
        {8, 9, 0, {4.0f, 4.0f, 1.0f, 0.0f, 1e30f, 0.0f, 0.0f}, false}, // far outside
    };
    constexpr int kiMost = 11;
    for (const Case &c : asCases)
        for (int iGrids : {1, 3, 8, kiMost})
            for (bool bNoCopy : {false, true}) {
                SCOPED_TRACE(::testing::Message() << c.M << "x" << c.N << " shearing "
                                                  << c.iShearing << ", " << iGrids << " grids"
                                                  << (bNoCopy ? ", no interleaved copy" : ""));
                const int piDims[2] = {c.M, c.N};
                FloatGrid ppfMask = nullptr;
                ASSERT_EQ(1, iMemoryAllocation2D(&ppfMask, c.N, c.M));
                for (int x = 0; x < c.N; x++)
                    for (int y = 0; y < c.M; y++)
                        ppfMask[x][y] = (x * 7 + y * 3) % 4 == 0 ? 0.00005f
                                        : (x + y) % 5 == 0          ? 0.0001f // not above it
                                                                    : 0.6f;
                FloatGrid appfGroup[kiMost] = {};
                std::vector<std::vector<float>> aafCoef(iGrids), aafExpected(iGrids);
                float afFill[kiMost];
                const float *apfCoef[kiMost];
                for (int g = 0; g < iGrids; g++) {
                    afFill[g] = g % 3 == 1 ? 0.0f : 2.5f - 3.0f * g;
                    const std::vector<float> afIn = Pattern(c.M, c.N, g);
                    FloatGrid ppfAlone = nullptr;
                    ASSERT_EQ(1, iMemoryAllocation2D(&ppfAlone, c.N, c.M));
                    GridFromHost(ppfAlone, afIn.data(), c.M, c.N);
                    ASSERT_EQ(1, bspline_images(ppfAlone, c.bMask ? ppfMask : nullptr, piDims, 3,
                                                c.afT, c.iShearing, afFill[g], 1));
                    aafExpected[g].resize(afIn.size());
                    GridToHost(aafExpected[g].data(), ppfAlone, c.M, c.N);
                    MemoryFree2D(&ppfAlone, c.N);

                    aafCoef[g] = afIn;
                    ASSERT_EQ(1, bspline_coefficients(aafCoef[g].data(), c.N, c.M, 3));
                    apfCoef[g] = aafCoef[g].data();
                    ASSERT_EQ(1, iMemoryAllocation2D(&appfGroup[g], c.N, c.M));
                    GridFromHost(appfGroup[g], afIn.data(), c.M, c.N);
                }
                std::vector<float> afScratch(bNoCopy ? 0 : WarpGroupScratchFloats(c.M, c.N),
                                             std::nanf(""));
                WarpGroupCubic(appfGroup, apfCoef, afFill, iGrids, c.bMask ? ppfMask : nullptr,
                               c.N, c.M, c.afT, c.iShearing,
                               bNoCopy ? nullptr : afScratch.data());
                for (int g = 0; g < iGrids; g++) {
                    std::vector<float> afOut(aafExpected[g].size());
                    GridToHost(afOut.data(), appfGroup[g], c.M, c.N);
                    EXPECT_EQ(0, std::memcmp(aafExpected[g].data(), afOut.data(),
                                             afOut.size() * sizeof(float)))
                        << g;
                    MemoryFree2D(&appfGroup[g], c.N);
                }
                MemoryFree2D(&ppfMask, c.N);
            }
}

// The pass at listed points: every listed point (the border ring, runs down a column, lone points,
// masked ones) gets bit for bit what the pass over every point gives it; every other point keeps
// what it held. Up to two chunks of grids, with and without a mask, and a pose whose support
// leaves the grid for part of the points.
TEST(WarpGroupCubicAt, ListedPointsEqualTheWholePassOthersKeepTheirValues)
{
    struct Case {
        int M, N, iShearing;
        float afT[7];
        bool bMask;
    } asCases[] = {
        {9, 13, 0, {5.3f, 4.1f, 1.17f, 0.31f, 1.4f, -0.6f, 0.0f}, false},
        {9, 13, 0, {5.3f, 4.1f, 1.17f, 0.31f, 1.4f, -0.6f, 0.0f}, true},
        {17, 11, 1, {5.0f, 8.0f, 0.83f, -0.2f, -1.1f, 2.3f, 0.27f}, false},
        {17, 11, 1, {5.0f, 8.0f, 2.0f, 1.2f, 0.0f, 0.0f, -0.4f}, true},
        {12, 12, 2, {5.5f, 5.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, false}, // unknown switch: fill
        {3, 3, 0, {1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, true},
    };
    constexpr int kiMost = 11;
    for (const Case &c : asCases)
        for (int iGrids : {1, 3, 8, kiMost}) {
            SCOPED_TRACE(::testing::Message() << c.M << "x" << c.N << " shearing " << c.iShearing
                                              << ", " << iGrids << " grids");
            FloatGrid ppfMask = nullptr;
            ASSERT_EQ(1, iMemoryAllocation2D(&ppfMask, c.N, c.M));
            std::vector<int> aiPoints;
            std::vector<bool> abListed(static_cast<size_t>(c.M) * c.N, false);
            for (int x = 0; x < c.N; x++)
                for (int y = 0; y < c.M; y++) {
                    ppfMask[x][y] = (x * 7 + y * 3) % 4 == 0 ? 0.00005f
                                    : (x + y) % 5 == 0          ? 0.0001f
                                                                : 0.6f;
                    const bool bBorder = x == 0 || y == 0 || x == c.N - 1 || y == c.M - 1;
                    if (bBorder || (x * 5 + y) % 3 == 0 || (x == 4 && y < 6)) {
                        aiPoints.push_back(x * c.M + y);
                        abListed[static_cast<size_t>(x) * c.M + y] = true;
                    }
                }
            FloatGrid appfWhole[kiMost] = {}, appfAt[kiMost] = {};
            std::vector<std::vector<float>> aafCoef(iGrids), aafIn(iGrids);
            float afFill[kiMost];
            const float *apfCoef[kiMost];
            for (int g = 0; g < iGrids; g++) {
                afFill[g] = g % 3 == 1 ? 0.0f : 2.5f - 3.0f * g;
                aafIn[g] = Pattern(c.M, c.N, g);
                aafCoef[g] = aafIn[g];
                ASSERT_EQ(1, bspline_coefficients(aafCoef[g].data(), c.N, c.M, 3));
                apfCoef[g] = aafCoef[g].data();
                ASSERT_EQ(1, iMemoryAllocation2D(&appfWhole[g], c.N, c.M));
                ASSERT_EQ(1, iMemoryAllocation2D(&appfAt[g], c.N, c.M));
                GridFromHost(appfAt[g], aafIn[g].data(), c.M, c.N);
            }
            FloatGrid ppfUse = c.bMask ? ppfMask : nullptr;
            WarpGroupCubic(appfWhole, apfCoef, afFill, iGrids, ppfUse, c.N, c.M, c.afT,
                           c.iShearing, nullptr);
            const BsplinePoints sPoints = {aiPoints.data(), static_cast<int>(aiPoints.size())};
            WarpGroupCubicAt(appfAt, apfCoef, afFill, iGrids, ppfUse, sPoints, c.N, c.M, c.afT,
                             c.iShearing);
            for (int g = 0; g < iGrids; g++) {
                for (int x = 0; x < c.N; x++)
                    for (int y = 0; y < c.M; y++) {
                        const size_t i = static_cast<size_t>(x) * c.M + y;
                        const float fWant = abListed[i] ? appfWhole[g][x][y] : aafIn[g][i];
                        ASSERT_EQ(0, std::memcmp(&fWant, &appfAt[g][x][y], sizeof(float)))
                            << "grid " << g << " at (" << x << ", " << y << ")";
                    }
                MemoryFree2D(&appfWhole[g], c.N);
                MemoryFree2D(&appfAt[g], c.N);
            }
            MemoryFree2D(&ppfMask, c.N);
        }
}

// The warp near the zero level, on a signed distance-like grid under several poses and bands:
// a point holds NaN only where the pass over every point gives a value beyond the band (and it is
// neither listed nor next to a listed or band point); every other point holds that value bit for
// bit; the band's list holds exactly the points whose value is within the band, in order.
TEST(WarpCubicNearLevel, ExactNearTheLevelAndAtTheListedPoints)
{
    const NearCase asCases[] = {
        {30, 41, 0, {20.0f, 15.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 3.0, 12.0f},
        {30, 41, 0, {19.3f, 14.1f, 1.17f, 0.31f, 1.4f, -0.6f, 0.0f}, 3.15, 12.0f},
        {37, 29, 1, {14.0f, 18.0f, 0.83f, -0.2f, -3.1f, 2.3f, 0.27f}, 2.25, -9.0f},
        {37, 29, 1, {14.0f, 18.0f, 0.7f, 1.2f, 9.0f, 0.0f, -0.4f}, 5.0, 0.5f}, // fill in band
        {24, 24, 2, {11.5f, 11.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 3.0, 1.0f},  // unknown switch
        // large enough for whole runs of a column to be passed over by the coarse test
        {96, 120, 0, {60.0f, 48.0f, 1.1f, 0.2f, 0.5f, -0.3f, 0.0f}, 3.0, 12.0f},
        {96, 120, 1, {60.0f, 48.0f, 0.9f, -0.7f, 2.5f, 1.3f, 0.3f}, 3.0, -12.0f},
        // long columns: runs of many points passed over at once, and supports leaving the grid
        {230, 190, 0, {95.0f, 115.0f, 1.05f, 0.05f, 1.0f, -1.0f, 0.0f}, 3.15, 12.0f},
        {230, 190, 1, {95.0f, 115.0f, 0.95f, 1.9f, -7.0f, 4.0f, -0.15f}, 3.0, -12.0f},
        {203, 70, 0, {35.0f, 101.0f, 1.3f, -0.4f, 0.0f, 20.0f, 0.0f}, 2.5, 12.0f},
    };
    for (const NearCase &c : asCases) {
        for (const bool bPlantNaN : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.M << "x" << c.N << " band " << c.dBand
                                              << (bPlantNaN ? " with a NaN coefficient" : ""));
            const size_t iPlane = static_cast<size_t>(c.M) * c.N;
            const std::vector<float> afIn = LevelGrid(c.M, c.N, 8.0f);
            std::vector<float> afCoef = afIn;
            ASSERT_EQ(1, bspline_coefficients(afCoef.data(), c.N, c.M, 3));
            if (bPlantNaN) // never above or below a bound: the supports holding it are made
                afCoef[static_cast<size_t>(c.N / 3) * c.M + c.M / 4] = std::nanf("");
            FloatGrid ppfWhole = nullptr, ppfNear = nullptr;
            ASSERT_EQ(1, iMemoryAllocation2D(&ppfWhole, c.N, c.M));
            ASSERT_EQ(1, iMemoryAllocation2D(&ppfNear, c.N, c.M));
            const float *pfCoef = afCoef.data();
            WarpGroupCubic(&ppfWhole, &pfCoef, &c.fFill, 1, nullptr, c.N, c.M, c.afT, c.iShearing,
                           nullptr);
            std::vector<int> aiAlso = {0, 3 * c.M + 4, 7 * c.M + 1, 7 * c.M + 2,
                                       static_cast<int>(iPlane) - 1};
            const BsplinePoints sAlso = {aiAlso.data(), static_cast<int>(aiAlso.size())};
            std::vector<int> aiNear(iPlane), aiCounts(c.N);
            std::vector<unsigned char> acFar(2 * iPlane), acSign(iPlane, 7);
            BsplineNearLevel sNear = {c.dBand, &sAlso, aiNear.data(), -1, aiCounts.data(),
                                      acFar.data(), acSign.data(), false};
            WarpCubicNearLevel(ppfNear, pfCoef, c.fFill, c.N, c.M, c.afT, c.iShearing, &sNear);
            ASSERT_TRUE(sNear.bDone);
            std::vector<int> aiWant;
            std::vector<bool> abExact(iPlane, false);
            auto markAround = [&](int p) {
                const int x = p / c.M, y = p % c.M;
                const int aiX[5] = {x, x - 1, x + 1, x, x}, aiY[5] = {y, y, y, y - 1, y + 1};
                for (int k = 0; k < 5; k++)
                    if (aiX[k] >= 0 && aiX[k] < c.N && aiY[k] >= 0 && aiY[k] < c.M)
                        abExact[static_cast<size_t>(aiX[k]) * c.M + aiY[k]] = true;
            };
            for (int x = 0; x < c.N; x++)
                for (int y = 0; y < c.M; y++)
                    if (std::fabs(static_cast<double>(ppfWhole[x][y])) < c.dBand) {
                        aiWant.push_back(x * c.M + y);
                        markAround(x * c.M + y);
                    }
            for (int p : aiAlso)
                markAround(p);
            EXPECT_EQ(aiWant, std::vector<int>(aiNear.begin(), aiNear.begin() + sNear.iNear));
            int iNaN = 0;
            for (int x = 0; x < c.N; x++)
                for (int y = 0; y < c.M; y++) {
                    const float fGot = ppfNear[x][y], fWant = ppfWhole[x][y];
                    const unsigned char cSign = acSign[static_cast<size_t>(x) * c.M + y];
                    if (std::isnan(fGot) && !std::isnan(fWant)) {
                        iNaN++;
                        EXPECT_EQ(fWant > 0.0f ? 1 : 2, cSign) << x << ", " << y;
                        EXPECT_FALSE(abExact[static_cast<size_t>(x) * c.M + y]) << x << ", " << y;
                        EXPECT_GT(std::fabs(static_cast<double>(fWant)), c.dBand) << x << ", " << y;
                        continue;
                    }
                    ASSERT_EQ(0, std::memcmp(&fGot, &fWant, sizeof(float))) << x << ", " << y;
                    EXPECT_EQ(0, cSign) << x << ", " << y;
                }
            if (c.iShearing != 2) {
                EXPECT_GT(iNaN, 0); // the far test does spare points
            }
            MemoryFree2D(&ppfWhole, c.N);
            MemoryFree2D(&ppfNear, c.N);
        }
    }
}

// The near level's exact values around its band and listed points shared among the threads in
// blocks of columns: for 2, 3 and 8 threads, with chunks down to one point and the default ones,
// the grid, its signs and the band's list are bit for bit those of one thread. The listed points
// lie in every column, at the top and bottom rows and in the middle, so that every block's edge
// columns and the grid's border have points; and without listed points.
TEST(WarpCubicNearLevel, ThreadsGiveTheSameValuesSignsAndList)
{
    const NearCase asCases[] = {
        {30, 41, 0, {19.3f, 14.1f, 1.17f, 0.31f, 1.4f, -0.6f, 0.0f}, 3.15, 12.0f},
        {37, 29, 1, {14.0f, 18.0f, 0.7f, 1.2f, 9.0f, 0.0f, -0.4f}, 5.0, 0.5f}, // fill in band
        {96, 120, 1, {60.0f, 48.0f, 0.9f, -0.7f, 2.5f, 1.3f, 0.3f}, 3.0, -12.0f},
        // the level near the left and right borders
        {180, 217, 0, {108.0f, 90.0f, 1.0f, 0.0f, -95.0f, 0.0f, 0.0f}, 3.0, 12.0f},
        {180, 217, 0, {108.0f, 90.0f, 1.0f, 0.0f, 95.0f, 10.0f, 0.0f}, 3.0, 12.0f},
        {180, 217, 1, {108.0f, 90.0f, 0.6f, 0.4f, 3.0f, -5.0f, 0.2f}, 2.25, -9.0f},
    };
    for (const NearCase &c : asCases)
        for (const bool bAlso : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.M << "x" << c.N << " band " << c.dBand
                                              << (bAlso ? " with listed points" : ""));
            const size_t iPlane = static_cast<size_t>(c.M) * c.N;
            std::vector<float> afCoef = LevelGrid(c.M, c.N, 0.4f * static_cast<float>(c.M));
            ASSERT_EQ(1, bspline_coefficients(afCoef.data(), c.N, c.M, 3));
            std::vector<int> aiAlso;
            for (int x = 0; bAlso && x < c.N; x++)
                for (int y : {0, c.M / 2, c.M - 1})
                    aiAlso.push_back(x * c.M + y);
            const BsplinePoints sAlso = {aiAlso.data(), static_cast<int>(aiAlso.size())};
            struct Result {
                std::vector<float> afGrid;
                std::vector<unsigned char> acSign;
                std::vector<int> aiNear;
            };
            auto run = [&](int iThreads, ptrdiff_t iMinPoints) {
                parallel_set_threads(iThreads);
                parallel_set_min_points(iMinPoints);
                FloatGrid ppf = nullptr;
                EXPECT_EQ(1, iMemoryAllocation2D(&ppf, c.N, c.M));
                std::vector<int> aiNear(iPlane, -1), aiCounts(c.N, -1);
                std::vector<unsigned char> acFar(2 * iPlane), acSign(iPlane, 7);
                BsplineNearLevel sNear = {c.dBand, bAlso ? &sAlso : nullptr, aiNear.data(), -1,
                                          aiCounts.data(), acFar.data(), acSign.data(), false};
                WarpCubicNearLevel(ppf, afCoef.data(), c.fFill, c.N, c.M, c.afT, c.iShearing,
                                   &sNear);
                parallel_set_min_points(0);
                parallel_set_threads(0);
                EXPECT_TRUE(sNear.bDone);
                Result r;
                for (int x = 0; x < c.N; x++)
                    r.afGrid.insert(r.afGrid.end(), ppf[x], ppf[x] + c.M);
                MemoryFree2D(&ppf, c.N);
                r.acSign = acSign;
                r.aiNear.assign(aiNear.begin(), aiNear.begin() + sNear.iNear);
                return r;
            };
            const Result sOne = run(1, 0);
            EXPECT_GT(sOne.aiNear.size(), 0u);
            for (int iThreads : {2, 3, 8})
                for (ptrdiff_t iMinPoints : {1, 64, 0}) {
                    SCOPED_TRACE(::testing::Message() << iThreads << " threads, chunks of "
                                                      << iMinPoints << " points");
                    const Result s = run(iThreads, iMinPoints);
                    ASSERT_EQ(iPlane, s.afGrid.size());
                    EXPECT_EQ(0, std::memcmp(sOne.afGrid.data(), s.afGrid.data(),
                                             iPlane * sizeof(float)));
                    EXPECT_EQ(sOne.acSign, s.acSign);
                    EXPECT_EQ(sOne.aiNear, s.aiNear);
                }
        }
}

namespace {

struct DoneCount {
    int iOk = 0, iFailed = 0;
};

void CountDone(void *pvCaller, int, int iOk, double)
{
    DoneCount *ps = static_cast<DoneCount *>(pvCaller);
    (iOk ? ps->iOk : ps->iFailed)++;
}

} // namespace

// A group at listed points converts its planes only in the columns the listed points' supports
// read. Points of a band about a circle, with or without the border ring, under poses that put
// the supports at every border (shifts, rotations, scales below and above 1, shearing 0 and 1, a
// pose far outside, an unknown shearing switch): each listed point gets bit for bit what
// bspline_images gives it alone, every other point keeps its value, with the columns left out
// filled with NaN (so that a read of any of them would show) and without. Grids from flat
// samples and from their own content, with a mask and without; the last grid leaves the border
// ring out (its points there keep their values).
TEST(BsplineImagesGroupOn, ListedPointsReadOnlyTheColumnsConverted)
{
    struct Pose {
        int iShearing;
        float afT[7];
    } asPoses[] = {
        {0, {20.0f, 15.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {0, {20.0f, 15.0f, 1.0f, 0.0f, 17.0f, 0.0f, 0.0f}},   // shifted to the right border
        {0, {20.0f, 15.0f, 1.0f, 0.0f, -19.5f, 3.0f, 0.0f}},  // to the left border
        {0, {20.0f, 15.0f, 1.0f, 0.0f, 2.0f, -14.2f, 0.0f}},  // to the top
        {0, {20.0f, 15.0f, 1.0f, 0.0f, -2.0f, 13.7f, 0.0f}},  // to the bottom
        {0, {20.0f, 15.0f, 0.8f, 0.4f, 1.0f, -1.0f, 0.0f}},   // the border ring comes inside
        {0, {20.0f, 15.0f, 1.25f, -1.1f, 0.0f, 0.0f, 0.0f}},
        {0, {20.0f, 15.0f, 2.5f, 3.0f, 4.0f, 2.0f, 0.0f}},
        {1, {20.0f, 15.0f, 1.05f, 0.05f, 1.0f, -1.0f, 0.3f}},
        {1, {20.0f, 15.0f, 0.7f, -0.5f, -6.0f, 5.0f, -0.8f}},
        {0, {20.0f, 15.0f, 1.0f, 0.0f, 1e30f, 0.0f, 0.0f}},   // far outside
        {2, {20.0f, 15.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}},    // unknown switch: fill
    };
    const int M = 31, N = 41, iGrids = 4;
    const int piDims[2] = {M, N};
    const size_t iPlane = static_cast<size_t>(M) * N;
    int iCasesWithColumnsLeftOut = 0;
    for (const Pose &p : asPoses)
        for (bool bRing : {false, true})
            for (bool bMask : {false, true})
                for (bool bPoison : {true, false}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "pose " << (&p - asPoses) << (bRing ? ", ring" : "")
                                 << (bMask ? ", mask" : "") << (bPoison ? ", poisoned" : ""));
                    BsplinePoisonUnreadColumns(bPoison);
                    std::vector<int> aiPoints;
                    std::vector<bool> abListed(iPlane, false);
                    FloatGrid ppfMask = nullptr;
                    ASSERT_EQ(1, iMemoryAllocation2D(&ppfMask, N, M));
                    for (int x = 0; x < N; x++)
                        for (int y = 0; y < M; y++) {
                            ppfMask[x][y] = (x + 2 * y) % 7 == 0 ? 0.0f : 0.5f;
                            const double r = std::hypot(x - 12.0, y - 11.0);
                            const bool bBorder = x == 0 || y == 0 || x == N - 1 || y == M - 1;
                            if ((bRing && bBorder) || std::fabs(r - 5.0) < 1.5) {
                                aiPoints.push_back(x * M + y);
                                abListed[static_cast<size_t>(x) * M + y] = true;
                            }
                        }
                    std::vector<std::vector<float>> aafIn(iGrids), aafWant(iGrids);
                    FloatGrid appfGrid[iGrids] = {};
                    BsplineGroupWarp asWarps[iGrids];
                    for (int g = 0; g < iGrids; g++) {
                        aafIn[g] = Pattern(M, N, g);
                        const float fFill = g == 2 ? 0.0f : 1.5f - g;
                        FloatGrid ppfAlone = nullptr;
                        ASSERT_EQ(1, iMemoryAllocation2D(&ppfAlone, N, M));
                        GridFromHost(ppfAlone, aafIn[g].data(), M, N);
                        ASSERT_EQ(1, bspline_images(ppfAlone, bMask ? ppfMask : nullptr, piDims,
                                                    3, p.afT, p.iShearing, fFill, 1));
                        aafWant[g].resize(iPlane);
                        GridToHost(aafWant[g].data(), ppfAlone, M, N);
                        MemoryFree2D(&ppfAlone, N);
                        ASSERT_EQ(1, iMemoryAllocation2D(&appfGrid[g], N, M));
                        GridFromHost(appfGrid[g], aafIn[g].data(), M, N);
                        // odd grids warp flat samples, even ones their own content
                        asWarps[g] = {appfGrid[g], g % 2 ? aafIn[g].data() : nullptr, nullptr,
                                      fFill, nullptr, g != iGrids - 1};
                    }
                    std::vector<float> afBlock(BsplineGroupPlanesFloats(M, N, iGrids),
                                               -3.0e30f);
                    std::vector<float> afScratch(WarpGroupScratchFloats(M, N), std::nanf(""));
                    const BsplineGroupPlanes sPlanes = {afBlock.data(), iGrids};
                    const BsplinePoints sPoints = {aiPoints.data(),
                                                   static_cast<int>(aiPoints.size())};
                    DoneCount sDone;
                    bspline_images_group_on(asWarps, iGrids, bMask ? ppfMask : nullptr, &sPoints,
                                            piDims, p.afT, p.iShearing, afScratch.data(),
                                            &sPlanes, CountDone, &sDone);
                    EXPECT_EQ(sDone.iOk, iGrids);
                    EXPECT_EQ(sDone.iFailed, 0);
                    for (int g = 0; g < iGrids; g++) {
                        for (int x = 0; x < N; x++)
                            for (int y = 0; y < M; y++) {
                                const size_t i = static_cast<size_t>(x) * M + y;
                                const bool bRing = x == 0 || y == 0 || x == N - 1 || y == M - 1;
                                const bool bWarped =
                                    abListed[i] && !(bRing && g == iGrids - 1);
                                const float fWant = bWarped ? aafWant[g][i] : aafIn[g][i];
                                ASSERT_EQ(0, std::memcmp(&fWant, &appfGrid[g][x][y], sizeof(float)))
                                    << "grid " << g << " at (" << x << ", " << y << ")";
                            }
                        MemoryFree2D(&appfGrid[g], N);
                    }
                    if (bPoison) {
                        // a plane's column is NaN exactly where it was left out
                        int iLeftOut = 0;
                        for (int x = 0; x < N; x++)
                            iLeftOut += std::isnan(afBlock[static_cast<size_t>(x) * M]);
                        iCasesWithColumnsLeftOut += iLeftOut > 0;
                    }
                    MemoryFree2D(&ppfMask, N);
                }
    BsplinePoisonUnreadColumns(false);
    // the band alone reads a few columns under most poses: those cases did leave columns out
    EXPECT_GE(iCasesWithColumnsLeftOut, 12);
}

namespace {

// Work beside a group, two items: item i copies the samples it is given and counts its calls;
// with line buffers of its own it fills them all (a buffer shared with a conversion would spoil
// that conversion).
struct BesideCopy {
    const std::vector<float> *apafFrom[2];
    std::vector<float> aafCopy[2];
    int aiCalls[2] = {0, 0};
    int iWithBuffers = 0;
    size_t iBufferFloats = 0;
};

void CopyBeside(void *pv, int iItem, float *pfLineBuffers)
{
    BesideCopy *ps = static_cast<BesideCopy *>(pv);
    ps->aafCopy[iItem] = *ps->apafFrom[iItem];
    ps->aiCalls[iItem]++;
    if (pfLineBuffers) {
        for (size_t i = 0; i < ps->iBufferFloats; i++)
            pfLineBuffers[i] = 1.0e30f;
        __atomic_add_fetch(&ps->iWithBuffers, 1, __ATOMIC_RELAXED);
    }
}

} // namespace

// The group's conversions side by side (grids below the conversions' own threads, more than one
// thread) and in turn (one thread, a large grid, fewer planes than conversions, no scratch), with
// and without the caller's work beside them, at listed points (chunks of the list down to one
// point) and at every point: every warped point bit for bit what bspline_images gives it alone,
// the others keep their values, every warp reported once, the work done exactly once.
TEST(BsplineImagesGroupBeside, ConversionsSideBySideGiveTheWarpsAlone)
{
    struct Shape {
        int M, N;
        bool bSmall; // room in the scratch for every line buffer, below the conversions' threads
    } asShapes[] = {{60, 41, true}, {180, 217, true}, {31, 41, false}, {4, 3, false}, {300, 260, false}};
    const float afT[7] = {20.0f, 15.0f, 0.9f, 0.3f, 1.5f, -2.0f, 0.0f};
    const int iGrids = 3;
    for (const Shape &s : asShapes)
        for (int iThreads : {1, 2, 3, 8})
            for (ptrdiff_t iMinPoints : {0, 1})
                for (int iPlanes : {3, 2})
                    for (bool bBeside : {true, false})
                        for (bool bListed : {true, false})
                            for (bool bScratch : {true, false}) {
        const int M = s.M, N = s.N;
        SCOPED_TRACE(::testing::Message()
                     << M << " x " << N << ", threads " << iThreads << ", min points "
                     << iMinPoints << ", planes " << iPlanes << (bBeside ? ", beside" : "")
                     << (bListed ? ", listed" : "") << (bScratch ? ", scratch" : ""));
        const int piDims[2] = {M, N};
        const size_t iPlane = static_cast<size_t>(M) * N;
        std::vector<int> aiPoints;
        std::vector<bool> abListed(iPlane, !bListed);
        for (int x = 0; x < N && bListed; x++)
            for (int y = 0; y < M; y++) {
                const double r = std::hypot(x - 0.4 * N, y - 0.5 * M);
                const bool bBorder = x == 0 || y == 0 || x == N - 1 || y == M - 1;
                if (bBorder || std::fabs(r - 0.2 * M) < 2.0) {
                    aiPoints.push_back(x * M + y);
                    abListed[static_cast<size_t>(x) * M + y] = true;
                }
            }
        std::vector<std::vector<float>> aafIn(iGrids), aafWant(iGrids);
        FloatGrid appfGrid[iGrids] = {};
        BsplineGroupWarp asWarps[iGrids];
        for (int g = 0; g < iGrids; g++) {
            aafIn[g] = Pattern(M, N, g + 3);
            const float fFill = 0.5f * g;
            FloatGrid ppfAlone = nullptr;
            ASSERT_EQ(1, iMemoryAllocation2D(&ppfAlone, N, M));
            GridFromHost(ppfAlone, aafIn[g].data(), M, N);
            ASSERT_EQ(1, bspline_images(ppfAlone, nullptr, piDims, 3, afT, 0, fFill, 1));
            aafWant[g].resize(iPlane);
            GridToHost(aafWant[g].data(), ppfAlone, M, N);
            MemoryFree2D(&ppfAlone, N);
            ASSERT_EQ(1, iMemoryAllocation2D(&appfGrid[g], N, M));
            GridFromHost(appfGrid[g], aafIn[g].data(), M, N);
            asWarps[g] = {appfGrid[g], g == 1 ? aafIn[g].data() : nullptr, nullptr, fFill,
                          nullptr, g != iGrids - 1};
        }
        std::vector<float> afBlock(BsplineGroupPlanesFloats(M, N, iPlanes), -3.0e30f);
        std::vector<float> afScratch(WarpGroupScratchFloats(M, N), std::nanf(""));
        const BsplineGroupPlanes sPlanes = {afBlock.data(), iPlanes};
        const BsplinePoints sPoints = {aiPoints.data(), static_cast<int>(aiPoints.size())};
        BesideCopy sCopy;
        sCopy.apafFrom[0] = &aafIn[1];
        sCopy.apafFrom[1] = &aafIn[2];
        sCopy.iBufferFloats = bspline_coefficients_work(N, M);
        const BsplineBeside sBeside = {2, CopyBeside, &sCopy};
        DoneCount sDone;
        parallel_set_threads(iThreads);
        parallel_set_min_points(iMinPoints);
        bspline_images_group_beside(asWarps, iGrids, nullptr, bListed ? &sPoints : nullptr,
                                    piDims, afT, 0, bScratch ? afScratch.data() : nullptr,
                                    &sPlanes, CountDone, &sDone, bBeside ? &sBeside : nullptr);
        parallel_set_min_points(0);
        parallel_set_threads(0);
        EXPECT_EQ(sDone.iOk, iGrids);
        EXPECT_EQ(sDone.iFailed, 0);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(sCopy.aiCalls[i], bBeside ? 1 : 0);
            if (bBeside) {
                EXPECT_TRUE(sCopy.aafCopy[i] == aafIn[1 + i]);
            }
        }
        // side by side exactly where the group says it is
        const bool bSide = bBeside && iThreads > 1 && bScratch && iPlanes >= iGrids &&
                           s.bSmall && iMinPoints == 0;
        EXPECT_EQ(sCopy.iWithBuffers, bSide ? 2 : 0);
        for (int g = 0; g < iGrids; g++) {
            for (int x = 0; x < N; x++)
                for (int y = 0; y < M; y++) {
                    const size_t i = static_cast<size_t>(x) * M + y;
                    const bool bRing = x == 0 || y == 0 || x == N - 1 || y == M - 1;
                    const bool bWarped =
                        abListed[i] && !(bListed && bRing && g == iGrids - 1);
                    const float fWant = bWarped ? aafWant[g][i] : aafIn[g][i];
                    ASSERT_EQ(0, std::memcmp(&fWant, &appfGrid[g][x][y], sizeof(float)))
                        << "grid " << g << " at (" << x << ", " << y << ")";
                }
            MemoryFree2D(&appfGrid[g], N);
        }
    }
}
