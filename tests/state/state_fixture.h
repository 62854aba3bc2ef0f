// Small helpers of the run-state and segmentation tests: a run state obtained for chosen weights, and grids
// filled from a function of (x, y).
#ifndef OSTREL_TESTS_STATE_STATE_FIXTURE_H
#define OSTREL_TESTS_STATE_STATE_FIXTURE_H

#include "state/ostrel_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// A run state of M rows and N columns with the boundary, shape and region weights given.
struct StateFixture {
    int M, N, K;
    int piDims[2];
    int piDims3[3];
    float pfBoundaryWeights[3];
    float pfShapeParameters[3];
    float pfRegionParameters[4];
    OstrelState s{};
    bool bObtained = false;

    StateFixture(int iRows, int iCols, float wB, float wS = 0.0f, float wR = 0.0f, int iModes = 2)
        : M(iRows), N(iCols), K(iModes), piDims{iRows, iCols}, piDims3{iRows, iCols, iModes},
          pfBoundaryWeights{wB, 1.0f, 1.0f}, pfShapeParameters{wS, 0.0f, 0.0f},
          pfRegionParameters{wR, 0.0f, 0.0f, 0.0f}
    {
    }
    int Obtain()
    {
        bObtained = iOstrelMemoryAllocation(&s, piDims, piDims3, pfBoundaryWeights,
                                            pfShapeParameters, pfRegionParameters) == 1;
        return bObtained;
    }
    ~StateFixture()
    {
        if (bObtained)
            OstrelMemoryFree(&s, piDims, piDims3, pfBoundaryWeights, pfShapeParameters,
                             pfRegionParameters);
    }
    void Fill(FloatGrid g, const std::function<float(int, int)> &f) const
    {
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++)
                g[x][y] = f(x, y);
    }
    // host-order array of f(x, y)
    std::vector<float> Host(const std::function<float(int, int)> &f) const
    {
        std::vector<float> v(static_cast<size_t>(M) * N);
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++)
                v[static_cast<size_t>(y) + static_cast<size_t>(x) * M] = f(x, y);
        return v;
    }
};

#endif
