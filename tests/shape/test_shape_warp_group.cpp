// The shared-pass cubic warp gives every grid exactly what bspline_images gives it alone.
#include "bspline/bspline_images.h"
#include "shape/shape_warp_group.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// Fills a host-order image from a formula, so equal arguments give equal values. The seed shifts
// the phase and sets the amplitude (3, 4 and 5 for seeds 0, 1 and 2), so a result taken from the
// wrong grid of the group would differ.
std::vector<float> Pattern(int M, int N, int iSeed)
{
    std::vector<float> v(static_cast<size_t>(M) * N);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = std::sin(0.7f * i + iSeed) * (3.0f + iSeed) + 0.01f * i;
    return v;
}

} // namespace

// Each of three grids is warped twice from the same input: alone by bspline_images, which takes
// pixel values, and in one group call, which takes spline coefficients prepared here.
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
    for (const Case &c : asCases) {
        SCOPED_TRACE(::testing::Message() << c.M << "x" << c.N << " shearing " << c.iShearing);
        const int piDims[2] = {c.M, c.N};
        FloatGrid ppfMask = nullptr;
        ASSERT_EQ(1, iMemoryAllocation2D(&ppfMask, c.N, c.M));
        // The mask mixes two magnitudes over the image: (0,0) gives 0 and the small value, (1,0)
        // gives 7 % 4 = 3 and 0.6. Both routes read the same mask.
        for (int x = 0; x < c.N; x++)
            for (int y = 0; y < c.M; y++)
                ppfMask[x][y] = (x * 7 + y * 3) % 4 == 0 ? 0.00005f : 0.6f;
        FloatGrid appfGroup[3] = {nullptr, nullptr, nullptr};
        std::vector<std::vector<float>> aafCoef(3);
        // Each grid has its own fill value, one negative, one zero and one positive, so a fill
        // applied to the wrong grid shows wherever the warp fills.
        const float afFill[3] = {-7.0f, 0.0f, 2.5f};
        const float *apfCoef[3];
        std::vector<std::vector<float>> aafExpected(3);
        for (int g = 0; g < 3; g++) {
            const std::vector<float> afIn = Pattern(c.M, c.N, g);
            FloatGrid ppfAlone = nullptr;
            ASSERT_EQ(1, iMemoryAllocation2D(&ppfAlone, c.N, c.M));
            GridFromHost(ppfAlone, afIn.data(), c.M, c.N);
            ASSERT_EQ(1, bspline_images(ppfAlone, c.bMask ? ppfMask : nullptr, piDims, 3, c.afT,
                                        c.iShearing, afFill[g], 1));
            aafExpected[g].resize(afIn.size());
            GridToHost(aafExpected[g].data(), ppfAlone, c.M, c.N);
            MemoryFree2D(&ppfAlone, c.N);

            // The coefficients are computed in place on a copy, since afIn is still needed below.
            // The pointer kept in apfCoef stays valid because aafCoef has its three elements from
            // the start and is not resized.
            aafCoef[g] = afIn;
            ASSERT_EQ(1, bspline_coefficients(aafCoef[g].data(), c.N, c.M, 3));
            apfCoef[g] = aafCoef[g].data();
            ASSERT_EQ(1, iMemoryAllocation2D(&appfGroup[g], c.N, c.M));
            // The group grid starts with the same pixel values as the grid warped alone.
            GridFromHost(appfGroup[g], afIn.data(), c.M, c.N);
        }
        WarpGroupCubic(appfGroup, apfCoef, afFill, 3, c.bMask ? ppfMask : nullptr, c.N, c.M,
                       c.afT, c.iShearing);
        for (int g = 0; g < 3; g++) {
            std::vector<float> afOut(aafExpected[g].size());
            GridToHost(afOut.data(), appfGroup[g], c.M, c.N);
            // The vectors are compared with ==, without a tolerance: a single rounding difference
            // between the two routes fails the case.
            EXPECT_EQ(aafExpected[g], afOut) << g;
            MemoryFree2D(&appfGroup[g], c.N);
        }
        MemoryFree2D(&ppfMask, c.N);
    }
}
