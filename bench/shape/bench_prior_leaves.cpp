// Speed of the leaf routines of the shape prior, one call each: the warp of psi near its zero
// level (with its far tests) and the PCA reconstruction. psi is the signed distance of a disc of
// radius r at the centre of an n x n grid under the start pose of the loop's benchmarks (scale
// 1.05, 0.05 rad, shifted by (1, -1)).
#include "bspline/bspline_group.h"
#include "bspline/bspline_images.h"
#include "shape/pca_reconstruction.h"
#include "parallel/parallel_for.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace {

struct NearInputs {
    int n;
    std::vector<float> coef;
    std::vector<int> near, counts;
    std::vector<unsigned char> far, sign;
    FloatGrid ppfOut = nullptr;
    float afT[7];

    NearInputs(int iN, double dRadius) : n(iN), coef(static_cast<size_t>(iN) * iN)
    {
        const double dC = 0.5 * (n - 1);
        for (int x = 0; x < n; x++)
            for (int y = 0; y < n; y++)
                coef[static_cast<size_t>(x) * n + y] =
                    static_cast<float>(std::hypot(x - dC, y - dC) - dRadius);
        bspline_coefficients(coef.data(), n, n, 3);
        const size_t iPlane = coef.size();
        near.resize(iPlane);
        counts.resize(n);
        far.resize(2 * iPlane);
        sign.resize(iPlane);
        iMemoryAllocation2D(&ppfOut, n, n);
        const float afPose[7] = {static_cast<float>(dC), static_cast<float>(dC), 1.05f, 0.05f,
                                 1.0f, -1.0f, 0.0f};
        for (int i = 0; i < 7; i++)
            afT[i] = afPose[i];
    }
    ~NearInputs() { MemoryFree2D(&ppfOut, n); }
};

void BM_WarpNearLevel(benchmark::State &state)
{
    NearInputs in(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)));
    for (auto _ : state) {
        BsplineNearLevel sNear = {3.3, nullptr, in.near.data(), 0, in.counts.data(),
                                  in.far.data(), in.sign.data(), false};
        WarpCubicNearLevel(in.ppfOut, in.coef.data(), 1024.0f, in.n, in.n, in.afT, 0, &sNear);
        benchmark::DoNotOptimize(sNear.iNear);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WarpNearLevel)
    ->ArgNames({"n", "radius"})
    ->Args({217, 40})
    ->Args({512, 32})
    ->Args({512, 128})
    ->Args({1024, 256})
    ->Unit(benchmark::kMicrosecond);

void BM_PcaReconstruction(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0)), K = static_cast<int>(state.range(1));
    const size_t iPlane = static_cast<size_t>(n) * n;
    std::vector<float> modes(iPlane * K), mean(iPlane), coef(K, 0.3f), eigen(K, 2.0f);
    for (size_t i = 0; i < modes.size(); i++)
        modes[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i)));
    for (size_t i = 0; i < iPlane; i++)
        mean[i] = static_cast<float>(std::cos(0.002 * static_cast<double>(i)));
    FloatGrid ppfShape = nullptr;
    iMemoryAllocation2D(&ppfShape, n, n);
    const int piDims3[3] = {n, n, K};
    float fProbability = 0.0f;
    for (auto _ : state) {
        PcaShapeReconstruction(ppfShape, modes.data(), mean.data(), coef.data(), eigen.data(),
                               piDims3, &fProbability);
        benchmark::ClobberMemory();
    }
    MemoryFree2D(&ppfShape, n);
}
BENCHMARK(BM_PcaReconstruction)
    ->ArgNames({"n", "K"})
    ->Args({217, 3})
    ->Args({512, 5})
    ->Args({1024, 5})
    ->Unit(benchmark::kMicrosecond);

} // namespace

// The thread count of OSTREL_NUM_THREADS (unset: the default), as a call of the plug-in sets it.
int main(int argc, char **argv)
{
    parallel_set_threads(parallel_threads_from_text(std::getenv("OSTREL_NUM_THREADS")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    parallel_release();
    return 0;
}
