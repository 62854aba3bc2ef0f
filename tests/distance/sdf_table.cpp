// Both signed distance routines (SDF_FM and iFM2D_SDF) on a fixed table of images, every result
// printed as the hexadecimal bits of its floats, one line per run. Two builds that print the same
// lines compute the same bits; a change that should only touch overflowing or denormal points is
// checked by comparing this table before and after it (the lines of runs holding such values are
// marked, so they can be told apart).
//
// Usage: sdf_table [runs]   (default 400 runs; the table is the same on every machine)
#include "distance/sdf_fm.h"
#include "kernel/grid.h"
#include "kernel/sdf.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A small fixed generator, so that the table does not depend on the C library.
struct Lcg {
    uint64_t s;
    uint32_t Next()
    {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(s >> 33);
    }
    double Unit() { return Next() / 2147483648.0; } // [0, 1)
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
};

uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// One image of the table: a smooth level set of one of several families, with a share of its
// points replaced by special values on some runs.
std::vector<float> MakeImage(Lcg &r, int M, int N, int iFamily, bool *pbSpecial)
{
    std::vector<float> phi(static_cast<size_t>(M) * N);
    const double cx = r.Unit() * N, cy = r.Unit() * M, rad = 1 + r.Unit() * (M + N) / 3.0;
    const double fScale = std::pow(10.0, r.Below(7) - 3);
    const double a = r.Unit() * 6.3;
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++) {
            double v;
            switch (iFamily) {
            case 0: v = rad - std::hypot(x - cx, y - cy); break;               // disk
            case 1: v = (x - cx) * std::cos(a) + (y - cy) * std::sin(a); break; // straight line
            case 2: v = r.Unit() - 0.5; break;                                 // noise
            case 3: v = (r.Below(2) ? 1.0 : -1.0); break;                      // +-1 mask noise
            case 4: v = std::hypot(x - cx, y - cy) < rad ? 1.0 : -1.0; break;  // +-1 disk mask
            default: v = std::sin(x * 0.7 + a) * std::cos(y * 0.5) + 0.1; break;
            }
            phi[static_cast<size_t>(x) * M + y] = static_cast<float>(v * fScale);
        }
    *pbSpecial = false; // set where a value is beyond 1e19 in magnitude or denormal
    if (r.Below(3) == 0) {
        const int iCount = 1 + r.Below(static_cast<int>(phi.size() / 4) + 1);
        for (int i = 0; i < iCount; i++) {
            const size_t k = static_cast<size_t>(r.Below(static_cast<int>(phi.size())));
            const float fSign = r.Below(2) ? 1.0f : -1.0f;
            switch (r.Below(8)) {
            case 0: phi[k] = fSign * 1.0e20f; *pbSpecial = true; break;
            case 1: phi[k] = fSign * FLT_MAX; *pbSpecial = true; break;
            case 2: phi[k] = fSign * 1.0e-40f; *pbSpecial = true; break;
            case 3: phi[k] = fSign * FLT_TRUE_MIN; *pbSpecial = true; break;
            case 4: phi[k] = fSign * 0.0f; break;
            case 5: phi[k] = fSign * 1.0e18f; break; // large, squares still finite
            case 6: phi[k] = fSign * 1.0e-30f; break; // tiny, squares underflow
            default: phi[k] = fSign * 0.0005f; break;
            }
        }
    }
    return phi;
}

void PrintRun(const char *pcName, int iRun, bool bSpecial, int iResult, const std::vector<float> &v)
{
    std::printf("%s %d %c %d", pcName, iRun, bSpecial ? 'S' : '-', iResult);
    for (float f : v)
        std::printf(" %08x", Bits(f));
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    const int iRuns = argc > 1 ? std::atoi(argv[1]) : 400;
    Lcg r{12345};
    for (int iRun = 0; iRun < iRuns; iRun++) {
        const int M = 3 + r.Below(20), N = 3 + r.Below(20);
        bool bSpecial = false;
        const std::vector<float> phi = MakeImage(r, M, N, r.Below(6), &bSpecial);
        const float pfBands[] = {1.0f, 2.0f, 3.5f, 1.0e6f, INFINITY};
        const float fBand = pfBands[r.Below(5)];
        const int iSteps = r.Below(4) == 0 ? -1 : r.Below(4);
        int piDims[2] = {M, N};

        std::vector<float> sdf(phi.size(), 7.0f);
        const int iFm = SDF_FM(phi.data(), sdf.data(), piDims, fBand, iSteps);
        PrintRun("SDF_FM", iRun, bSpecial, iFm, sdf);

        FloatGrid g = nullptr;
        if (!iMemoryAllocation2D(&g, N, M))
            return 1;
        GridFromHost(g, phi.data(), M, N);
        const int iK = iFM2D_SDF(g, piDims, fBand);
        std::vector<float> out(phi.size());
        GridToHost(out.data(), g, M, N);
        MemoryFree2D(&g, N);
        PrintRun("iFM2D_SDF", iRun, bSpecial, iK, out);
    }
    return 0;
}
