// Speed of the warp: bspline_images on square grids under a fixed pose, without a mask and with
// the Dirac band of a circle as mask; the conversion alone; and the resampling from coefficients
// that a caller can reuse. bench/bspline/peers.py runs this next to scipy and prints the ratios.
#include "bspline/bspline_images.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Same content as the peer script: a smooth image, value sin(0.05 x) cos(0.03 y).
void FillGrid(FloatGrid g, int n)
{
    for (int x = 0; x < n; x++)
        for (int y = 0; y < n; y++)
            g[x][y] = (float)(std::sin(0.05 * x) * std::cos(0.03 * y));
}

// Smoothed Dirac of the distance to a circle of radius n/4 about the centre, width 1.5.
void FillBand(FloatGrid g, int n)
{
    const double dC = 0.5 * (n - 1), dR = 0.25 * n, dEps = 1.5;
    for (int x = 0; x < n; x++)
        for (int y = 0; y < n; y++) {
            const double d = std::hypot(x - dC, y - dC) - dR;
            g[x][y] = std::fabs(d) > dEps ? 0.0f
                                          : (float)((0.5 / dEps) * (1.0 + std::cos(3.1415926 * d / dEps)));
        }
}

// Rotation 10 degrees, scale 1.1, translation (2.3, -1.7) about the grid centre.
void LoadPose(float *pfTransform, int n)
{
    const float afPose[7] = {0.5f * (n - 1), 0.5f * (n - 1), 1.1f, 10.0f * 3.1415926f / 180.0f,
                             2.3f, -1.7f, 0.0f};
    for (int i = 0; i < 7; i++)
        pfTransform[i] = afPose[i];
}

struct Grids {
    int n;
    FloatGrid ppfGrid = nullptr, ppfMask = nullptr;
    explicit Grids(int iN) : n(iN)
    {
        iMemoryAllocation2D(&ppfGrid, n, n);
        iMemoryAllocation2D(&ppfMask, n, n);
        FillBand(ppfMask, n);
    }
    ~Grids()
    {
        MemoryFree2D(&ppfGrid, n);
        MemoryFree2D(&ppfMask, n);
    }
};

void WarpBench(benchmark::State &state, bool bMask)
{
    const int n = (int)state.range(0);
    Grids grids(n);
    FillGrid(grids.ppfGrid, n);
    std::vector<float> source((size_t)n * n);
    GridToHost(source.data(), grids.ppfGrid, n, n);
    const int aiDims[2] = {n, n};
    float afTransform[7];
    LoadPose(afTransform, n);
    for (auto _ : state) {
        state.PauseTiming();
        GridFromHost(grids.ppfGrid, source.data(), n, n);
        state.ResumeTiming();
        bspline_images(grids.ppfGrid, bMask ? grids.ppfMask : nullptr, aiDims, 3, afTransform, 0, 0.0f, 1);
        benchmark::ClobberMemory();
    }
}

void BM_WarpNoMask(benchmark::State &state) { WarpBench(state, false); }
void BM_WarpBandMask(benchmark::State &state) { WarpBench(state, true); }

void BM_Coefficients(benchmark::State &state)
{
    const int n = (int)state.range(0);
    Grids grids(n);
    FillGrid(grids.ppfGrid, n);
    std::vector<float> source((size_t)n * n), image((size_t)n * n);
    GridToHost(source.data(), grids.ppfGrid, n, n);
    for (auto _ : state) {
        state.PauseTiming();
        image = source;
        state.ResumeTiming();
        bspline_coefficients(image.data(), n, n, 3);
        benchmark::ClobberMemory();
    }
}

// A grid into a coefficient plane on the caller's work memory: copied first, then converted in
// place (copy:0), or copied by the conversion's first step (copy:1).
void BM_CoefficientsOfGrid(benchmark::State &state)
{
    const int n = (int)state.range(0);
    const bool bFused = state.range(1) != 0;
    Grids grids(n);
    FillGrid(grids.ppfGrid, n);
    std::vector<float> plane((size_t)n * n), work(bspline_coefficients_work(n, n));
    for (auto _ : state) {
        if (bFused) {
            bspline_coefficients_from_columns(grids.ppfGrid, plane.data(), n, n, 3, work.data());
        } else {
            GridToHost(plane.data(), grids.ppfGrid, n, n);
            bspline_coefficients_with(plane.data(), n, n, 3, work.data());
        }
        benchmark::ClobberMemory();
    }
}

void FromCoefficientsBench(benchmark::State &state, bool bMask)
{
    const int n = (int)state.range(0);
    Grids grids(n);
    FillGrid(grids.ppfGrid, n);
    std::vector<float> coef((size_t)n * n);
    for (int x = 0; x < n; x++)
        for (int y = 0; y < n; y++)
            coef[(size_t)x * n + y] = grids.ppfGrid[x][y];
    bspline_coefficients(coef.data(), n, n, 3);
    const int aiDims[2] = {n, n};
    float afTransform[7];
    LoadPose(afTransform, n);
    for (auto _ : state) {
        bspline_images_from_coefficients(grids.ppfGrid, bMask ? grids.ppfMask : nullptr, aiDims,
                                         coef.data(), 3, afTransform, 0, 0.0f);
        benchmark::ClobberMemory();
    }
}

void BM_FromCoefficientsNoMask(benchmark::State &state) { FromCoefficientsBench(state, false); }
void BM_FromCoefficientsBandMask(benchmark::State &state) { FromCoefficientsBench(state, true); }

} // namespace

BENCHMARK(BM_WarpNoMask)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarpBandMask)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Coefficients)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoefficientsOfGrid)
    ->ArgNames({"n", "copy"})
    ->ArgsProduct({{217, 256, 512, 1024}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCoefficientsNoMask)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCoefficientsBandMask)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
