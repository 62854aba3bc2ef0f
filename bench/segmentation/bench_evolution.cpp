// Time per iteration of the boundary-only evolution loop, and of the same loop on an empty band
// (every full-grid pass runs, no point moves), which gives the share of the full-grid passes.
//
// Input: a disk of radius 0.23 S on an S x S grid. With OSTREL_BENCH_DATA set to a directory, the
// edge indicator and the initial phi are read from g_<S>.f32 and phi_<S>.f32 there (float32,
// host order), as bench/segmentation/peers.py writes them for the peer; otherwise a smooth edge
// indicator of the disk is computed here.
#include "segmentation/evolution.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kiIterations = 50;

struct BenchInput {
    int S;
    std::vector<float> edge, phi;
};

bool ReadFloats(const std::string &sPath, std::vector<float> &v)
{
    FILE *pf = std::fopen(sPath.c_str(), "rb");
    if (!pf)
        return false;
    const size_t iRead = std::fread(v.data(), sizeof(float), v.size(), pf);
    std::fclose(pf);
    return iRead == v.size();
}

BenchInput MakeInput(int S)
{
    BenchInput in{S, std::vector<float>(static_cast<size_t>(S) * S),
                  std::vector<float>(static_cast<size_t>(S) * S)};
    const char *pcDir = std::getenv("OSTREL_BENCH_DATA");
    if (pcDir) {
        const std::string sDir(pcDir), sSize = std::to_string(S);
        if (ReadFloats(sDir + "/g_" + sSize + ".f32", in.edge) &&
            ReadFloats(sDir + "/phi_" + sSize + ".f32", in.phi))
            return in;
        std::fprintf(stderr, "cannot read the inputs of size %d in %s\n", S, pcDir);
        std::exit(1);
    }
    const double dCentre = (S - 1) / 2.0, dDisk = 0.23 * S, dStart = 0.39 * S;
    for (int x = 0; x < S; x++)
        for (int y = 0; y < S; y++) {
            const double r = std::hypot(x - dCentre, y - dCentre);
            // gradient magnitude of a disk of height 10 blurred with sigma 2
            const double dGrad = 10.0 / (2.0 * std::sqrt(2.0 * 3.1415926)) *
                                 std::exp(-(r - dDisk) * (r - dDisk) / 8.0);
            in.edge[static_cast<size_t>(y) + static_cast<size_t>(x) * S] =
                static_cast<float>(1.0 / (1.0 + dGrad * dGrad));
            in.phi[static_cast<size_t>(y) + static_cast<size_t>(x) * S] =
                static_cast<float>(r - dStart);
        }
    return in;
}

void RunLoop(benchmark::State &state, bool bEmptyBand, float fPeriod)
{
    const int S = static_cast<int>(state.range(0));
    BenchInput in = MakeInput(S);
    if (bEmptyBand)
        in.phi.assign(in.phi.size(), 100.0f);
    const size_t iSize = in.phi.size();
    const int piDims[2] = {S, S}, piDims3[3] = {S, S, 0};
    const float afParameters[4] = {1, kiIterations, fPeriod, 0.3f};
    const float afBoundary[3] = {1, 1, 1}, afShape[3] = {0, 0, 0}, afRegion[4] = {0, 0, 0, 0};
    std::vector<float> phiOut(iSize), prior(iSize), approx(iSize), uin(iSize), uout(iSize),
        image(iSize), pose(9), coef(1);
    for (auto _ : state) {
        int iOk = iLevelSetEvolution(piDims, piDims3, afParameters, in.phi.data(), phiOut.data(),
                                     image.data(), afBoundary, in.edge.data(), afShape,
                                     prior.data(), pose.data(), coef.data(), nullptr, nullptr,
                                     image.data(), afRegion, approx.data(), uin.data(),
                                     uout.data(), nullptr);
        benchmark::DoNotOptimize(iOk);
        benchmark::ClobberMemory();
    }
    state.counters["sec_per_iteration"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kiIterations,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BoundaryLoop(benchmark::State &state) { RunLoop(state, false, 5); }
void BM_BoundaryLoopNoReinit(benchmark::State &state) { RunLoop(state, false, 0); }
void BM_EmptyBand(benchmark::State &state) { RunLoop(state, true, 5); }
void BM_EmptyBandNoReinit(benchmark::State &state) { RunLoop(state, true, 0); }

} // namespace

BENCHMARK(BM_BoundaryLoop)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoundaryLoopNoReinit)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyBand)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyBandNoReinit)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
