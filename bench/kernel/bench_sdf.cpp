// iFM2D_SDF on square grids with a circle contour of radius n/4: the band covering the grid, and
// the segmentation's reinitialisation band 2.0; each on memory obtained per call, and on one
// workspace lent to every call as the segmentation loop lends it.
#include "kernel/march_workspace.h"
#include "kernel/sdf.h"

#include "circle.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_iFM2D_SDF(benchmark::State &state, float fBandWidth, bool bWorkspace)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<float> phi = Circle(n);
    std::vector<float> work(phi.size());
    std::vector<float *> lines(n);
    for (int x = 0; x < n; x++)
        lines[x] = work.data() + static_cast<size_t>(x) * n;
    const int piDims[2] = {n, n};
    MarchWorkspace sWorkspace{};
    if (bWorkspace && !iMarchWorkspaceObtain(&sWorkspace, n, n))
        state.SkipWithError("no workspace");
    for (auto _ : state) {
        work = phi;
        if (!iFM2D_SDF(lines.data(), piDims, fBandWidth, bWorkspace ? &sWorkspace : nullptr))
            state.SkipWithError("iFM2D_SDF failed");
        benchmark::DoNotOptimize(work.data());
    }
    MarchWorkspaceRelease(&sWorkspace);
    state.SetComplexityN(static_cast<int64_t>(n) * n);
}

} // namespace

BENCHMARK_CAPTURE(BM_iFM2D_SDF, full, 1.0e9f, false)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK_CAPTURE(BM_iFM2D_SDF, band2, 2.0f, false)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_iFM2D_SDF, full_workspace, 1.0e9f, true)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK_CAPTURE(BM_iFM2D_SDF, band2_workspace, 2.0f, true)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
