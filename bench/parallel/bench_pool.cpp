// The pool's own cost per loop, as the segmentation loop meets it: a burst of loops with serial
// work between them, on a grid that fits in one core's cache.
//
//   BM_Loop/chunks:c/work_us:w/gap_us:g   one loop of c chunks of about w us of arithmetic each,
//                                         after g us of serial work on the calling thread; the
//                                         time per loop is reported without the gap (counter
//                                         loop_us), so on one thread it is about c * w
//   BM_Tiny/gap_us:g                      a loop too small to share (one chunk): what every
//                                         parallel_for costs when it stays on the caller
//
// Run at several thread counts with bench/parallel/speedups.py, or by hand with
// OSTREL_NUM_THREADS set.
#include "parallel/parallel_for.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

// Steps of dependent arithmetic per microsecond, calibrated once: the fastest of several short
// runs, the one the machine disturbed least, so that the work per chunk is alike across runs.
double g_dSink = 0.0;
long g_lStepsPerMicrosecond = 0;

double Spin(long lSteps, double d)
{
    for (long i = 0; i < lSteps; i++)
        d = std::sqrt(d + 1.0);
    return d;
}

long StepsPerMicrosecond()
{
    if (g_lStepsPerMicrosecond == 0) {
        const long lSteps = 200000;
        double dLeast = 0.0;
        for (int i = 0; i < 9; i++) {
            const auto t0 = std::chrono::steady_clock::now();
            g_dSink += Spin(lSteps, 1.0 + i);
            const auto t1 = std::chrono::steady_clock::now();
            const double dUs = std::chrono::duration<double, std::micro>(t1 - t0).count();
            if (i == 0 || dUs < dLeast)
                dLeast = dUs;
        }
        g_lStepsPerMicrosecond = static_cast<long>(lSteps / (dLeast > 0.0 ? dLeast : 1.0));
        if (g_lStepsPerMicrosecond < 1)
            g_lStepsPerMicrosecond = 1;
    }
    return g_lStepsPerMicrosecond;
}

void BM_Loop(benchmark::State &state)
{
    const ptrdiff_t iChunks = state.range(0);
    const long lWork = state.range(1) * StepsPerMicrosecond();
    const long lGap = state.range(2) * StepsPerMicrosecond();
    std::vector<double> adOut(static_cast<size_t>(iChunks), 0.0);
    double dLoop = 0.0;
    for (auto _ : state) {
        g_dSink += Spin(lGap, 2.0);
        const auto t0 = std::chrono::steady_clock::now();
        parallel_for_chunks(iChunks, 1, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
            for (ptrdiff_t c = iBegin; c < iEnd; c++)
                adOut[static_cast<size_t>(c)] = Spin(lWork, static_cast<double>(c));
        });
        const auto t1 = std::chrono::steady_clock::now();
        dLoop += std::chrono::duration<double, std::micro>(t1 - t0).count();
    }
    benchmark::DoNotOptimize(adOut.data());
    state.counters["loop_us"] = dLoop / static_cast<double>(state.iterations());
    state.counters["threads"] = parallel_threads();
}

void BM_Tiny(benchmark::State &state)
{
    const long lGap = state.range(0) * StepsPerMicrosecond();
    double dOut = 0.0;
    for (auto _ : state) {
        g_dSink += Spin(lGap, 2.0);
        parallel_for_chunks(1, 1, [&](ptrdiff_t, ptrdiff_t) { dOut += 1.0; });
    }
    benchmark::DoNotOptimize(dOut);
}

} // namespace

BENCHMARK(BM_Loop)
    ->ArgNames({"chunks", "work_us", "gap_us"})
    ->Args({8, 5, 0})
    ->Args({8, 5, 30})
    ->Args({8, 5, 300})
    ->Args({8, 5, 1500})
    ->Args({32, 3, 30})
    ->Args({32, 3, 1500})
    ->Args({3, 10, 30})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tiny)->ArgName("gap_us")->Arg(0)->Arg(30)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
