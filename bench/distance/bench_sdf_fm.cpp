// SDF_FM on square images with a circle contour of radius n/4: the band covering the image, and
// band 2.0; no extra reinitialisation steps.
#include "distance/sdf_fm.h"

#include "circle.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_SDF_FM(benchmark::State &state, float fBandWidth)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<float> phi = Circle(n);
    std::vector<float> sdf(phi.size());
    const int piDims[2] = {n, n};
    for (auto _ : state) {
        if (!SDF_FM(phi.data(), sdf.data(), piDims, fBandWidth, 0))
            state.SkipWithError("SDF_FM failed");
        benchmark::DoNotOptimize(sdf.data());
    }
    state.SetComplexityN(static_cast<int64_t>(n) * n);
}

} // namespace

BENCHMARK_CAPTURE(BM_SDF_FM, full, 1.0e9f)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK_CAPTURE(BM_SDF_FM, band2, 2.0f)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
