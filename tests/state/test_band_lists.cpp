// The band lists: the moved points after a re-distancing and the visit of a list.
#include "state/band_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The border ring of an M x N grid, by flat index.
std::vector<int> Ring(int M, int N)
{
    std::vector<int> v;
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++)
            if (x == 0 || x == N - 1 || y == 0 || y == M - 1)
                v.push_back(x * M + y);
    return v;
}

} // namespace

// Written points in any order (a few columns longer than a short insertion, empty columns, the
// ring itself and repeats among them): sMoved is the ascending union of them and the ring.
TEST(BandLists, MovedPointsAreTheSortedUnionWithTheRing)
{
    for (const auto &dims : {std::pair<int, int>{1, 1}, {1, 5}, {6, 1}, {2, 2}, {3, 4},
                             {17, 9}, {80, 7}, {64, 64}}) {
        const int M = dims.first, N = dims.second;
        for (unsigned seed = 1; seed <= 4; seed++) {
            SCOPED_TRACE(testing::Message() << M << " x " << N << " seed " << seed);
            BandLists sBands;
            ASSERT_EQ(iBandListsObtain(&sBands, M, N), 1);
            unsigned r = seed;
            std::vector<int> aiWritten;
            for (int p = 0; p < M * N; p++) {
                r = r * 1103515245u + 12345u;
                const unsigned u = (r >> 16) % 8;
                const int x = p / M, y = p % M;
                const bool bInterior = x > 0 && x < N - 1 && y > 0 && y < M - 1;
                // whole columns written for seed 4 (longer stretches than a short sort)
                if ((seed == 4 && x % 3 == 1) || (bInterior ? u < 3 : u == 0))
                    aiWritten.push_back(p);
                if (seed == 3 && u == 7)
                    aiWritten.push_back(p); // a repeat
            }
            r = seed;
            for (size_t i = aiWritten.size(); i > 1; i--) {
                r = r * 1103515245u + 12345u;
                std::swap(aiWritten[i - 1], aiWritten[(r >> 8) % i]);
            }
            std::vector<int> aiExpected = Ring(M, N);
            aiExpected.insert(aiExpected.end(), aiWritten.begin(), aiWritten.end());
            std::sort(aiExpected.begin(), aiExpected.end());
            aiExpected.erase(std::unique(aiExpected.begin(), aiExpected.end()), aiExpected.end());
            BandListsMovedFrom(&sBands, aiWritten.data(), aiWritten.size());
            EXPECT_TRUE(sBands.bScanMoved);
            EXPECT_EQ(std::vector<int>(sBands.sMoved.piPoints,
                                       sBands.sMoved.piPoints + sBands.sMoved.iCount),
                      aiExpected);
            // nothing written: the ring alone
            BandListsMovedFrom(&sBands, aiWritten.data(), 0);
            EXPECT_EQ(std::vector<int>(sBands.sMoved.piPoints,
                                       sBands.sMoved.piPoints + sBands.sMoved.iCount),
                      Ring(M, N));
            BandListsRelease(&sBands);
        }
    }
}

// A list visits its points as (x, y) in its order, empty columns skipped, the border ring left
// out when asked; without a list every point whose value exceeds 0.0001.
TEST(BandLists, VisitGivesThePointsOfTheListOrOfTheBand)
{
    const int M = 5, N = 6;
    std::vector<float> afDelta(M * N, 0.0f);
    std::vector<float *> apf(N);
    for (int x = 0; x < N; x++)
        apf[x] = afDelta.data() + x * M;
    std::vector<int> aiList = {0, 4, 6, 7, 8, 23, 24, 25, 29};
    for (int p : aiList)
        afDelta[p] = 0.5f;
    afDelta[9] = 0.0001f; // not above the band
    const BandList sList = {aiList.data(), static_cast<int>(aiList.size())};
    for (const bool bInterior : {false, true})
        for (const bool bWithList : {true, false}) {
            std::vector<std::pair<int, int>> aSeen, aExpected;
            ForEachBandPoint(bWithList ? &sList : nullptr, apf.data(), N, M, bInterior,
                             [&](int x, int y) { aSeen.push_back({x, y}); });
            for (int p : aiList) {
                const int x = p / M, y = p % M;
                if (!bInterior || (x >= 1 && x <= N - 2 && y >= 1 && y <= M - 2))
                    aExpected.push_back({x, y});
            }
            EXPECT_EQ(aSeen, aExpected) << "interior " << bInterior << " list " << bWithList;
        }
}

// sWarp is the ascending union of sDirac, the ring and, when it belongs to the current prior,
// sPsi: on grids of one row or column too, with empty lists and lists that share points.
TEST(BandLists, WarpPointsAreTheUnionOfTheBandsAndTheRing)
{
    for (const auto &dims : {std::pair<int, int>{1, 1}, {1, 4}, {5, 1}, {2, 3}, {9, 7}, {30, 41}})
        for (unsigned seed = 1; seed <= 3; seed++)
            for (const bool bPsi : {false, true}) {
                const int M = dims.first, N = dims.second;
                SCOPED_TRACE(testing::Message() << M << " x " << N << " seed " << seed << " psi "
                                                << bPsi);
                BandLists sBands;
                ASSERT_EQ(iBandListsObtain(&sBands, M, N), 1);
                unsigned r = seed;
                std::vector<int> aiDirac, aiPsi;
                for (int p = 0; p < M * N; p++) {
                    r = r * 1103515245u + 12345u;
                    const unsigned u = (r >> 16) % 6;
                    if (seed != 3 && u < 2)
                        aiDirac.push_back(p);
                    if (u == 1 || u == 2)
                        aiPsi.push_back(p);
                }
                std::copy(aiDirac.begin(), aiDirac.end(), sBands.sDirac.piPoints);
                sBands.sDirac.iCount = static_cast<int>(aiDirac.size());
                std::copy(aiPsi.begin(), aiPsi.end(), sBands.sPsi.piPoints);
                sBands.sPsi.iCount = static_cast<int>(aiPsi.size());
                sBands.bPsiCurrent = bPsi;
                std::vector<int> aiExpected = Ring(M, N);
                aiExpected.insert(aiExpected.end(), aiDirac.begin(), aiDirac.end());
                if (bPsi)
                    aiExpected.insert(aiExpected.end(), aiPsi.begin(), aiPsi.end());
                std::sort(aiExpected.begin(), aiExpected.end());
                aiExpected.erase(std::unique(aiExpected.begin(), aiExpected.end()),
                                 aiExpected.end());
                BandListsWarpPoints(&sBands);
                EXPECT_EQ(std::vector<int>(sBands.sWarp.piPoints,
                                           sBands.sWarp.piPoints + sBands.sWarp.iCount),
                          aiExpected);
                BandListsRelease(&sBands);
            }
}
