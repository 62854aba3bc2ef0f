// The shared-pass cubic warp gives every grid exactly what bspline_images gives it alone.
#include "bspline/bspline_images.h"
#include "bspline/bspline_group.h"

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
