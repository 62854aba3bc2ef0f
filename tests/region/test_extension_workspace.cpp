// The extension on a lent march workspace, between signed distances on the same block, against a
// plain whole-grid extension on the same inputs; and its per-call path against the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernel/heap.h"
#include "kernel/march_workspace.h"
#include "kernel/sdf.h"
#include "region/extension.h"
#include "region_grids.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

namespace {

std::vector<uint32_t> Bits(const std::vector<float> &v)
{
    std::vector<uint32_t> u(v.size());
    std::memcpy(u.data(), v.data(), v.size() * sizeof(float));
    return u;
}

// The extension as its steps read, every pass over every point: the border ring undefined, EXT
// and DM with their far, defined (-1) and front (0) values, the march, and the write-back of
// every point, then the border ring from the inner ring.
std::vector<float> PlainExtension(int M, int N, std::vector<float> v)
{
    const size_t P = static_cast<size_t>(M) * N;
    auto at = [&](std::vector<float> &a, int x, int y) -> float & {
        return a[static_cast<size_t>(x) * M + y];
    };
    auto defined = [](float f) { return std::fabs(f) < 1024.0f; };
    for (int x = 0; x < N; x++)
        at(v, x, 0) = at(v, x, M - 1) = 1024.0f;
    for (int y = 0; y < M; y++)
        at(v, 0, y) = at(v, N - 1, y) = 1024.0f;
    std::vector<float> ext(P), dm(P);
    std::vector<int> burnt(P);
    for (size_t k = 0; k < P; k++) {
        ext[k] = defined(v[k]) ? v[k] : 1024.0f;
        dm[k] = defined(v[k]) ? -1.0f : 1024.0f;
        burnt[k] = defined(v[k]);
    }
    NarrowBand sBand;
    EXPECT_EQ(iNarrowBandObtain(&sBand, P, P, M, "sNarBand"), 1);
    for (int x = 1; x <= N - 2; x++)
        for (int y = 1; y <= M - 2; y++)
            if (defined(at(v, x, y)) &&
                (at(ext, x - 1, y) == 1024.0f || at(ext, x + 1, y) == 1024.0f ||
                 at(ext, x, y - 1) == 1024.0f || at(ext, x, y + 1) == 1024.0f)) {
                at(dm, x, y) = 0.0f;
                sBand.piFlagNarrowBand[static_cast<size_t>(x) * M + y] = 1;
                HeapInsert(&sBand, 0.0f, x, y);
            }
    while (sBand.iNbEntries > 0) {
        const int x = sBand.pix[0], y = sBand.piy[0];
        burnt[static_cast<size_t>(x) * M + y] = 1;
        HeapRemoveMin(&sBand);
        sBand.piFlagNarrowBand[static_cast<size_t>(x) * M + y] = 0;
        const int ai[4] = {x - 1, x + 1, x, x}, aj[4] = {y, y, y - 1, y + 1};
        for (int n = 0; n < 4; n++) {
            const int i = ai[n], j = aj[n];
            if (i < 1 || i > N - 2 || j < 1 || j > M - 2 || burnt[static_cast<size_t>(i) * M + j])
                continue;
            const bool bXPlus = at(dm, i + 1, j) < at(dm, i - 1, j);
            const bool bYPlus = at(dm, i, j + 1) < at(dm, i, j - 1);
            const float F = bXPlus ? at(dm, i + 1, j) : at(dm, i - 1, j);
            const float G = bXPlus ? at(ext, i + 1, j) : at(ext, i - 1, j);
            const float J = bYPlus ? at(dm, i, j + 1) : at(dm, i, j - 1);
            const float K = bYPlus ? at(ext, i, j + 1) : at(ext, i, j - 1);
            ExtensionPointUpdate(F, G, J, K, &at(dm, i, j), &at(ext, i, j));
            const float d = at(dm, i, j);
            if (std::fabs(d) <= 2.5f) {
                if (!sBand.piFlagNarrowBand[static_cast<size_t>(i) * M + j]) {
                    sBand.piFlagNarrowBand[static_cast<size_t>(i) * M + j] = 1;
                    HeapInsert(&sBand, d, i, j);
                } else {
                    HeapUpdate(&sBand, d, i, j);
                }
            }
        }
    }
    NarrowBandRelease(&sBand);
    std::vector<float> g(P);
    for (size_t k = 0; k < P; k++)
        g[k] = defined(ext[k]) ? ext[k] : 0.0f;
    for (int x = 0; x < N; x++) {
        at(g, x, 0) = at(g, x, 1);
        at(g, x, M - 1) = at(g, x, M - 2);
    }
    for (int y = 0; y < M; y++) {
        at(g, 0, y) = at(g, 1, y);
        at(g, N - 1, y) = at(g, N - 2, y);
    }
    return g;
}

// Fields defined on one side of circles and lines, sparse and dense random definitions, the
// undefined bound itself, non-finite values, and grids all defined or all undefined.
std::vector<std::vector<float>> Inputs(int M, int N, unsigned uSeed)
{
    std::vector<std::vector<float>> fields;
    std::mt19937 gen(uSeed);
    std::uniform_real_distribution<float> uni(-3.0f, 3.0f);
    auto make = [&](auto f) {
        std::vector<float> v(static_cast<size_t>(M) * N);
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++)
                v[static_cast<size_t>(x) * M + y] = f(x, y);
        fields.push_back(v);
    };
    make([&](int x, int y) {
        return std::hypot(x - N / 2.0 + 0.3, y - M / 2.0) < M / 3.0 ? 5.0f + 0.1f * x - 0.2f * y
                                                                     : -1024.0f;
    });
    make([&](int x, int y) { return x > N / 2 ? static_cast<float>(y) : -1024.0f; });
    make([&](int, int) { return uni(gen) > 1.0f ? uni(gen) : -1024.0f; });
    make([&](int, int) { return uni(gen) > -2.0f ? uni(gen) : -1024.0f; });
    const float afOdd[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), 1024.0f, -1024.0f,
                           1023.9999f, -1023.9999f, -0.0f, 1e30f};
    make([&](int, int) { return uni(gen) > 0.5f ? afOdd[gen() % 8] : uni(gen); });
    make([&](int x, int y) { return static_cast<float>(x * M + y); });
    make([&](int, int) { return -1024.0f; });
    return fields;
}

} // namespace

// Fields one after the other on one block, each variant, with a signed distance on the same block
// between them: every grid equals the plain extension bit for bit, the per-call path too, and the
// block is clean after every call.
TEST(ExtensionWorkspace, ExtensionsOnOneBlockEqualThePlainExtension)
{
    // 4096 rows are the most whose lines the front scan flags on the stack; 4099 rows take the
    // scan of runs
    const int aiSizes[][2] = {{3, 3}, {3, 6}, {6, 3}, {9, 11}, {23, 31}, {4096, 4}, {4099, 5}};
    for (const auto &size : aiSizes) {
        const int M = size[0], N = size[1];
        const int piDims[2] = {M, N};
        FaultAllocReset();
        MarchWorkspace sWork;
        ASSERT_EQ(iMarchWorkspaceObtain(&sWork, M, N), 1);
        int iRun = 0;
        for (const std::vector<float> &in : Inputs(M, N, 31u * M + N))
            for (int iVariant : {EXTENSION_COPY, EXTENSION_IN_PLACE}) {
                SCOPED_TRACE(testing::Message() << M << " x " << N << ", field " << iRun++
                                                << ", variant " << iVariant);
                const std::vector<float> expected = PlainExtension(M, N, in);
                TestGrid lent(M, N, in), perCall(M, N, in);
                const long iBefore = FaultAllocRequests();
                ASSERT_EQ(extensionFMnHnData(piDims, lent.g, iVariant, &sWork), 1);
                EXPECT_EQ(FaultAllocRequests(), iBefore);
                EXPECT_EQ(Bits(lent.Host()), Bits(expected));
                EXPECT_EQ(iMarchWorkspaceIsClean(&sWork), 1);
                ASSERT_EQ(extensionFMnHnData(piDims, perCall.g, iVariant, nullptr), 1);
                EXPECT_EQ(FaultAllocRequests(), iBefore + (iVariant == EXTENSION_COPY ? 8 : 7));
                EXPECT_EQ(Bits(perCall.Host()), Bits(expected));
                // a re-distancing of the field on the same block in between
                std::vector<float> phi(in.size());
                for (size_t k = 0; k < in.size(); k++)
                    phi[k] = std::fabs(in[k]) < 1024.0f ? 1.0f : -1.0f;
                TestGrid sdf(M, N, phi);
                ASSERT_EQ(iFM2D_SDF(sdf.g, piDims, 2.0f, &sWork), 1);
                EXPECT_EQ(iMarchWorkspaceIsClean(&sWork), 1);
            }
        MarchWorkspaceRelease(&sWork);
    }
    EXPECT_EQ(CapturedText(), "");
}

// A block of another size leaves the extension on per-call memory, with its failure lines.
TEST(ExtensionWorkspace, BlockOfAnotherSizeLeavesTheCallOnItsOwnMemory)
{
    FaultAllocReset();
    MarchWorkspace sWork;
    ASSERT_EQ(iMarchWorkspaceObtain(&sWork, 6, 5), 1);
    const std::vector<float> in = Inputs(5, 6, 4)[0];
    TestGrid g(5, 6, in);
    const int piDims[2] = {5, 6};
    const long iLive = FaultAllocLive();
    FaultAllocFailAt(6);
    EXPECT_EQ(extensionFMnHnData(piDims, g.g, EXTENSION_COPY, &sWork), 0);
    EXPECT_EQ(CapturedText(), "Memory allocation failure for pfDM\n");
    EXPECT_EQ(Bits(g.Host()), Bits(in));
    EXPECT_EQ(FaultAllocLive(), iLive);
    ASSERT_EQ(extensionFMnHnData(piDims, g.g, EXTENSION_COPY, &sWork), 1);
    EXPECT_EQ(Bits(g.Host()), Bits(PlainExtension(5, 6, in)));
    EXPECT_EQ(FaultAllocLive(), iLive);
    MarchWorkspaceRelease(&sWork);
    FaultAllocReset();
}
