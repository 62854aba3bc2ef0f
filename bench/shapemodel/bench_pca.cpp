// Decomposition of K training shapes of S x S pixels, as the shape-model plug-in runs it. The
// shapes are the unions of two discs that bench/shapemodel/peers.py builds by the same formula.
#include "shapemodel/pca.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Signed distance outside the union of two discs placed by the golden-ratio sequence.
std::vector<float> TrainingShapes(int iSide, int iK)
{
    std::vector<float> data(static_cast<size_t>(iSide) * iSide * iK);
    const double fGolden = 0.6180339887498949; // (sqrt(5) - 1) / 2
    for (int j = 0; j < iK; j++) {
        double t1 = std::fmod((j + 1) * fGolden, 1.0), t2 = std::fmod((j + 1) * 2 * fGolden, 1.0);
        double cx1 = iSide * (0.2 + 0.5 * t1), cy1 = iSide * (0.25 + 0.4 * t2);
        double cx2 = iSide * (0.3 + 0.5 * t2), cy2 = iSide * (0.2 + 0.5 * t1);
        double r1 = iSide * (0.1 + 0.1 * t2), r2 = iSide * (0.08 + 0.12 * t1);
        for (int x = 0; x < iSide; x++)
            for (int y = 0; y < iSide; y++) {
                double d1 = std::sqrt((x - cx1) * (x - cx1) + (y - cy1) * (y - cy1)) - r1;
                double d2 = std::sqrt((x - cx2) * (x - cx2) + (y - cy2) * (y - cy2)) - r2;
                data[y + static_cast<size_t>(x) * iSide + static_cast<size_t>(j) * iSide * iSide] =
                    static_cast<float>(d1 < d2 ? d1 : d2);
            }
    }
    return data;
}

void BM_PcaDecomposition(benchmark::State &state)
{
    int iSide = static_cast<int>(state.range(0));
    int iK = static_cast<int>(state.range(1));
    std::vector<float> data = TrainingShapes(iSide, iK);
    int piDims3[3] = {iSide, iSide, iK};
    for (auto _ : state) {
        PcaWorkData s = {};
        int iNbPc = 0;
        if (!iPcaDecomposition(data.data(), piDims3, 0.95f, &iNbPc, &s, 1))
            state.SkipWithError("decomposition failed");
        benchmark::DoNotOptimize(s.ppfEVecTemp);
        PcaWorkDataFree(&s, piDims3);
    }
}

} // namespace

BENCHMARK(BM_PcaDecomposition)
    ->ArgsProduct({{128, 256}, {20, 50, 100}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
