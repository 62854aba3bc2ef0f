// The four extensions of a region recomputation side by side on blocks of their own, against the
// same extensions one after another: the same grids bit for bit, the same lines in the same
// order, printed by the calling thread; and the blocks obtained all or none.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/march_workspace.h"
#include "parallel/parallel_for.h"
#include "region/region_force.h"
#include "region_state.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

namespace {

// The region grids of a run state: a shape prior of two discs, an image of noise around two
// levels, the old approximations filled with the image's levels, so that the smoothing step
// gives Uin and Uout with their undefined marks next to the contour and on the other side.
struct GroupState : RegionGrids {
    GroupState(int iCols, int iRows, unsigned uSeed) : RegionGrids(iCols, iRows)
    {
        std::mt19937 rng(uSeed);
        std::uniform_real_distribution<float> noise(-0.4f, 0.4f);
        const float cx = 0.4f * N, cy = 0.45f * M, r = 0.28f * (N < M ? N : M);
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++) {
                const double psi = std::fmax(r - std::hypot(x - cx, y - cy),
                                             0.5 * r - std::hypot(x - 0.8 * N, y - 0.75 * M));
                const double H = dTestHeaviside(psi);
                s.ppfShapePrior[x][y] = static_cast<float>(psi);
                s.ppfHeavisideIn[x][y] = static_cast<float>(H);
                s.ppfHeavisideOut[x][y] = static_cast<float>(1.0 - H);
                afImage[y + static_cast<size_t>(x) * M] = (psi > 0 ? 4.0f : 1.0f) + noise(rng);
                s.ppfUinOld[x][y] = 4.0f + noise(rng);
                s.ppfUoutOld[x][y] = 1.0f + noise(rng);
            }
        UpdateUinUout(N, M, &s, afImage.data(), 0.7f, 0.2f);
    }

    // The bits of the six grids the extensions write.
    std::vector<uint32_t> Bits() const
    {
        std::vector<uint32_t> u;
        for (FloatGrid g : {s.ppfUin, s.ppfUout, s.ppfG2Uin, s.ppfG2Uout, s.ppfUinOld, s.ppfUoutOld})
            for (int x = 0; x < N; x++)
                for (int y = 0; y < M; y++) {
                    uint32_t b;
                    std::memcpy(&b, &g[x][y], sizeof b);
                    u.push_back(b);
                }
        return u;
    }
};

// The printed text with the number of every "... sec" line replaced by T.
std::string MaskSeconds(std::string s)
{
    for (size_t i = s.find(" sec"); i != std::string::npos; i = s.find(" sec", i + 4)) {
        size_t j = i;
        while (j > 0 && (std::isdigit(static_cast<unsigned char>(s[j - 1])) || s[j - 1] == '.'))
            j--;
        s.replace(j, i - j, "T");
        i = j + 1;
    }
    return s;
}

struct Outcome {
    std::vector<uint32_t> bits;
    std::string sText;
    long iRequests; // per-call requests of the extensions
};

// ExtensionUinUout on a fresh state, with the run's workspace and extension blocks when given.
Outcome Extended(int N, int M, unsigned uSeed, int iQuiet, MarchWorkspace *psWork,
                 ExtensionBlocks *psBlocks)
{
    GroupState r(N, M, uSeed);
    r.s.psMarchWorkspace = psWork;
    r.s.psExtensionBlocks = psBlocks;
    CapturedText();
    const long iBefore = FaultAllocRequests();
    ExtensionUinUout(r.N, r.M, &r.s, iQuiet);
    const long iRequests = FaultAllocRequests() - iBefore;
    return {r.Bits(), MaskSeconds(CapturedText()), iRequests};
}

struct Shape {
    int N, M;
    unsigned uSeed;
};
const Shape kShapes[] = {{24, 20, 1}, {41, 33, 2}, {17, 64, 3}, {70, 9, 4}};

TEST(ExtensionGroups, GroupsFollowTheThreads)
{
    const int aiGroups[] = {1, 1, 2, 2, 4, 4, 4, 4, 4};
    for (int t = 0; t <= 8; t++)
        EXPECT_EQ(iExtensionGroups(t), aiGroups[t]) << t << " threads";
    EXPECT_EQ(iExtensionGroups(64), 4);
}

// Side by side on the workspace and the extension blocks (1 or 3 of them), for every thread
// count, against one after another on per-call memory with one thread: the same bits and text,
// nothing obtained per call, nothing printed off the calling thread, every block left clean.
// With one thread no block is obtained and the run is the one after another on the workspace.
TEST(ExtensionGroups, SideBySideGivesTheRunOneAfterAnother)
{
    parallel_set_min_points(1);
    for (const Shape &k : kShapes)
        for (int iQuiet : {0, 1}) {
            SCOPED_TRACE(testing::Message() << k.N << " x " << k.M << ", quiet " << iQuiet);
            parallel_set_threads(1);
            const Outcome want = Extended(k.N, k.M, k.uSeed, iQuiet, nullptr, nullptr);
            EXPECT_EQ(want.sText, iQuiet ? ""
                                         : "\nComputing Time for Uin extension = T sec\n"
                                           "Computing Time for Uout extension = T sec\n"
                                           "Computing Time for G2Uin extension = T sec\n"
                                           "Computing Time for G2Uout extension = T sec\n\n");
            for (int iThreads : {1, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message() << iThreads << " threads");
                parallel_set_threads(iThreads);
                FaultAllocReset();
                MarchWorkspace sWork;
                ASSERT_EQ(iMarchWorkspaceObtain(&sWork, k.M, k.N), 1);
                ExtensionBlocks sBlocks;
                const int iObtained = iExtensionBlocksObtain(&sBlocks, k.M, k.N);
                EXPECT_EQ(iObtained, iThreads > 1 ? 1 : 0);
                EXPECT_EQ(sBlocks.nBlocks, iExtensionGroups(iThreads) - 1);
                EXPECT_EQ(FaultAllocReusableRequests(), 8 * iExtensionGroups(iThreads));
                const long iOffThread = CapturedPrintsOffMainThread();
                for (int iRound = 0; iRound < 2; iRound++) { // the blocks are reused as left
                    const Outcome got = Extended(k.N, k.M, k.uSeed, iQuiet, &sWork,
                                                 iObtained ? &sBlocks : nullptr);
                    EXPECT_EQ(got.sText, want.sText);
                    EXPECT_TRUE(got.bits == want.bits);
                    EXPECT_EQ(got.iRequests, 0);
                    EXPECT_EQ(iMarchWorkspaceIsClean(&sWork), 1);
                    for (int b = 0; b < sBlocks.nBlocks; b++)
                        EXPECT_EQ(iMarchWorkspaceIsClean(&sBlocks.asBlocks[b]), 1) << "block " << b;
                }
                EXPECT_EQ(CapturedPrintsOffMainThread(), iOffThread);
                ExtensionBlocksRelease(&sBlocks);
                MarchWorkspaceRelease(&sWork);
                EXPECT_EQ(FaultAllocLive(), 0);
            }
        }
    parallel_set_threads(0);
    parallel_set_min_points(0);
    FaultAllocReset();
}

// Side works run once each, whatever the route: beside the extensions when these leave threads
// to spare (more threads than groups), else on the calling thread after them; the extensions'
// bits and text stay those of the run without them.
TEST(ExtensionGroups, SideWorksRunOnceBesideOrAfter)
{
    const Shape k = kShapes[1];
    parallel_set_threads(1);
    const Outcome want = Extended(k.N, k.M, k.uSeed, 0, nullptr, nullptr);
    struct Count {
        std::atomic<int> iRuns{0};
    };
    auto run = [](void *pv) { static_cast<Count *>(pv)->iRuns++; };
    for (int iThreads : {1, 2, 3, 4, 8}) {
        for (int nSide : {0, 1, 3, kiRegionSideWorks}) {
            SCOPED_TRACE(testing::Message() << iThreads << " threads, " << nSide << " side works");
            parallel_set_threads(iThreads);
            FaultAllocReset();
            MarchWorkspace sWork;
            ASSERT_EQ(iMarchWorkspaceObtain(&sWork, k.M, k.N), 1);
            ExtensionBlocks sBlocks;
            const int iObtained = iExtensionBlocksObtain(&sBlocks, k.M, k.N);
            Count aCounts[kiRegionSideWorks];
            SideWork asSide[kiRegionSideWorks];
            for (int w = 0; w < kiRegionSideWorks; w++)
                asSide[w] = {run, &aCounts[w]};
            GroupState r(k.N, k.M, k.uSeed);
            r.s.psMarchWorkspace = &sWork;
            r.s.psExtensionBlocks = iObtained ? &sBlocks : nullptr;
            EXPECT_EQ(iExtensionsLeaveThreads(r.N, r.M, &r.s),
                      iThreads > iExtensionGroups(iThreads) ? 1 : 0);
            CapturedText();
            ExtensionUinUout(r.N, r.M, &r.s, 0, asSide, nSide);
            EXPECT_EQ(MaskSeconds(CapturedText()), want.sText);
            EXPECT_TRUE(r.Bits() == want.bits);
            for (int w = 0; w < kiRegionSideWorks; w++)
                EXPECT_EQ(aCounts[w].iRuns.load(), w < nSide ? 1 : 0) << "side work " << w;
            ExtensionBlocksRelease(&sBlocks);
            MarchWorkspaceRelease(&sWork);
        }
    }
    parallel_set_threads(0);
    FaultAllocReset();
}

// A workspace or blocks of another size than the grids' (of either extent) leave the extensions
// one after another, with the same bits and text.
TEST(ExtensionGroups, BlocksOfAnotherSizeAreNotUsed)
{
    const Shape k = kShapes[1];
    parallel_set_threads(8);
    const Outcome want = Extended(k.N, k.M, k.uSeed, 0, nullptr, nullptr);
    for (int iWorkRows : {k.M, k.M + 1})
        for (int iBlockColumns : {k.N, k.N - 1}) {
            if (iWorkRows == k.M && iBlockColumns == k.N)
                continue;
            SCOPED_TRACE(testing::Message() << iWorkRows << " " << iBlockColumns);
            FaultAllocReset();
            MarchWorkspace sWork;
            ASSERT_EQ(iMarchWorkspaceObtain(&sWork, iWorkRows, k.N), 1);
            ExtensionBlocks sBlocks;
            ASSERT_EQ(iExtensionBlocksObtain(&sBlocks, k.M, iBlockColumns), 1);
            const Outcome got = Extended(k.N, k.M, k.uSeed, 0, &sWork, &sBlocks);
            EXPECT_EQ(got.sText, want.sText);
            EXPECT_TRUE(got.bits == want.bits);
            // one after another, on the workspace when it serves, else on per-call memory
            EXPECT_EQ(got.iRequests == 0, iWorkRows == k.M);
            EXPECT_EQ(iMarchWorkspaceIsClean(&sWork), 1);
            ExtensionBlocksRelease(&sBlocks);
            MarchWorkspaceRelease(&sWork);
            EXPECT_EQ(FaultAllocLive(), 0);
        }
    parallel_set_threads(0);
    FaultAllocReset();
}

// Any reusable request of the blocks refused: none is held, nothing printed, and the
// extensions run one after another on the workspace, with the same bits and text.
TEST(ExtensionGroups, ARefusedBlockLeavesTheRunOneAfterAnother)
{
    const Shape k = kShapes[0];
    for (int iThreads : {2, 8}) {
        SCOPED_TRACE(testing::Message() << iThreads << " threads");
        parallel_set_threads(iThreads);
        const Outcome want = Extended(k.N, k.M, k.uSeed, 0, nullptr, nullptr);
        const long iRequests = 8L * (iExtensionGroups(iThreads) - 1);
        for (long iRefused = 1; iRefused <= iRequests; iRefused++) {
            SCOPED_TRACE(testing::Message() << "request " << iRefused << " refused");
            FaultAllocReset();
            MarchWorkspace sWork;
            ASSERT_EQ(iMarchWorkspaceObtain(&sWork, k.M, k.N), 1);
            const long iLive = FaultAllocLive();
            CapturedText();
            FaultAllocRefuseReusable(iRefused);
            ExtensionBlocks sBlocks;
            EXPECT_EQ(iExtensionBlocksObtain(&sBlocks, k.M, k.N), 0);
            FaultAllocRefuseReusable(0);
            EXPECT_EQ(FaultAllocReusableRequests(), 8 + iRefused);
            EXPECT_EQ(sBlocks.nBlocks, 0);
            EXPECT_EQ(FaultAllocLive(), iLive);
            EXPECT_EQ(CapturedText(), "");
            const Outcome got = Extended(k.N, k.M, k.uSeed, 0, &sWork, nullptr);
            EXPECT_EQ(got.sText, want.sText);
            EXPECT_TRUE(got.bits == want.bits);
            EXPECT_EQ(got.iRequests, 0); // on the workspace
            ExtensionBlocksRelease(&sBlocks); // a refused obtain's record is fine
            MarchWorkspaceRelease(&sWork);
            EXPECT_EQ(FaultAllocLive(), 0);
        }
    }
    parallel_set_threads(0);
    FaultAllocReset();
}

} // namespace
