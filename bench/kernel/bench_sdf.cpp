// iFM2D_SDF on square grids with a circle contour of radius n/4: the band covering the grid, and
// the segmentation's reinitialisation band 2.0.
#include "kernel/sdf.h"

#include "circle.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_iFM2D_SDF(benchmark::State &state, float fBandWidth)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<float> phi = Circle(n);
    std::vector<float> work(phi.size());
    std::vector<float *> lines(n);
    for (int x = 0; x < n; x++)
        lines[x] = work.data() + static_cast<size_t>(x) * n;
    const int piDims[2] = {n, n};
    for (auto _ : state) {
        work = phi;
        if (!iFM2D_SDF(lines.data(), piDims, fBandWidth))
            state.SkipWithError("iFM2D_SDF failed");
        benchmark::DoNotOptimize(work.data());
    }
    state.SetComplexityN(static_cast<int64_t>(n) * n);
}

} // namespace

BENCHMARK_CAPTURE(BM_iFM2D_SDF, full, 1.0e9f)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK_CAPTURE(BM_iFM2D_SDF, band2, 2.0f)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
