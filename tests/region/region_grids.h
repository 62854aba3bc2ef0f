// Small helpers of the region tests: grids filled from host-order vectors and read back.
#ifndef OSTREL_TESTS_REGION_GRIDS_H
#define OSTREL_TESTS_REGION_GRIDS_H

#include <vector>

#include "kernel/grid.h"

// A FloatGrid of M rows and N columns that releases itself.
struct TestGrid {
    int M, N;
    FloatGrid g = nullptr;
    TestGrid(int iRows, int iCols) : M(iRows), N(iCols) { iMemoryAllocation2D(&g, N, M); }
    TestGrid(int iRows, int iCols, const std::vector<float> &afHost) : TestGrid(iRows, iCols)
    {
        GridFromHost(g, afHost.data(), M, N);
    }
    ~TestGrid() { MemoryFree2D(&g, N); }
    TestGrid(const TestGrid &) = delete;
    TestGrid &operator=(const TestGrid &) = delete;
    std::vector<float> Host() const
    {
        std::vector<float> af(static_cast<size_t>(M) * N);
        GridToHost(af.data(), g, M, N);
        return af;
    }
};

#endif
