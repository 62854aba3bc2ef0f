// Whole calls of the segmentation loop, timed per call; the counter sec_per_iteration is the call's
// time over its iterations. The peer scripts beside this file take differences of two iteration
// counts where they want the marginal cost of an iteration (the call's set-up left out).
//
//   BM_Arch/iterations:n        217 x 180 arch, 3 modes, all forces, Uin/Uout every iteration,
//                               re-distancing every 5
//   BM_Boundary/n:S/iterations:n  boundary force alone on an S x S disc image (the peer's input
//                               when OSTREL_BENCH_DATA names a folder, see below), re-distancing
//                               every 5
//   BM_Disc/n:S/K:k/radius:r/iterations:n  all forces, k modes, a disc of radius r on S x S,
//                               Uin/Uout every 5 iterations, re-distancing every 5
//
// With OSTREL_BENCH_DATA set, BM_Boundary reads its edge indicator and start phi from
// g_<S>.f32 and phi_<S>.f32 there (float32, host order) as itk_peers.py writes them; otherwise it
// uses the disc of loop_inputs.h and the same start. The source only calls iLevelSetEvolution, so the same file also
// builds against an earlier revision's cores (against_revision.py).
#include "segmentation/evolution.h"

#include "loop_inputs.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using loopbench::LoopInputs;
using loopbench::Object;

bool ReadFloats(const std::string &sPath, std::vector<float> &v)
{
    FILE *pf = std::fopen(sPath.c_str(), "rb");
    if (!pf)
        return false;
    const size_t iRead = std::fread(v.data(), sizeof(float), v.size(), pf);
    std::fclose(pf);
    return iRead == v.size();
}

struct CallOutputs {
    std::vector<float> phiOut, prior, approx, uin, uout, unused, coef;
    float afPose[9];
    explicit CallOutputs(const LoopInputs &in)
        : phiOut(in.image.size()), prior(in.image.size()), approx(in.image.size()),
          uin(in.image.size()), uout(in.image.size()), unused(in.image.size() * 15),
          coef(in.K > 0 ? in.K : 1)
    {
    }
    void Reset(const LoopInputs &in)
    {
        loopbench::StartPose(in, afPose);
        uin = in.uin;
        uout = in.uout;
        coef.assign(coef.size(), 0.0f);
    }
    int iCall(const LoopInputs &in)
    {
        loopbench::ThreadsForCall();
        const int iOk = iLevelSetEvolution(in.piDims, in.piDims3, in.afParameters, in.phi.data(),
                                  phiOut.data(), in.image.data(), in.afBoundary, in.edge.data(),
                                  in.afShape, prior.data(), afPose, coef.data(), in.modes.data(),
                                  in.eigen.data(), in.mean.data(), in.afRegion, approx.data(),
                                  uin.data(), uout.data(), unused.data());
        loopbench::ThreadsAfterCall();
        return iOk;
    }
};

// Runs the call once per benchmark iteration, every call from the same start, after one call
// that is not timed: the C library's allocator then holds what a process that has called the
// plug-in before holds (it keeps large freed blocks once it has seen some), so the first call's
// fresh pages do not weigh on one benchmark and not on another. With OSTREL_BENCH_COLD set there
// is no such call: the first timed call is the process's first.
void RunCalls(benchmark::State &state, const LoopInputs &in)
{
    CallOutputs out(in);
    int iFailed = 0;
    if (!std::getenv("OSTREL_BENCH_COLD")) {
        out.Reset(in);
        iFailed += !out.iCall(in);
    }
    for (auto _ : state) {
        state.PauseTiming();
        out.Reset(in);
        state.ResumeTiming();
        iFailed += !out.iCall(in);
        benchmark::DoNotOptimize(out.phiOut.data());
        benchmark::ClobberMemory();
    }
    if (iFailed)
        state.SkipWithError("the segmentation failed");
#if OSTREL_BENCH_THREADS
    state.counters["threads"] = parallel_threads();
#endif
    state.counters["sec_per_iteration"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * in.afParameters[1],
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Arch(benchmark::State &state)
{
    const LoopInputs in =
        loopbench::MakeLoopInputs(Object::Arch, 0, 0.0, 3, static_cast<int>(state.range(0)), 1);
    RunCalls(state, in);
}

void BM_Boundary(benchmark::State &state)
{
    const int S = static_cast<int>(state.range(0));
    LoopInputs in = loopbench::MakeLoopInputs(Object::Disc, S, 0.23 * S, 0,
                                              static_cast<int>(state.range(1)), 1);
    in.afShape[0] = in.afShape[1] = 0.0f;
    in.afRegion[0] = 0.0f;
    in.afBoundary[2] = 1.0f;
    in.afParameters[3] = 0.3f;
    // the peer's start: a circle of radius 0.39 S about the disc, phi = r - 0.39 S
    const double c = 0.5 * (S - 1);
    for (int x = 0; x < S; x++)
        for (int y = 0; y < S; y++)
            in.phi[static_cast<size_t>(y) + static_cast<size_t>(x) * S] =
                static_cast<float>(std::hypot(x - c, y - c) - 0.39 * S);
    if (const char *pcDir = std::getenv("OSTREL_BENCH_DATA")) {
        const std::string sDir(pcDir), sSize = std::to_string(S);
        if (!ReadFloats(sDir + "/g_" + sSize + ".f32", in.edge) ||
            !ReadFloats(sDir + "/phi_" + sSize + ".f32", in.phi)) {
            state.SkipWithError("cannot read the inputs in OSTREL_BENCH_DATA");
            return;
        }
    }
    RunCalls(state, in);
}

void BM_Disc(benchmark::State &state)
{
    const int S = static_cast<int>(state.range(0));
    const LoopInputs in = loopbench::MakeLoopInputs(
        Object::Disc, S, static_cast<double>(state.range(2)), static_cast<int>(state.range(1)),
        static_cast<int>(state.range(3)), 5);
    RunCalls(state, in);
}

} // namespace

BENCHMARK(BM_Arch)->ArgName("iterations")->Arg(50)->Arg(400)->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Boundary)
    ->ArgNames({"n", "iterations"})
    ->ArgsProduct({{256, 512}, {10, 50, 110}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Disc)
    ->ArgNames({"n", "K", "radius", "iterations"})
    ->ArgsProduct({{512}, {5}, {32, 64, 128}, {10, 50}})
    ->Args({1024, 5, 256, 5})
    ->Args({1024, 5, 256, 25})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
