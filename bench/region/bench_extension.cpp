// Extension by fast marching of a field defined inside a circle, on square grids of 256, 512 and
// 1024 points a side, on memory obtained per call and on one workspace lent to every call as the
// segmentation loop lends it. bench/region/peers.py runs this beside scikit-fmm's extension_velocities.
// BM_ExtensionUinUout: the four extensions of a region recomputation on a 217 x 180 arch, on the
// loop's blocks, with 1, 2, 4 and 8 threads (side by side from 2).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kernel/grid.h"
#include "kernel/march_workspace.h"
#include "parallel/parallel_for.h"
#include "region/extension.h"
#include "region/region_force.h"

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

// The region grids of a run state about an arch (the upper half of a ring about the grid centre,
// radii 0.2 and 0.4 of the width, psi its signed distance in the ring's metric, positive inside)
// and an image of two levels with a ripple: Uin and Uout after one smoothing step, with the
// undefined marks the extensions start from, and G2Uin and G2Uout from them.
struct ArchRegion {
    int N, M;
    OstrelState s{};
    std::vector<float> afImage;
    FloatGrid *apGrids[10];
    std::vector<std::vector<float>> aafSaved;

    ArchRegion(int iCols, int iRows) : N(iCols), M(iRows), afImage(static_cast<size_t>(N) * M)
    {
        FloatGrid *ap[10] = {&s.ppfHeavisideIn, &s.ppfHeavisideOut, &s.ppfUin,    &s.ppfUout,
                             &s.ppfUinOld,      &s.ppfUoutOld,      &s.ppfG2Uin,  &s.ppfG2Uout,
                             &s.ppfRegionTerm,  &s.ppfShapePrior};
        for (int k = 0; k < 10; k++) {
            apGrids[k] = ap[k];
            iMemoryAllocation2D(ap[k], N, M);
        }
        s.fHeavisideZero = 0.5f;
        const double cx = N / 2.0, cy = M * 0.6, r0 = 0.2 * N, r1 = 0.4 * N, e = 1.5;
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++) {
                const double r = std::hypot(x - cx, y - cy);
                const double psi = std::fmin(std::fmin(r - r0, r1 - r), cy - y);
                const double H = psi > e    ? 1.0
                                 : psi < -e ? 0.0
                                            : 0.5 * (psi / e + 1 + std::sin(3.1415926 * psi / e) / 3.1415926);
                s.ppfHeavisideIn[x][y] = static_cast<float>(H);
                s.ppfHeavisideOut[x][y] = static_cast<float>(1.0 - H);
                const float fImage = (psi > 0 ? 0.8f : 0.2f) + 0.05f * static_cast<float>(std::sin(0.3 * x + 0.2 * y));
                afImage[y + static_cast<size_t>(x) * M] = fImage;
                s.ppfUinOld[x][y] = 0.8f;
                s.ppfUoutOld[x][y] = 0.2f;
            }
        UpdateUinUout(N, M, &s, afImage.data(), 0.5f, 0.2f);
        for (FloatGrid g : {s.ppfUin, s.ppfUout})
            aafSaved.push_back(Saved(g));
    }
    ~ArchRegion()
    {
        for (FloatGrid *pp : apGrids)
            MemoryFree2D(pp, N);
    }
    std::vector<float> Saved(FloatGrid g) const
    {
        std::vector<float> af(static_cast<size_t>(N) * M);
        GridToHost(af.data(), g, M, N);
        return af;
    }
    void Restore()
    {
        GridFromHost(s.ppfUin, aafSaved[0].data(), M, N);
        GridFromHost(s.ppfUout, aafSaved[1].data(), M, N);
    }
};

void BM_ExtensionUinUout(benchmark::State &state)
{
    const int iThreads = static_cast<int>(state.range(0));
    parallel_set_threads(iThreads);
    ArchRegion r(217, 180);
    MarchWorkspace sWorkspace{};
    ExtensionBlocks sBlocks{};
    if (!iMarchWorkspaceObtain(&sWorkspace, r.M, r.N))
        state.SkipWithError("no workspace");
    r.s.psMarchWorkspace = &sWorkspace;
    r.s.psExtensionBlocks = iExtensionBlocksObtain(&sBlocks, r.M, r.N) ? &sBlocks : nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        r.Restore();
        state.ResumeTiming();
        ExtensionUinUout(r.N, r.M, &r.s, 1);
        benchmark::ClobberMemory();
    }
    ExtensionBlocksRelease(&sBlocks);
    MarchWorkspaceRelease(&sWorkspace);
    parallel_release();
    parallel_set_threads(0);
}

} // namespace

BENCHMARK(BM_ExtensionUinUout)
    ->ArgName("threads")
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK(BM_Extension)
    ->ArgNames({"n", "copy", "workspace"})
    ->ArgsProduct({{256, 512, 1024}, {EXTENSION_COPY, EXTENSION_IN_PLACE}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
