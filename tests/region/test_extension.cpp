// Data extension by fast marching: worked examples, variant agreement, failures, and a peer bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "region/extension.h"
#include "region_grids.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

namespace {

const int VARIANTS[2] = {EXTENSION_COPY, EXTENSION_IN_PLACE};

std::vector<float> Extended(int M, int N, const std::vector<float> &afIn, int iVariant)
{
    TestGrid sGrid(M, N, afIn);
    const int piDims[2] = {M, N};
    EXPECT_EQ(extensionFMnHnData(piDims, sGrid.g, iVariant), 1);
    return sGrid.Host();
}

float At(const std::vector<float> &af, int M, int x, int y) { return af[y + x * M]; }

TEST(Extension, NoDefinedValueGivesAllZeros)
{
    const int M = 4, N = 6;
    std::vector<float> afIn(M * N, -1024.0f);
    afIn[5] = 1024.0f;
    afIn[9] = 3000.0f;
    for (int iVariant : VARIANTS)
        for (float f : Extended(M, N, afIn, iVariant))
            EXPECT_EQ(f, 0.0f);
}

TEST(Extension, AllDefinedKeepsInteriorAndCopiesTheInnerRing)
{
    const int M = 5, N = 7; // non-square: a swapped axis shows
    std::vector<float> afIn(M * N);
    for (int i = 0; i < M * N; i++)
        afIn[i] = 0.25f * static_cast<float>(i) - 3.0f;
    for (int iVariant : VARIANTS) {
        std::vector<float> afOut = Extended(M, N, afIn, iVariant);
        for (int x = 1; x <= N - 2; x++)
            for (int y = 1; y <= M - 2; y++)
                EXPECT_EQ(At(afOut, M, x, y), At(afIn, M, x, y));
        // rows are copied first, then columns: a corner takes its diagonal inner neighbour
        for (int x = 1; x <= N - 2; x++) {
            EXPECT_EQ(At(afOut, M, x, 0), At(afIn, M, x, 1));
            EXPECT_EQ(At(afOut, M, x, M - 1), At(afIn, M, x, M - 2));
        }
        for (int y = 0; y < M; y++) {
            EXPECT_EQ(At(afOut, M, 0, y), At(afOut, M, 1, y));
            EXPECT_EQ(At(afOut, M, N - 1, y), At(afOut, M, N - 2, y));
        }
        EXPECT_EQ(At(afOut, M, 0, 0), At(afIn, M, 1, 1));
        EXPECT_EQ(At(afOut, M, N - 1, M - 1), At(afIn, M, N - 2, M - 2));
    }
}

TEST(Extension, ExactFarValuesAreUndefinedAndExtendedOver)
{
    const int M = 7, N = 7;
    for (float fMarker : {1024.0f, -1024.0f}) {
        std::vector<float> afIn(M * N, 10.0f);
        afIn[3 + 3 * M] = fMarker;
        for (int iVariant : VARIANTS)
            EXPECT_FLOAT_EQ(At(Extended(M, N, afIn, iVariant), M, 3, 3), 10.0f);
    }
}

TEST(Extension, StraightFrontCarriesToThreeColumnsAndLeavesZeroBeyond)
{
    const int M = 9, N = 14;
    std::vector<float> afIn(M * N);
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++)
            afIn[y + x * M] = x <= 5 ? 10.0f : -1024.0f;
    for (int iVariant : VARIANTS) {
        std::vector<float> afOut = Extended(M, N, afIn, iVariant);
        for (int y = 1; y <= M - 2; y++) {
            for (int x = 0; x <= 8; x++)
                EXPECT_EQ(At(afOut, M, x, y), 10.0f) << "x=" << x << " y=" << y;
            for (int x = 9; x < N; x++)
                EXPECT_EQ(At(afOut, M, x, y), 0.0f) << "x=" << x << " y=" << y;
        }
    }
}

TEST(Extension, EqualDistancesTakeTheLowerNeighboursValue)
{
    // A one-pixel gap between two defined regions (value 1 below the gap, 5 above it) is at
    // distance 0 from both sides: the tie goes to x-1 along x and to y-1 along y.
    const int M = 9, N = 11;
    std::vector<float> afColumnGap(M * N), afRowGap(M * N);
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++) {
            afColumnGap[y + x * M] = x < 5 ? 1.0f : x > 5 ? 5.0f : -1024.0f;
            afRowGap[y + x * M] = y < 4 ? 1.0f : y > 4 ? 5.0f : -1024.0f;
        }
    for (int iVariant : VARIANTS) {
        std::vector<float> afColumn = Extended(M, N, afColumnGap, iVariant);
        std::vector<float> afRow = Extended(M, N, afRowGap, iVariant);
        for (int y = 1; y <= M - 2; y++)
            EXPECT_EQ(At(afColumn, M, 5, y), 1.0f) << "y=" << y;
        for (int x = 1; x <= N - 2; x++)
            EXPECT_EQ(At(afRow, M, x, 4), 1.0f) << "x=" << x;
    }
}

// Three defined points on a 7 x 7 grid: (1, 3) = 1, (3, 1) = 4, (4, 1) = 9. (3, 4) lies at
// distance 2.414, inside the band: it is accepted and hands 1.75 on to (3, 5) (distance 3.18).
// (5, 3) is first reached from (5, 2) alone (distance 2.707, beyond the band, value 9), and is
// recomputed when (4, 3) is accepted: two-sided from 1.966 and 1.707, distance 2.532 and value
// 8.441. Still beyond the band, it never enters the heap, so (5, 4) and (4, 5) are not reached.
TEST(Extension, BandAdmitsUpToTwoAndAHalfAndPointsBeyondAreStillRecomputed)
{
    const int M = 7, N = 7;
    std::vector<float> afIn(M * N, -1024.0f);
    afIn[3 + 1 * M] = 1.0f;
    afIn[1 + 3 * M] = 4.0f;
    afIn[1 + 4 * M] = 9.0f;
    const float afExpected[5][5] = {// rows y = 1..5, columns x = 1..5
                                    {2.5f, 4.0f, 4.0f, 9.0f, 9.0f},
                                    {1.0f, 2.5f, 4.0f, 9.0f, 9.0f},
                                    {1.0f, 1.0f, 2.5f, 7.62638855f, 8.44104767f},
                                    {1.0f, 1.0f, 1.75000012f, 5.6702075f, 0.0f},
                                    {1.0f, 1.0f, 1.40991759f, 0.0f, 0.0f}};
    for (int iVariant : VARIANTS) {
        std::vector<float> afOut = Extended(M, N, afIn, iVariant);
        for (int y = 1; y <= 5; y++)
            for (int x = 1; x <= 5; x++)
                EXPECT_EQ(At(afOut, M, x, y), afExpected[y - 1][x - 1]) << "x=" << x << " y=" << y;
    }
}

// A point's value is that of its last recomputation, so the order in which points of equal
// distance leave the heap shows in the result: the seeds (all of key 0) inserted x outer, y
// inner; the neighbours of an accepted point recomputed as x-1, x+1, y-1, y+1; the seeds found
// with the border ring counted as undefined; and a tentative distance that decreases moving its
// entry up. On the first grid (3, 2) is reached at distance 1 from (4, 2) and then at 0.966 via
// (2, 2): the decrease takes it ahead of (4, 2), which is then recomputed from (3, 2) and (4, 1)
// to 5.9454 instead of keeping the one-sided 6. On the other grids, points just beyond the band
// where fronts meet keep the value of the neighbour that reached them last.
TEST(Extension, PointsOfEqualDistanceLeaveTheHeapInItsOrder)
{
    struct Point {
        int x, y;
        float f;
    };
    struct Case {
        int M, N;
        std::vector<Point> asDefined, asExpected;
    };
    const Case asCases[] = {
        {4, 6,
         {{1, 1, 7.0f}, {2, 1, 4.0f}, {3, 1, 4.0f}, {4, 1, 6.0f}, {1, 2, 7.0f}},
         {{1, 1, 7.0f}, {2, 1, 4.0f}, {3, 1, 4.0f}, {4, 1, 6.0f},
          {1, 2, 7.0f}, {2, 2, 5.5f}, {3, 2, 4.31698751f}, {4, 2, 5.94539738f}}},
        {14, 11,
         {{2, 2, 2.0f}, {2, 4, 1.0f}, {2, 10, 1.0f}, {3, 11, 1.0f}, {7, 6, 2.0f}, {7, 7, 2.0f}},
         {{3, 7, 1.0f}, {4, 7, 2.0f}}},
        {11, 7, // (4, 1) and (5, 5) are seeds only because the border values beside them count
                // as undefined: (4, 0) on a border row, (6, 5) on a border column
         {{1, 9, 9.0f}, {3, 1, 5.0f}, {4, 0, 9.0f}, {4, 1, 8.0f}, {4, 2, 3.0f}, {4, 5, 1.0f},
          {5, 1, 6.0f}, {5, 4, 8.0f}, {5, 5, 1.0f}, {5, 6, 4.0f}, {6, 5, 1.0f}},
         {{1, 4, 2.15929794f}, {1, 5, 1.51354682f}, {5, 9, 4.0f}}},
        {10, 8, // (1, 2) is a seed only because the border value (0, 2) beside it is undefined
         {{0, 2, 6.0f}, {1, 1, 7.0f}, {1, 2, 9.0f}, {1, 3, 4.0f}, {2, 2, 3.0f}, {2, 5, 2.0f},
          {6, 8, 4.0f}},
         {{2, 8, 2.0f}}},
        {10, 8, // and here (2, 8), for the border value (2, 9)
         {{1, 8, 1.0f}, {2, 4, 8.0f}, {2, 7, 2.0f}, {2, 8, 8.0f}, {2, 9, 3.0f}, {3, 8, 4.0f},
          {6, 1, 9.0f}},
         {{6, 4, 9.0f}}},
    };
    for (const Case &c : asCases) {
        std::vector<float> afIn(c.M * c.N, -1024.0f);
        for (const Point &p : c.asDefined)
            afIn[p.y + p.x * c.M] = p.f;
        for (int iVariant : VARIANTS) {
            std::vector<float> afOut = Extended(c.M, c.N, afIn, iVariant);
            for (const Point &p : c.asExpected)
                EXPECT_EQ(At(afOut, c.M, p.x, p.y), p.f)
                    << c.M << " x " << c.N << " variant " << iVariant << ": x=" << p.x
                    << " y=" << p.y;
        }
    }
}

TEST(Extension, PointUpdateRules)
{
    struct Case {
        const char *pcName;
        float F, G, J, K;
        float fDistance, fValue;
    };
    const double dU = 0.5 * (0.3 + 1.5 + std::sqrt(0.56)); // (F - J)^2 = 1.44 < 2.0
    const Case asCases[] = {
        {"two-sided 1.2 apart", 0.3f, 2.0f, 1.5f, 5.0f, static_cast<float>(dU),
         static_cast<float>((2.0 * (dU - 0.3) + 5.0 * (dU - 1.5)) / (2.0 * dU - 1.8))},
        {"two-sided equal", 0.0f, 4.0f, 0.0f, 4.0f, static_cast<float>(std::sqrt(2.0) / 2), 4.0f},
        {"too far apart: one-sided from F", 0.0f, 2.0f, 1.5f, 5.0f, 1.0f, 2.0f},
        {"too far apart: one-sided from J", 1.5f, 2.0f, 0.0f, 5.0f, 1.0f, 5.0f},
        {"far side on x", 1024.0f, 1024.0f, 0.5f, 3.0f, 1.5f, 3.0f},
        {"far side on y", 0.5f, 3.0f, 1024.0f, 1024.0f, 1.5f, 3.0f},
    };
    for (const Case &c : asCases) {
        float fDistance = -7.0f, fValue = -7.0f;
        ExtensionPointUpdate(c.F, c.G, c.J, c.K, &fDistance, &fValue);
        EXPECT_FLOAT_EQ(fDistance, c.fDistance) << c.pcName;
        EXPECT_NEAR(fValue, c.fValue, 1e-5) << c.pcName;
    }
}

// The two-sided update as its formulas read in C: the distance 0.5 (F + J + sqrt(2 - d^2)) adds
// the root to F + J in double and rounds once; the value divides the float sum
// G (U - F) + K (U - J) by 2.0 U - F - J in double. For these pairs a float sum gives another
// distance, and for some of them a float denominator gives another value.
TEST(Extension, TwoSidedUpdateFollowsTheCPromotions)
{
    const float afPairs[][2] = {{0.3f, 1.5f}, {0.0f, 0.3f}, {0.5f, 0.7f}, {0.8f, 1.0f},
                                {0.6f, 0.6f}};
    const float afValues[][2] = {{1.0f, 3.0f}, {0.7f, -2.9f}, {13.1f, 0.37f}};
    int iFloatDenominatorDiffers = 0;
    for (const auto &afPair : afPairs)
        for (const auto &afGK : afValues) {
            const float F = afPair[0], J = afPair[1], d = F - J, G = afGK[0], K = afGK[1];
            SCOPED_TRACE(testing::Message() << F << " " << J << " " << G << " " << K);
            const double dRoot = std::sqrt(2.0 - static_cast<double>(d * d));
            const float U = static_cast<float>(0.5 * (static_cast<double>(F + J) + dRoot));
            ASSERT_NE(U, 0.5f * (F + J + static_cast<float>(dRoot)));
            const float fSum = G * (U - F) + K * (U - J);
            const float fValue = static_cast<float>(
                static_cast<double>(fSum) /
                (2.0 * static_cast<double>(U) - static_cast<double>(F) - static_cast<double>(J)));
            iFloatDenominatorDiffers += fValue != fSum / (2.0f * U - F - J);
            float fDistance = -7.0f, fGot = -7.0f;
            ExtensionPointUpdate(F, G, J, K, &fDistance, &fGot);
            EXPECT_EQ(fDistance, U);
            EXPECT_EQ(fGot, fValue);
        }
    EXPECT_GT(iFloatDenominatorDiffers, 0);
}

TEST(Extension, CopyAndInPlaceVariantsAgreeBitForBit)
{
    std::mt19937 sRandom(12345);
    std::uniform_real_distribution<float> sValue(-50.0f, 50.0f);
    std::uniform_int_distribution<int> sKind(0, 9);
    const int aiSizes[][2] = {{3, 3}, {3, 8}, {8, 3}, {5, 7}, {17, 12}, {40, 33}};
    for (const auto &aiSize : aiSizes) {
        const int M = aiSize[0], N = aiSize[1];
        for (int iTrial = 0; iTrial < 20; iTrial++) {
            std::vector<float> afIn(M * N);
            for (float &f : afIn) {
                int k = sKind(sRandom);
                f = k < 5 ? sValue(sRandom) : k < 8 ? -1024.0f : k < 9 ? 1024.0f : 5000.0f;
            }
            std::vector<float> afCopy = Extended(M, N, afIn, EXTENSION_COPY);
            std::vector<float> afInPlace = Extended(M, N, afIn, EXTENSION_IN_PLACE);
            EXPECT_EQ(std::memcmp(afCopy.data(), afInPlace.data(), afCopy.size() * 4), 0)
                << M << " x " << N << " trial " << iTrial;
        }
    }
}

TEST(Extension, GridsWithoutInteriorAreRefusedAndLeftUnchanged)
{
    const int aiSizes[][2] = {{1, 1}, {2, 5}, {5, 2}, {1, 4}};
    for (const auto &aiSize : aiSizes) {
        const int M = aiSize[0], N = aiSize[1];
        std::vector<float> afIn(M * N, -1024.0f);
        afIn[0] = 2.0f;
        for (int iVariant : VARIANTS) {
            TestGrid sGrid(M, N, afIn);
            const int piDims[2] = {M, N};
            EXPECT_EQ(extensionFMnHnData(piDims, sGrid.g, iVariant), 0);
            EXPECT_EQ(sGrid.Host(), afIn);
        }
    }
}

TEST(Extension, FailedWorkingArrayIsNamedReleasedAndLeavesTheGrid)
{
    const char *apcLines[] = {
        "Memory allocation failure for sNarBand.pfPhiValue\n",
        "Memory allocation failure for sNarBand.pix\n",
        "Memory allocation failure for sNarBand.piy\n",
        "Memory allocation failure for sNarBand.piFlagNarrowBand\n",
        "Memory allocation failure for piBurntPixels\n",
        "Memory allocation failure for pfDM\n",
        "Memory allocation failure for pfImExtended\n",
        "Memory allocation failure for pfImExtended\n", // the working copy
    };
    const int M = 6, N = 5;
    std::vector<float> afIn(M * N, -1024.0f);
    for (int x = 0; x < 3; x++)
        for (int y = 0; y < M; y++)
            afIn[y + x * M] = 1.5f;
    for (int iVariant : VARIANTS) {
        const int nArrays = iVariant == EXTENSION_COPY ? 8 : 7;
        for (int k = 1; k <= nArrays; k++) {
            TestGrid sGrid(M, N, afIn);
            const int piDims[2] = {M, N};
            CapturedText();
            FaultAllocReset();
            FaultAllocFailAt(k);
            EXPECT_EQ(extensionFMnHnData(piDims, sGrid.g, iVariant), 0);
            EXPECT_EQ(CapturedText(), apcLines[k - 1]);
            EXPECT_EQ(FaultAllocLive(), 0) << "request " << k;
            EXPECT_EQ(sGrid.Host(), afIn);
            FaultAllocReset();
        }
        // one request more than the working arrays succeeds
        TestGrid sGrid(M, N, afIn);
        const int piDims[2] = {M, N};
        FaultAllocReset();
        FaultAllocFailAt(nArrays + 1);
        EXPECT_EQ(extensionFMnHnData(piDims, sGrid.g, iVariant), 1);
        EXPECT_EQ(FaultAllocLive(), 0);
        FaultAllocReset();
        EXPECT_EQ(CapturedText(), "");
    }
}

// scikit-fmm reference on a circle, produced by skfmm_extension.py in the same run.
struct PeerCircle {
    int M = 0, N = 0;
    std::vector<float> afSmooth, afSmoothPeer, afRadial, afRadialPeer, afRadialExact, afDistance;
};

int iLoadPeerCircle(int M, int N, PeerCircle *ps)
{
    const char *pcPython = std::getenv("OSTREL_PYTHON");
    if (!pcPython || !*pcPython)
        pcPython = OSTREL_PEER_PYTHON;
    std::string sOut = (std::filesystem::temp_directory_path() /
                        ("region_skfmm_" + std::to_string(::getpid()) + ".txt"))
                           .string();
    std::string sCommand = std::string("\"") + pcPython + "\" \"" + OSTREL_PEER_SCRIPT +
                           "\" \"" + sOut + "\" " + std::to_string(M) + " " + std::to_string(N);
    if (std::system(sCommand.c_str()) != 0)
        return 0;
    std::ifstream sFile(sOut);
    sFile >> ps->M >> ps->N;
    std::vector<float> *apRows[] = {&ps->afSmooth,      &ps->afSmoothPeer, &ps->afRadial,
                                    &ps->afRadialPeer,  &ps->afRadialExact, &ps->afDistance};
    for (std::vector<float> *pRow : apRows) {
        pRow->resize(static_cast<size_t>(M) * N);
        for (float &f : *pRow) {
            std::string sWord;
            sFile >> sWord;
            f = std::strtof(sWord.c_str(), nullptr); // "nan" reads as NaN
        }
    }
    bool bRead = static_cast<bool>(sFile);
    sFile.close();
    std::filesystem::remove(sOut);
    return bRead && ps->M == M && ps->N == N;
}

TEST(Extension, AgreesWithScikitFmmWithinTheBandOnACircle)
{
    const int M = 64, N = 80;
    PeerCircle sPeer;
    ASSERT_EQ(iLoadPeerCircle(M, N, &sPeer), 1) << "the scikit-fmm reference could not be run";
    std::vector<float> afSmooth = Extended(M, N, sPeer.afSmooth, EXTENSION_COPY);
    std::vector<float> afRadial = Extended(M, N, sPeer.afRadial, EXTENSION_COPY);
    // Outside points up to distance 2 from the circle are all within our reach (the last
    // defined pixels lie less than 1 inside, and we carry values to distance 3 from them).
    float fSmooth = 0.0f, fRadialPeer = 0.0f, fRadialExact = 0.0f;
    int nBand = 0;
    for (int p = 0; p < M * N; p++) {
        float d = sPeer.afDistance[p];
        if (!(d >= 0.0f && d <= 2.0f) || std::isnan(sPeer.afSmoothPeer[p]))
            continue;
        nBand++;
        fSmooth = std::fmax(fSmooth, std::fabs(afSmooth[p] - sPeer.afSmoothPeer[p]));
        fRadialPeer = std::fmax(fRadialPeer, std::fabs(afRadial[p] - sPeer.afRadialPeer[p]));
        fRadialExact = std::fmax(fRadialExact, std::fabs(afRadial[p] - sPeer.afRadialExact[p]));
    }
    std::printf("band points %d, max |ours - skfmm| smooth %.4f radial %.4f, radial vs exact "
                "%.4f\n", nBand, fSmooth, fRadialPeer, fRadialExact);
    // Measured here: 0.11 (smooth), 0.15 (radial vs scikit-fmm), 0.15 (radial vs exact). Both
    // marchers carry values with first-order upwind stencils whose path drifts sideways by a
    // fraction of a pixel; the radial field changes by at most 7 / 19 per pixel along this
    // contour (|dh/dangle| <= 7, radius 19), so 0.25 allows a drift of about 2/3 pixel, and the
    // smooth field (gradient <= 0.25 per pixel) a start one pixel away from the contour.
    ASSERT_GT(nBand, 200);
    EXPECT_LT(fSmooth, 0.25f);
    EXPECT_LT(fRadialPeer, 0.25f);
    EXPECT_LT(fRadialExact, 0.25f);
}

} // namespace
