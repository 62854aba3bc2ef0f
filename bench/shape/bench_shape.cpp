// Per-iteration cost of the full loop with all three forces, and of its shape and region parts:
// the shape prior with its warps, the re-distancing of the enlarging path, the recomputation of
// the region data, and the pose and mode sums.
//
// The image: a bright disc of radius n/4 at the centre with deterministic noise; the model: the
// circle's signed distance as mean and K smooth modes. bench/shape/peers.py times scikit-image's
// chan_vese on the same image and prints the ratios.
#include "seam/seam.h"
#include "kernel/sdf.h"
#include "region/pose_update.h"
#include "region/region_force.h"
#include "segmentation/evolution.h"
#include "state/ostrel_state.h"
#include "shape/contour_center.h"
#include "shape/shape_prior.h"
#include "bspline/bspline_group.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace
{

constexpr int kiIterations = 10; // loop iterations per measured call

struct Inputs {
    int n, K;
    int piDims[2], piDims3[3];
    std::vector<float> phi, image, edge, modes, eigen, mean, uin, uout;
    float afParameters[4] = {1.0f, static_cast<float>(kiIterations), 5.0f, 0.3f};
    float afBoundary[3] = {1.0f, 1.0f, 1.0f};
    float afShape[3] = {0.5f, 1.0f, 0.0f};
    float afRegion[4] = {1.0f, 0.5f, 5.0f, 0.2f};
    float afPose[9];

    Inputs(int iSize, int iModes)
        : n(iSize), K(iModes), piDims{iSize, iSize}, piDims3{iSize, iSize, iModes}
    {
        const size_t m = static_cast<size_t>(n) * n;
        phi.resize(m);
        image.resize(m);
        edge.assign(m, 1.0f);
        mean.resize(m);
        modes.resize(m * K);
        eigen.resize(K);
        const float c = 0.5f * (n - 1), r = 0.25f * n;
        for (int x = 0; x < n; x++)
            for (int y = 0; y < n; y++) {
                const size_t i = static_cast<size_t>(y) + static_cast<size_t>(x) * n;
                const double d = std::hypot(x - c, y - c);
                const double dNoise = std::sin(12.9898 * x + 78.233 * y) * 43758.5453;
                image[i] =
                    static_cast<float>(10.0 * (d <= r) + 4.0 * (dNoise - std::floor(dNoise)) - 2.0);
                phi[i] = static_cast<float>(d - 1.2 * r);
                mean[i] = static_cast<float>(r - d);
                for (int k = 0; k < K; k++)
                    modes[i + m * k] =
                        static_cast<float>(std::cos((k + 1) * std::atan2(y - c, x - c)) *
                                               std::exp(-std::fabs(d - r) / 8.0) / n +
                                           1e-4);
            }
        for (int k = 0; k < K; k++)
            eigen[k] = 4.0f / (k + 1);
        uin.assign(m, 9.0f);
        uout.assign(m, 1.0f);
        ResetPose();
    }
    void ResetPose()
    {
        const float c = 0.5f * (n - 1) + 1.0f; // 1-based
        const float afStart[9] = {c, c, 1.05f, 0.05f, 1.0f, -1.0f, 0.0f, 0.0f, 0.0f};
        for (int i = 0; i < 9; i++)
            afPose[i] = afStart[i];
    }
};

// The full loop: kiIterations iterations per call, counter "iteration" = time per iteration.
void BM_FullLoop(benchmark::State &state)
{
    Inputs in(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const size_t m = in.image.size();
    std::vector<float> phiOut(m), prior(m), approx(m), uin(m), uout(m), unused(m), coef(in.K);
    for (auto _ : state) {
        in.ResetPose();
        uin = in.uin;
        uout = in.uout;
        coef.assign(in.K, 0.0f);
        iLevelSetEvolution(in.piDims, in.piDims3, in.afParameters, in.phi.data(), phiOut.data(),
                           in.image.data(), in.afBoundary, in.edge.data(), in.afShape, prior.data(),
                           in.afPose, coef.data(), in.modes.data(), in.eigen.data(), in.mean.data(),
                           in.afRegion, approx.data(), uin.data(), uout.data(), unused.data());
        benchmark::DoNotOptimize(phiOut.data());
    }
    state.counters["iteration"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kiIterations,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A run state with all three forces on, prepared as one iteration finds it.
struct PreparedState {
    Inputs in;
    OstrelState s{};
    std::vector<float> coef, scratch;
    PreparedState(int n, int K)
        : in(n, K), coef(K, 0.1f), scratch(WarpGroupScratchFloats(n, n))
    {
        iOstrelMemoryAllocation(&s, in.piDims, in.piDims3, in.afBoundary, in.afShape, in.afRegion);
        s.pfWarpScratch = scratch.data(); // as the loop obtains them
        s.pfModeCoefficients = pfShapeModeCoefficients(n, n, in.modes.data(), K);
        s.fEpsilon = 1.5f;
        s.iSplineDegree = 3;
        s.fHeavisideZero = 0.5f;
        for (int i = 0; i < 2; i++)
            in.afPose[i] -= 1.0f;
        s.fXCenter = in.afPose[0];
        s.fYCenter = in.afPose[1];
        s.fMaxMeanShape = in.mean[0];
        GridFromHost(s.ppfPhi, in.phi.data(), n, n);
        GridFromHost(s.ppfUin, in.uin.data(), n, n);
        GridFromHost(s.ppfUinOld, in.uin.data(), n, n);
        GridFromHost(s.ppfUout, in.uout.data(), n, n);
        GridFromHost(s.ppfUoutOld, in.uout.data(), n, n);
        for (int x = 0; x < n; x++)
            for (int y = 0; y < n; y++) {
                const float p = s.ppfPhi[x][y];
                s.ppfDirac[x][y] =
                    std::fabs(p) <= 1.5f
                        ? static_cast<float>((0.5 / 1.5) * (1.0 + std::cos(3.1415926 * p / 1.5)))
                        : 0.0f;
            }
        ContourCenter(n, n, &s, &s.fXCenter, &s.fYCenter, &s.fLengthContour, 1);
        Prior();
    }
    ~PreparedState()
    {
        ZeroFree(s.pfModeCoefficients);
        OstrelMemoryFree(&s, in.piDims, in.piDims3, in.afBoundary, in.afShape, in.afRegion);
    }
    void Prior()
    {
        ShapePrior(in.n, in.n, &s, in.piDims3, in.modes.data(), in.eigen.data(), in.mean.data(),
                   in.K, coef.data(), 0, in.afPose, in.afShape, in.afRegion, in.afParameters);
    }
};

// ShapePrior in the branch of all three forces: reconstruction, 3 + K full warps, Dirac and
// Heaviside of the prior.
void BM_ShapePriorWarps(benchmark::State &state)
{
    PreparedState p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state)
        p.Prior();
}

// The re-distancing of the enlarging path: iFM2D_SDF over a band of 3 M.
void BM_ReDistancing(benchmark::State &state)
{
    PreparedState p(static_cast<int>(state.range(0)), 1);
    const int n = p.in.n;
    std::vector<float> afPsi(static_cast<size_t>(n) * n);
    GridToHost(afPsi.data(), p.s.ppfShapePrior, n, n);
    for (auto _ : state) {
        state.PauseTiming();
        GridFromHost(p.s.ppfShapePrior, afPsi.data(), n, n);
        state.ResumeTiming();
        iFM2D_SDF(p.s.ppfShapePrior, p.in.piDims, 3.0f * n);
    }
}

// One recomputation of the region data (smoothing step, four extensions, force), which runs in
// iterations 0 and 1 and then every iUinUoutPeriod-th.
void BM_RegionRecomputation(benchmark::State &state)
{
    PreparedState p(static_cast<int>(state.range(0)), 1);
    p.s.iIteration = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            UpdateRegionForce(p.in.n, p.in.n, &p.s, p.in.image.data(), p.in.afRegion, 1));
}

// RegionTerm in an iteration without recomputation: the shape and region pose sums, the mode
// sums and the updates.
void BM_PoseSums(benchmark::State &state)
{
    PreparedState p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    p.s.iIteration = 0;
    UpdateRegionForce(p.in.n, p.in.n, &p.s, p.in.image.data(), p.in.afRegion, 1);
    p.s.iIteration = 2;
    for (auto _ : state) {
        float afPose[9], afCoef[16];
        for (int i = 0; i < 9; i++)
            afPose[i] = p.in.afPose[i];
        for (int k = 0; k < p.in.K; k++)
            afCoef[k] = p.coef[k];
        RegionTerm(p.in.n, p.in.n, &p.s, p.in.modes.data(), p.in.eigen.data(), p.in.K, afCoef, 0,
                   afPose, p.in.afShape, 0.3f, p.in.afRegion, p.in.image.data(), p.in.afParameters);
        benchmark::DoNotOptimize(afPose);
    }
}

void SizesAndModes(benchmark::internal::Benchmark *b)
{
    for (int n : {128, 256, 512})
        for (int K : {5, 10})
            b->Args({n, K});
    b->ArgNames({"n", "K"})->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_FullLoop)->Apply(SizesAndModes);
BENCHMARK(BM_ShapePriorWarps)->Apply(SizesAndModes);
BENCHMARK(BM_PoseSums)->Apply(SizesAndModes);
BENCHMARK(BM_ReDistancing)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->ArgName("n")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegionRecomputation)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->ArgName("n")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
