// Small helpers for the B-spline tests: grids filled from a function, flat copies, comparisons.
#ifndef OSTREL_TESTS_BSPLINE_TEST_GRID_H
#define OSTREL_TESTS_BSPLINE_TEST_GRID_H

#include "kernel/grid.h"

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

// A FloatGrid of M rows and N columns that releases itself.
struct TestGrid {
    int M, N;
    FloatGrid g = nullptr;
    TestGrid(int iM, int iN, const std::function<float(int, int)> &fValue) : M(iM), N(iN)
    {
        iMemoryAllocation2D(&g, N, M);
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++)
                g[x][y] = fValue(x, y);
    }
    ~TestGrid() { MemoryFree2D(&g, N); }
    TestGrid(const TestGrid &) = delete;
    TestGrid &operator=(const TestGrid &) = delete;
    // flat column-major copy, element (x, y) at x*M + y
    std::vector<float> Flat() const
    {
        std::vector<float> v((size_t)M * N);
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++)
                v[(size_t)x * M + y] = g[x][y];
        return v;
    }
    bool SameBits(const std::vector<float> &v) const
    {
        std::vector<float> mine = Flat();
        return std::memcmp(mine.data(), v.data(), v.size() * sizeof(float)) == 0;
    }
};

inline std::function<float(int, int)> RandomValues(unsigned iSeed)
{
    auto engine = std::make_shared<std::mt19937>(iSeed);
    return [engine](int, int) { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(*engine); };
}

#endif
