// Extension by fast marching of a field defined inside a circle, on square grids of 256, 512 and
// 1024 points a side, on memory obtained per call and on one workspace lent to every call as the
// segmentation loop lends it. bench/region/peers.py runs this beside scikit-fmm's extension_velocities.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kernel/grid.h"
#include "kernel/march_workspace.h"
#include "region/extension.h"

namespace {

// Field 5 + 3 cos(angle) + 2 sin(2 angle) strictly inside the circle of radius 0.3 n about the
// grid centre, -1024.0 elsewhere (host order, point (x, y) at y + x*n).
std::vector<float> CircleField(int n)
{
    std::vector<float> af(static_cast<size_t>(n) * n);
    const double c = (n - 1) / 2.0, fRadius = 0.3 * n;
    for (int x = 0; x < n; x++)
        for (int y = 0; y < n; y++) {
            double a = std::atan2(y - c, x - c);
            bool bInside = std::hypot(x - c, y - c) < fRadius;
            af[y + static_cast<size_t>(x) * n] =
                bInside ? static_cast<float>(5.0 + 3.0 * std::cos(a) + 2.0 * std::sin(2.0 * a))
                        : -1024.0f;
        }
    return af;
}

void BM_Extension(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const int iVariant = static_cast<int>(state.range(1));
    const bool bWorkspace = state.range(2) != 0;
    const std::vector<float> afField = CircleField(n);
    FloatGrid g = nullptr;
    iMemoryAllocation2D(&g, n, n);
    const int piDims[2] = {n, n};
    MarchWorkspace sWorkspace{};
    if (bWorkspace && !iMarchWorkspaceObtain(&sWorkspace, n, n))
        state.SkipWithError("no workspace");
    for (auto _ : state) {
        state.PauseTiming();
        GridFromHost(g, afField.data(), n, n);
        state.ResumeTiming();
        if (!extensionFMnHnData(piDims, g, iVariant, bWorkspace ? &sWorkspace : nullptr))
            state.SkipWithError("extension failed");
        benchmark::ClobberMemory();
    }
    MarchWorkspaceRelease(&sWorkspace);
    MemoryFree2D(&g, n);
}

} // namespace

BENCHMARK(BM_Extension)
    ->ArgNames({"n", "copy", "workspace"})
    ->ArgsProduct({{256, 512, 1024}, {EXTENSION_COPY, EXTENSION_IN_PLACE}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
