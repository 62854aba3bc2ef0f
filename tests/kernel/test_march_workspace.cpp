// The march workspace: obtained once, lent to many signed distances, left clean by each; and the
// signed distance on it against a plain whole-grid march on the same inputs.
#include "kernel/heap.h"
#include "kernel/march_workspace.h"
#include "kernel/sdf.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// A grid in host order with its line table.
struct Grid {
    int M, N;
    std::vector<float> host;
    std::vector<float *> lines;
    Grid(int iRows, int iCols, std::vector<float> values)
        : M(iRows), N(iCols), host(std::move(values)), lines(iCols)
    {
        for (int x = 0; x < N; x++)
            lines[x] = host.data() + static_cast<size_t>(x) * M;
    }
    Grid(const Grid &o) : Grid(o.M, o.N, o.host) {}
};

std::vector<uint32_t> Bits(const std::vector<float> &v)
{
    std::vector<uint32_t> u(v.size());
    std::memcpy(u.data(), v.data(), v.size() * sizeof(float));
    return u;
}

// The signed distance as its steps read, every pass over every point: the input's copy, far
// values by sign, seeds in loop order, the march, unreached points back to the input, the border
// ring, the copy into the grid.
std::vector<float> PlainSdf(const Grid &in, float fBand)
{
    const int M = in.M, N = in.N;
    const size_t P = static_cast<size_t>(M) * N;
    std::vector<float> phi = in.host, D(P);
    std::vector<int> burnt(P);
    NarrowBand sBand;
    EXPECT_EQ(iNarrowBandObtain(&sBand, P, P, M, "sNarBand"), 1);
    auto abs = [](float k) { return k >= 0 ? k : -k; };
    auto mn = [](float a, float b) { return b < a ? b : a; };
    auto mx = [](float a, float b) { return a < b ? b : a; };
    for (size_t k = 0; k < P; k++)
        D[k] = phi[k] >= 0 ? 1024.0f : -1024.0f;
    auto cross = [&](float p0, float v) {
        const float d = p0 - v;
        if (!(abs(d) > 0.001))
            return -1.0f;
        // a difference beyond the float range in double
        const float f = abs(d) <= FLT_MAX ? p0 / d : static_cast<float>(p0 / (static_cast<double>(p0) - v));
        return (f >= 0 && f <= 1) ? f : -1.0f;
    };
    // a product or squares that underflow in float in double
    auto corner = [](float sg, float a, float b) {
        const float fProduct = sg * a * b, fSquares = a * a + b * b;
        if (fProduct == 0 || fSquares == 0)
            return static_cast<float>(sg * static_cast<double>(a) * b /
                                      std::sqrt(static_cast<double>(a) * a + static_cast<double>(b) * b));
        return static_cast<float>(fProduct / std::sqrt(static_cast<double>(fSquares)));
    };
    for (int x = 1; x <= N - 2; x++)
        for (int y = 1; y <= M - 2; y++) {
            const size_t k = static_cast<size_t>(x) * M + y;
            const float p0 = phi[k], e = phi[k + M], w = phi[k - M], s = phi[k + 1], n = phi[k - 1];
            float d = D[k];
            if (abs(p0) < 0.001) {
                d = 0.0f;
            } else if (!(mx(mx(mx(p0, e), mx(w, s)), n) < 0 || mn(mn(mn(p0, e), mn(w, s)), n) > 0)) {
                const float dE = cross(p0, e), dS = cross(p0, s), dW = cross(p0, w), dN = cross(p0, n);
                const bool bX = dE >= 0 || dW >= 0, bY = dS >= 0 || dN >= 0;
                const float sg = p0 > 0 ? 1.0f : -1.0f;
                const float a = dE < 0 ? dW : (dW < 0 ? dE : mn(dE, dW));
                const float b = dS < 0 ? dN : (dN < 0 ? dS : mn(dS, dN));
                if (bX && bY)
                    d = corner(sg, a, b);
                else if (bX)
                    d = sg * a;
                else if (bY)
                    d = sg * b;
            }
            D[k] = d;
            if (abs(D[k]) < 1024.0f) {
                sBand.piFlagNarrowBand[k] = 1;
                HeapInsert(&sBand, D[k], x, y);
                burnt[k] = 1;
            }
        }
    while (sBand.iNbEntries > 0) {
        const int x = sBand.pix[0], y = sBand.piy[0];
        burnt[static_cast<size_t>(x) * M + y] = 1;
        HeapRemoveMin(&sBand);
        sBand.piFlagNarrowBand[static_cast<size_t>(x) * M + y] = 0;
        for (int i = x - 1; i <= x + 1; i++)
            for (int j = y - 1; j <= y + 1; j++) {
                if (i < 1 || i > N - 2 || j < 1 || j > M - 2)
                    continue;
                const size_t k = static_cast<size_t>(i) * M + j;
                if (burnt[k])
                    continue;
                const float v = D[k];
                float a, b;
                if (v > 0) {
                    a = mn(D[k + M], D[k - M]);
                    b = mn(D[k + 1], D[k - 1]);
                } else {
                    a = mn(abs(D[k + M]), abs(D[k - M]));
                    b = mn(abs(D[k + 1]), abs(D[k - 1]));
                }
                const float df = a - b;
                const float u = abs(df) <= 1.0f
                                    ? static_cast<float>(
                                          (a + b + std::sqrt(2.0 - static_cast<double>(df * df))) * 0.5)
                                    : mn(a, b) + 1.0f;
                D[k] = v > 0 ? u : -u;
                if (abs(D[k]) <= fBand) {
                    if (!sBand.piFlagNarrowBand[k]) {
                        sBand.piFlagNarrowBand[k] = 1;
                        HeapInsert(&sBand, D[k], i, j);
                    } else {
                        HeapUpdate(&sBand, D[k], i, j);
                    }
                }
            }
    }
    NarrowBandRelease(&sBand);
    for (size_t k = 0; k < P; k++)
        if (abs(D[k]) == 1024.0f)
            D[k] = phi[k];
    auto at = [&](int x, int y) -> float & { return D[static_cast<size_t>(x) * M + y]; };
    for (int x = 0; x < N; x++) {
        at(x, 0) = at(x, 1);
        at(x, M - 1) = at(x, M - 2);
    }
    for (int y = 0; y < M; y++) {
        at(0, y) = at(1, y);
        at(N - 1, y) = at(N - 2, y);
    }
    return D;
}

// Inputs that reach every branch of the lazy far values: circles and lines of either sign,
// values at and around the zero tolerance, exact zeros, positive points beside negative ones
// that are no seed, non-finite values, grids with no sign change, and signs alternating point by
// point (every point a seed, all four neighbours of the other sign), over the whole grid and in
// a patch of a positive grid.
std::vector<Grid> Inputs(int M, int N, unsigned uSeed)
{
    std::vector<Grid> grids;
    std::mt19937 gen(uSeed);
    std::uniform_real_distribution<float> uni(-3.0f, 3.0f);
    const size_t P = static_cast<size_t>(M) * N;
    auto make = [&](auto f) {
        std::vector<float> v(P);
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++)
                v[static_cast<size_t>(x) * M + y] = f(x, y);
        grids.emplace_back(M, N, v);
    };
    make([&](int x, int y) { return static_cast<float>(std::hypot(x - N / 2.0 + 0.3, y - M / 2.0) - M / 4.0); });
    make([&](int x, int y) { return static_cast<float>(M / 3.0 - std::hypot(x - N / 3.0, y - M / 2.0 - 0.2)); });
    make([&](int x, int) { return 2.0f * (x - N / 2.0f - 0.5f); });
    make([&](int, int) { return uni(gen); });
    make([&](int, int) { return uni(gen) > 2.0f ? -1.0f : 4.0f + uni(gen); }); // sparse negatives
    const float afTiny[] = {0.0f, -0.0f, 0.001f, -0.001f, 0.0011f, 0.0009f, -0.0005f, 1e-30f};
    make([&](int, int) {
        const float r = uni(gen);
        return r > 2.0f ? afTiny[static_cast<int>(gen() % 8)] : r;
    });
    const float afOdd[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 1024.0f, -1024.0f, 1e30f};
    make([&](int x, int y) {
        const float r = uni(gen);
        return r > 2.4f ? afOdd[gen() % 6] : static_cast<float>(x + y) - (M + N) / 2.0f + 0.25f;
    });
    make([&](int, int) { return 5.0f; });
    make([&](int, int) { return -2.0f - 0.001f * uni(gen); });
    make([&](int x, int y) { return ((x + y) % 2 ? 1.0f : -1.0f) * (2.0f + uni(gen)); });
    make([&](int x, int y) {
        const bool bPatch = x >= N / 4 && x < N / 2 + 1 && y >= 2 && y + 2 < M;
        return bPatch && (x + y) % 2 ? -1.5f : 1.5f + 0.1f * uni(gen);
    });
    return grids;
}

} // namespace

// Many different inputs one after the other on one workspace: each grid equals the plain march's
// bit for bit, and the block is clean after every call; for every size class, band 2, a band
// covering the grid, and a band of 0.
TEST(MarchWorkspace, SignedDistancesOnOneBlockEqualThePlainMarch)
{
    // 4096 rows are the most whose lines the seed scan flags on the stack; 4099 rows take the
    // scan of runs
    const int aiSizes[][2] = {{2, 2},   {3, 3},   {3, 5},    {5, 3},   {9, 8},
                              {21, 34}, {40, 33}, {4096, 4}, {4099, 5}};
    for (const auto &size : aiSizes) {
        const int M = size[0], N = size[1];
        FaultAllocReset();
        MarchWorkspace sWork;
        ASSERT_EQ(iMarchWorkspaceObtain(&sWork, M, N), 1);
        ASSERT_EQ(iMarchWorkspaceIsClean(&sWork), 1);
        int iRun = 0;
        for (float fBand : {2.0f, 1.0e9f, 0.0f})
            for (const Grid &in : Inputs(M, N, 17u * M + N)) {
                SCOPED_TRACE(testing::Message() << M << " x " << N << ", band " << fBand
                                                << ", input " << iRun++);
                const std::vector<float> expected = PlainSdf(in, fBand);
                Grid lent(in), perCall(in);
                const int piDims[2] = {M, N};
                // the lent call obtains nothing; the per-call one its seven arrays
                const long iBefore = FaultAllocRequests();
                ASSERT_EQ(iFM2D_SDF(lent.lines.data(), piDims, fBand, &sWork), 1);
                EXPECT_EQ(FaultAllocRequests(), iBefore);
                EXPECT_EQ(Bits(lent.host), Bits(expected));
                EXPECT_EQ(iMarchWorkspaceIsClean(&sWork), 1);
                // every interior point off the list of written points kept its input bits
                std::vector<char> listed(in.host.size());
                for (size_t t = 0; t < sWork.nWritten; t++)
                    listed[static_cast<size_t>(sWork.piTouched[t])] = 1;
                for (int x = 1; x + 1 < N; x++)
                    for (int y = 1; y + 1 < M; y++) {
                        const size_t k = static_cast<size_t>(x) * M + y;
                        if (!listed[k]) {
                            ASSERT_EQ(Bits({lent.host[k]}), Bits({in.host[k]})) << x << ", " << y;
                        }
                    }
                ASSERT_EQ(iFM2D_SDF(perCall.lines.data(), piDims, fBand, nullptr), 1);
                EXPECT_EQ(FaultAllocRequests(), iBefore + 7);
                EXPECT_EQ(Bits(perCall.host), Bits(expected));
            }
        MarchWorkspaceRelease(&sWork);
        EXPECT_EQ(FaultAllocLive(), 0);
    }
    EXPECT_EQ(CapturedText(), "");
}

// A block made for another size is not used: the call obtains its own arrays, and fails as a
// per-call march fails.
TEST(MarchWorkspace, BlockOfAnotherSizeLeavesTheCallOnItsOwnMemory)
{
    FaultAllocReset();
    MarchWorkspace sWork;
    ASSERT_EQ(iMarchWorkspaceObtain(&sWork, 7, 5), 1);
    EXPECT_EQ(psMarchWorkspaceFor(&sWork, 7, 5), &sWork);
    EXPECT_EQ(psMarchWorkspaceFor(&sWork, 5, 7), nullptr);
    EXPECT_EQ(psMarchWorkspaceFor(nullptr, 7, 5), nullptr);
    Grid g(5, 7, Inputs(5, 7, 3)[0].host);
    const std::vector<float> expected = PlainSdf(g, 2.0f);
    const int piDims[2] = {5, 7};
    const long iBefore = FaultAllocRequests();
    ASSERT_EQ(iFM2D_SDF(g.lines.data(), piDims, 2.0f, &sWork), 1);
    EXPECT_EQ(Bits(g.host), Bits(expected));
    EXPECT_EQ(FaultAllocRequests(), iBefore + 7);
    FaultAllocFailAt(2);
    Grid h(5, 7, Inputs(5, 7, 3)[0].host);
    EXPECT_EQ(iFM2D_SDF(h.lines.data(), piDims, 2.0f, &sWork), 0);
    EXPECT_EQ(CapturedText(), "Memory allocation failure for pfNewSDF\n");
    EXPECT_EQ(Bits(h.host), Bits(Inputs(5, 7, 3)[0].host));
    MarchWorkspaceRelease(&sWork);
    EXPECT_EQ(FaultAllocLive(), 0);
    FaultAllocReset();
}

// Each of the block's eight requests refused in turn: no block, every field null, nothing kept,
// nothing printed, and no request of the per-call kind made.
TEST(MarchWorkspace, RefusedRequestLeavesNoBlock)
{
    FaultAllocReset();
    MarchWorkspace sWork;
    ASSERT_EQ(iMarchWorkspaceObtain(&sWork, 4, 6), 1);
    const long iRequests = FaultAllocReusableRequests();
    EXPECT_EQ(iRequests, 8);
    EXPECT_EQ(FaultAllocRequests(), 0);
    MarchWorkspaceRelease(&sWork);
    for (long k = 1; k <= iRequests; k++) {
        SCOPED_TRACE(k);
        FaultAllocReset();
        FaultAllocRefuseReusable(k);
        EXPECT_EQ(iMarchWorkspaceObtain(&sWork, 4, 6), 0);
        FaultAllocRefuseReusable(0);
        EXPECT_EQ(psMarchWorkspaceFor(&sWork, 4, 6), nullptr);
        EXPECT_EQ(sWork.sNarBand.pfPhiValue, nullptr);
        EXPECT_EQ(sWork.piTouched, nullptr);
        EXPECT_EQ(FaultAllocLive(), 0);
        MarchWorkspaceRelease(&sWork); // a refused record releases as well
    }
    EXPECT_EQ(CapturedText(), "");
    FaultAllocReset();
}

// The clean check sees a set flag or a stored value (also a stored 0.0 or -0.0) in each array it
// covers, and an entry left in the band.
TEST(MarchWorkspace, CleanCheckSeesEachArray)
{
    MarchWorkspace sWork;
    ASSERT_EQ(iMarchWorkspaceObtain(&sWork, 3, 4), 1);
    EXPECT_EQ(iMarchWorkspaceIsClean(&sWork), 1);
    sWork.sNarBand.piFlagNarrowBand[11] = 1;
    EXPECT_EQ(iMarchWorkspaceIsClean(&sWork), 0);
    sWork.sNarBand.piFlagNarrowBand[11] = 0;
    sWork.piBurntPixels[0] = 1;
    EXPECT_EQ(iMarchWorkspaceIsClean(&sWork), 0);
    sWork.piBurntPixels[0] = 0;
    sWork.pfDistance[5] = -0.0f;
    EXPECT_EQ(iMarchWorkspaceIsClean(&sWork), 0);
    std::memset(sWork.pfDistance + 5, 0, sizeof(float));
    sWork.pfData[6] = 2.0f;
    EXPECT_EQ(iMarchWorkspaceIsClean(&sWork), 0);
    std::memset(sWork.pfData + 6, 0, sizeof(float));
    sWork.sNarBand.iNbEntries = 1;
    EXPECT_EQ(iMarchWorkspaceIsClean(&sWork), 0);
    sWork.sNarBand.iNbEntries = 0;
    // the free arrays carry no state
    sWork.piTouched[3] = 9;
    sWork.sNarBand.pix[2] = 4;
    sWork.sNarBand.piEntry[7] = 5;
    EXPECT_EQ(iMarchWorkspaceIsClean(&sWork), 1);
    MarchWorkspaceRelease(&sWork);
}

// A re-distancing given marks looks for its seeds only at the marked points and their
// neighbours. Marked as the loop marks them (the points the last re-distancing of the grid wrote,
// the border ring, and every point changed since), it gives the whole scan's grid bit for bit,
// writes the same points in the same order, and leaves the block clean; three rounds of changes
// in turn on each input, on grids whose march is narrow.
TEST(MarchWorkspace, MarkedSeedsGiveTheWholeScansMarch)
{
    const int aiSizes[][2] = {{21, 34}, {40, 33}, {64, 64}, {130, 17}, {33, 95}};
    const float afValues[] = {0.0f,  -0.0f, 0.001f, -0.001f, 0.0011f, -0.0011f, 0.0005f, 0.5f,
                              -0.5f, 1.5f,  -2.5f,  7.0f,    1e30f,   std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity()};
    for (const auto &size : aiSizes) {
        const int M = size[0], N = size[1];
        const size_t P = static_cast<size_t>(M) * N, nWords = (P + 31) / 32;
        MarchWorkspace sWork;
        ASSERT_EQ(iMarchWorkspaceObtain(&sWork, M, N), 1);
        const int piDims[2] = {M, N};
        std::mt19937 gen(31u * M + N);
        int iRun = 0;
        for (float fBand : {2.0f, 3.5f, 0.0f})
            for (const Grid &in : Inputs(M, N, 7u * M + N)) {
                SCOPED_TRACE(testing::Message() << M << " x " << N << ", band " << fBand
                                                << ", input " << iRun++);
                Grid g(in);
                ASSERT_EQ(iFM2D_SDF(g.lines.data(), piDims, fBand, &sWork), 1);
                for (int iRound = 0; iRound < 3; iRound++) {
                    // the marks: what that march wrote, the ring, then the points changed now
                    std::vector<uint32_t> marks(nWords);
                    auto mark = [&](size_t k) { marks[k / 32] |= 1u << (k % 32); };
                    for (size_t t = 0; t < sWork.nWritten; t++)
                        mark(static_cast<size_t>(sWork.piTouched[t]));
                    for (int x = 0; x < N; x++)
                        for (int y = 0; y < M; y++)
                            if (x == 0 || y == 0 || x == N - 1 || y == M - 1)
                                mark(static_cast<size_t>(x) * M + y);
                    const int nChanges = 1 + static_cast<int>(gen() % (P / 8 + 1));
                    for (int i = 0; i < nChanges; i++) {
                        const size_t k = gen() % P;
                        const float fOld = g.host[k];
                        g.host[k] = gen() % 3 ? afValues[gen() % 15] : -fOld;
                        mark(k);
                    }
                    Grid whole(g), marked(g);
                    ASSERT_EQ(iFM2D_SDF(whole.lines.data(), piDims, fBand, &sWork, nullptr), 1);
                    const std::vector<int> written(sWork.piTouched, sWork.piTouched + sWork.nWritten);
                    ASSERT_EQ(iFM2D_SDF(marked.lines.data(), piDims, fBand, &sWork, marks.data()), 1);
                    EXPECT_EQ(iMarchWorkspaceIsClean(&sWork), 1);
                    ASSERT_EQ(Bits(marked.host), Bits(whole.host)) << "round " << iRound;
                    ASSERT_EQ(std::vector<int>(sWork.piTouched, sWork.piTouched + sWork.nWritten),
                              written)
                        << "round " << iRound;
                    std::copy(whole.host.begin(), whole.host.end(), g.host.begin());
                }
            }
        MarchWorkspaceRelease(&sWork);
    }
    EXPECT_EQ(CapturedText(), "");
}
