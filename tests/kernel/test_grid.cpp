/*
 * Checks the 1-D, 2-D and 3-D array allocators together with the copies between a host block and a
 * grid. The tests obtain arrays through the address of a null pointer, use them, and release them
 * with the same counts they were obtained with. Result 1 means success and 0 a refused request.
 * The fault allocator's request and live counts and the captured print text are shared state, so
 * tests that depend on the counts reset them first.
 */
#include "kernel/grid.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <vector>

// Host element x * M + y becomes g[x][y]: with M = 2, g[2][1] is host[5] and g[1][0] is host[2].
TEST(Grid, LinesAreHostColumns)
{
    const int M = 2, N = 3;
    std::vector<float> host = {0, 1, 2, 3, 4, 5};
    FloatGrid g = nullptr;
    ASSERT_EQ(iMemoryAllocation2D(&g, N, M), 1);
    GridFromHost(g, host.data(), M, N);
    EXPECT_EQ(g[2][1], 5.0f);
    EXPECT_EQ(g[1][0], 2.0f);
    // The fill of -1 occurs nowhere in host, so an element the copy back skipped would show.
    std::vector<float> back(6, -1.0f);
    GridToHost(back.data(), g, M, N);
    EXPECT_EQ(back, host);
    MemoryFree2D(&g, N);
    EXPECT_EQ(g, nullptr);
}

TEST(Grid, FreshArraysReadZero)
{
    FaultAllocReset();
    FloatGrid g = nullptr;
    FloatGrid3 p = nullptr;
    int *pi = nullptr;
    ASSERT_EQ(iMemoryAllocation2D(&g, 4, 3), 1);
    ASSERT_EQ(iMemoryAllocation3D(&p, 2, 4, 3), 1);
    ASSERT_EQ(iMemoryAllocation1D(&pi, 5), 1);
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 3; y++) {
            EXPECT_EQ(g[x][y], 0.0f);
            EXPECT_EQ(p[0][x][y], 0.0f);
            EXPECT_EQ(p[1][x][y], 0.0f);
        }
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(pi[i], 0);
    MemoryFree2D(&g, 4);
    MemoryFree3D(&p, 2, 4);
    MemoryFree1D(&pi);
    EXPECT_EQ(FaultAllocLive(), 0);
    EXPECT_EQ(CapturedText(), "");
}

// Every element of a 2-D and a 3-D array is storage of its own: lines longer than the count of
// lines (and of planes), each element written with its own value and read back.
TEST(Grid, EveryElementHoldsItsOwnValue)
{
    const int K = 3, N = 2, M = 40;
    // Values stay distinct because y is below 100 and x below 10; the 2-D grids use k = 3, which
    // no plane of p has.
    auto Value = [](int k, int x, int y) { return static_cast<float>(k * 1000 + x * 100 + y); };
    FloatGrid g = nullptr;
    IntGrid gi = nullptr;
    FloatGrid3 p = nullptr;
    ASSERT_EQ(iMemoryAllocation2D(&g, N, M), 1);
    ASSERT_EQ(iMemoryAllocation2D(&gi, N, M), 1);
    ASSERT_EQ(iMemoryAllocation3D(&p, K, N, M), 1);
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++) {
            g[x][y] = Value(K, x, y);
            gi[x][y] = static_cast<int>(Value(K, x, y));
            for (int k = 0; k < K; k++)
                p[k][x][y] = Value(k, x, y);
        }
    // Reading starts only after all writes, so storage shared by two elements would show the later
    // value.
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++) {
            EXPECT_EQ(g[x][y], Value(K, x, y)) << x << " " << y;
            EXPECT_EQ(gi[x][y], static_cast<int>(Value(K, x, y))) << x << " " << y;
            for (int k = 0; k < K; k++)
                EXPECT_EQ(p[k][x][y], Value(k, x, y)) << k << " " << x << " " << y;
        }
    MemoryFree2D(&g, N);
    MemoryFree2D(&gi, N);
    MemoryFree3D(&p, K, N);
}

TEST(Grid, ZeroCountSucceedsSilently)
{
    float *pf = nullptr;
    FloatGrid g = nullptr;
    EXPECT_EQ(iMemoryAllocation1D(&pf, 0), 1);
    EXPECT_EQ(iMemoryAllocation2D(&g, 0, 5), 1);
    EXPECT_EQ(CapturedText(), "");
    MemoryFree1D(&pf);
    MemoryFree2D(&g, 0);
}

TEST(Grid, FailedLineLeavesTheRestNullAndReleasable)
{
    FaultAllocReset();
    FaultAllocFailAt(4); // table, lines 0 and 1, then line 2 fails
    FloatGrid g = nullptr;
    EXPECT_EQ(iMemoryAllocation2D(&g, 5, 3), 0);
    EXPECT_EQ(CapturedText(), "Memory allocation failure\n");
    ASSERT_NE(g, nullptr);
    EXPECT_NE(g[1], nullptr);
    for (int x = 2; x < 5; x++)
        EXPECT_EQ(g[x], nullptr);
    MemoryFree2D(&g, 5);
    EXPECT_EQ(FaultAllocLive(), 0);
}

TEST(Grid, PartlyObtained3DReleasesAtEveryFailurePoint)
{
    // 1 plane table + 3 planes x (1 line table + 2 lines) = 10 requests
    for (long k = 1; k <= 10; k++) {
        // Restarts the request count, so k refers to this round's own requests.
        FaultAllocReset();
        FaultAllocFailAt(k);
        FloatGrid3 p = nullptr;
        EXPECT_EQ(iMemoryAllocation3D(&p, 3, 2, 4), 0) << k;
        EXPECT_EQ(CapturedText(), "Memory allocation failure\n") << k;
        MemoryFree3D(&p, 3, 2);
        EXPECT_EQ(FaultAllocLive(), 0) << k;
    }
    FaultAllocReset();
}
