// Working memory of whole segmentation calls, counted at the cores' allocator: what a call holds
// at most beyond what was held before it (peak_grid_floats, in floats per grid point, M x N
// floats being one grid), the blocks and bytes it obtains, what it still holds after returning
// (held_after_bytes, 0 when everything is given back), and the process's peak resident size.
// Two iteration counts per case show whether the working memory grows over a run; run each case
// in a process of its own (itk_peers.py does) for a resident size of that case alone.
//
//   BM_ArchMemory/iterations:n   the 217 x 180 arch of bench_loop.cpp (3 modes, all forces)
//   BM_DiscMemory/n:S/iterations:n  all forces, 5 modes, a disc of radius S/4
#include "segmentation/evolution.h"

#include "alloc_count.h"
#include "loop_inputs.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <vector>

namespace
{

using loopbench::LoopInputs;
using loopbench::Object;

void MeasureCall(benchmark::State &state, const LoopInputs &in)
{
    const size_t m = in.image.size();
    std::vector<float> phiOut(m), prior(m), approx(m), uin(m), uout(m), unused(m * 15);
    std::vector<float> coef(in.K > 0 ? in.K : 1);
    float afPose[9];
    AllocCounts before{}, after{};
    int iFailed = 0;
    for (auto _ : state) {
        loopbench::StartPose(in, afPose);
        uin = in.uin;
        uout = in.uout;
        coef.assign(coef.size(), 0.0f);
        ResetAllocCounts();
        before = CurrentAllocCounts();
        loopbench::ThreadsForCall();
        iFailed += !iLevelSetEvolution(in.piDims, in.piDims3, in.afParameters, in.phi.data(),
                                       phiOut.data(), in.image.data(), in.afBoundary,
                                       in.edge.data(), in.afShape, prior.data(), afPose,
                                       coef.data(), in.modes.data(), in.eigen.data(),
                                       in.mean.data(), in.afRegion, approx.data(), uin.data(),
                                       uout.data(), unused.data());
        loopbench::ThreadsAfterCall();
        after = CurrentAllocCounts();
        benchmark::DoNotOptimize(phiOut.data());
    }
    if (iFailed)
        state.SkipWithError("the segmentation failed");
    const double dGrid = 4.0 * static_cast<double>(m);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_grid_floats"] = static_cast<double>(after.iPeak - before.iHeld) / dGrid;
    state.counters["blocks_per_call"] = static_cast<double>(after.iBlocks);
    state.counters["obtained_grid_floats_per_iteration"] =
        static_cast<double>(after.iObtained) / dGrid / in.afParameters[1];
    state.counters["held_after_bytes"] = static_cast<double>(after.iHeld - before.iHeld);
    state.counters["max_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ArchMemory(benchmark::State &state)
{
    MeasureCall(state, loopbench::MakeLoopInputs(Object::Arch, 0, 0.0, 3,
                                                 static_cast<int>(state.range(0)), 1));
}

void BM_DiscMemory(benchmark::State &state)
{
    const int S = static_cast<int>(state.range(0));
    MeasureCall(state, loopbench::MakeLoopInputs(Object::Disc, S, 0.25 * S, 5,
                                                 static_cast<int>(state.range(1)), 5));
}

} // namespace

BENCHMARK(BM_ArchMemory)->ArgName("iterations")->Arg(100)->Arg(1000)->Iterations(1)->Unit(
    benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiscMemory)
    ->ArgNames({"n", "iterations"})
    ->ArgsProduct({{512}, {50, 500}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
