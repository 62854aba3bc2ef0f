// A run state for chosen weights, with a small PCA model, for the shape tests.
#ifndef OSTREL_TESTS_SHAPE_SHAPE_FIXTURE_H
#define OSTREL_TESTS_SHAPE_SHAPE_FIXTURE_H

#include "state/ostrel_state.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <vector>

// Sets up an allocated OstrelState for M rows, N columns and K modes, next to flat host arrays for
// the mean, modes, eigenvalues and coefficients. The constructor allocates the state's grids and
// then sets its scalars and the pose centre; the destructor passes the same dimension and weight
// arrays to the free call. Tests load grids through Fill and host arrays through FillHost, which
// both visit x in the outer loop.
struct ShapeFixture {
    int M, N, K;
    int piDims[2];
    int piDims3[3];
    float pfBoundaryWeights[3] = {0.0f, 1.0f, 1.0f};
    float pfShapeParameters[3];
    float pfRegionParameters[4];
    float pfParameters[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // quiet by default
    // Centre x and y, scale, angle, Tx, Ty, then shearing; the scale of 1 makes the default an
    // identity transform.
    float pfPose[9] = {0, 0, 1.0f, 0, 0, 0, 0, 0, 0};
    std::vector<float> afModes, afEigenValues, afMean, afCoef;
    OstrelState s{};
    bool bObtained = false;

    // With iModes = 0 the mode arrays still get room for one mode, so they are never empty for a
    // nonempty image.
    ShapeFixture(int iRows, int iCols, int iModes, float wS, float wR)
        : M(iRows), N(iCols), K(iModes), piDims{iRows, iCols}, piDims3{iRows, iCols, iModes},
          pfShapeParameters{wS, 1.0f, 0.0f}, pfRegionParameters{wR, 0.0f, 100.0f, 0.1f},
          afModes(static_cast<size_t>(iRows) * iCols * (iModes > 0 ? iModes : 1)),
          afEigenValues(iModes > 0 ? iModes : 1, 1.0f), afMean(static_cast<size_t>(iRows) * iCols),
          afCoef(iModes > 0 ? iModes : 1, 0.0f)
    {
        EXPECT_EQ(1, iOstrelMemoryAllocation(&s, piDims, piDims3, pfBoundaryWeights,
                                             pfShapeParameters, pfRegionParameters));
        bObtained = true;
        s.fEpsilon = 1.5f;
        s.iSplineDegree = 3;
        s.fHeavisideZero = 0.5f;
        // Middle of the pixel range: 7 rows by 9 columns give (4, 3).
        pfPose[0] = 0.5f * (N - 1);
        pfPose[1] = 0.5f * (M - 1);
    }
    ~ShapeFixture()
    {
        if (bObtained)
            OstrelMemoryFree(&s, piDims, piDims3, pfBoundaryWeights, pfShapeParameters,
                             pfRegionParameters);
    }
    // A copy would share the grids of s, and both destructors would free them.
    ShapeFixture(const ShapeFixture &) = delete;
    ShapeFixture &operator=(const ShapeFixture &) = delete;

    // Columns are contiguous: with M = 7, (3, 2) maps to 2 + 3 * 7 = 23.
    size_t At(int x, int y) const { return static_cast<size_t>(y) + static_cast<size_t>(x) * M; }
    void FillHost(float *pf, const std::function<float(int, int)> &f) const
    {
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++)
                pf[At(x, y)] = f(x, y);
    }
    void Fill(FloatGrid g, const std::function<float(int, int)> &f) const
    {
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++)
                g[x][y] = f(x, y);
    }
    float *Mode(int k) { return afModes.data() + static_cast<size_t>(k) * M * N; }
    std::vector<float> Host(FloatGrid g) const
    {
        std::vector<float> v(static_cast<size_t>(M) * N);
        GridToHost(v.data(), g, M, N);
        return v;
    }
};

#endif
