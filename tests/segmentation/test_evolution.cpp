// The evolution loop: iteration count, reinitialisation schedule, the band rule and the failure
// paths.
#include "segmentation/evolution.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// All inputs and outputs of one driver call on an M x N grid (no PCA modes).
struct LoopCall {
    int M, N;
    int piDims[2];
    int piDims3[3];
    std::vector<float> parameters, phi, image, boundary, edge, shape, region;
    std::vector<float> phiOut, priorOut, pose, coef, approx, uin, uout, unused;

    LoopCall(int iRows, int iCols, float fIterations, float fPeriod, float fTimeStep)
        : M(iRows), N(iCols), piDims{iRows, iCols}, piDims3{iRows, iCols, 0},
          parameters{1, fIterations, fPeriod, fTimeStep}, phi(Size()), image(Size()),
          boundary{1, 1, 0}, edge(Size(), 1.0f), shape{0, 0, 0}, region{0, 0, 0, 0},
          phiOut(Size()), priorOut(Size()), pose(9), coef(1), approx(Size()), uin(Size()),
          uout(Size()), unused(Size())
    {
        // a circle of radius 4 around the centre, negative inside
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++)
                phi[Index(x, y)] = static_cast<float>(std::hypot(x - N / 2.0, y - M / 2.0) - 4.0);
    }
    size_t Size() const { return static_cast<size_t>(M) * N; }
    size_t Index(int x, int y) const { return static_cast<size_t>(y) + static_cast<size_t>(x) * M; }
    int Run()
    {
        return iLevelSetEvolution(piDims, piDims3, parameters.data(), phi.data(), phiOut.data(),
                                  image.data(), boundary.data(), edge.data(), shape.data(),
                                  priorOut.data(), pose.data(), coef.data(), nullptr, nullptr,
                                  image.data(), region.data(), approx.data(), uin.data(),
                                  uout.data(), unused.data());
    }
};

// Requests made by one call of the driver.
long RequestsOf(LoopCall c)
{
    FaultAllocReset();
    EXPECT_EQ(c.Run(), 1);
    EXPECT_EQ(FaultAllocLive(), 0);
    return FaultAllocRequests();
}

} // namespace

TEST(Evolution, NoIterationCopiesTheInitialPhi)
{
    for (float fIterations : {0.0f, -3.0f}) {
        LoopCall c(9, 11, fIterations, 1, 0.25f);
        ASSERT_EQ(c.Run(), 1);
        EXPECT_EQ(c.phiOut, c.phi);
    }
    // without the boundary and shape terms output 0 stays zero, reinitialised or not
    LoopCall c(9, 11, 3, 1, 0.25f);
    c.boundary[0] = 0;
    ASSERT_EQ(c.Run(), 1);
    EXPECT_EQ(c.phiOut, std::vector<float>(c.Size(), 0.0f));
}

// Each reinitialisation obtains the same working memory, so the request count tells how many ran.
TEST(Evolution, ReinitialisesAtMultiplesOfThePeriodFromZero)
{
    const long iBase = RequestsOf(LoopCall(9, 11, 0, 5, 0.25f));
    const long iOne = RequestsOf(LoopCall(9, 11, 1, 5, 0.25f)) - iBase;
    ASSERT_GT(iOne, 0);
    struct Case {
        float fIterations, fPeriod;
        long iReinits;
    };
    const Case cases[] = {{5, 5, 1},  {6, 5, 2},  {10, 5, 2}, {11, 5, 3}, {4, 1, 4},
                          {7, 0, 0},  {7, -2, 0}, {7, 0.9f, 0}, {3, 5.9f, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.fIterations << " iterations, period " << k.fPeriod);
        EXPECT_EQ(RequestsOf(LoopCall(9, 11, k.fIterations, k.fPeriod, 0.25f)) - iBase,
                  k.iReinits * iOne);
    }
}

// One iteration without reinitialisation: exactly the interior points whose Dirac exceeds 0.0001
// move (the curvature of a circle is positive there), every other point keeps its value.
TEST(Evolution, OnlyTheDiracBandMoves)
{
    LoopCall c(13, 15, 1, 0, 0.25f);
    ASSERT_EQ(c.Run(), 1);
    int iMoved = 0;
    for (int x = 0; x < c.N; x++)
        for (int y = 0; y < c.M; y++) {
            const double dPhi = c.phi[c.Index(x, y)];
            const double dDirac =
                std::fabs(dPhi) <= 1.5 ? (0.5 / 1.5) * (1.0 + std::cos(3.1415926 * dPhi / 1.5)) : 0.0;
            const bool bInterior = x > 0 && x < c.N - 1 && y > 0 && y < c.M - 1;
            const bool bMoves = bInterior && dDirac > 0.0001;
            SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y << " phi=" << dPhi);
            if (bMoves) {
                EXPECT_GT(c.phiOut[c.Index(x, y)], c.phi[c.Index(x, y)]);
                iMoved++;
            } else {
                EXPECT_EQ(c.phiOut[c.Index(x, y)], c.phi[c.Index(x, y)]);
            }
        }
    EXPECT_GT(iMoved, 20);
}

// A point that one step carries from the Dirac band to |phi| >= 2.25 keeps its last Dirac value,
// so the next iteration still moves it.
TEST(Evolution, PointLeavingTheRefreshBandKeepsItsDiracAndMoves)
{
    LoopCall c1(15, 17, 1, 0, 30.0f), c2(15, 17, 2, 0, 30.0f);
    ASSERT_EQ(c1.Run(), 1);
    ASSERT_EQ(c2.Run(), 1);
    int iJumped = 0, iMovedAgain = 0;
    for (size_t i = 0; i < c1.Size(); i++) {
        const double dPhi0 = c1.phi[i];
        const bool bBand = std::fabs(dPhi0) <= 1.5 &&
                           (0.5 / 1.5) * (1.0 + std::cos(3.1415926 * dPhi0 / 1.5)) > 0.0001;
        if (!bBand || !(std::fabs(c1.phiOut[i]) >= 2.25f))
            continue;
        iJumped++;
        iMovedAgain += c2.phiOut[i] != c1.phiOut[i];
    }
    EXPECT_GT(iJumped, 0);
    EXPECT_EQ(iMovedAgain, iJumped);
}

// A circle shrinks under curvature flow: after many iterations the inside is smaller but not gone.
TEST(Evolution, CircleShrinksUnderCurvature)
{
    LoopCall c(32, 32, 200, 5, 0.25f);
    for (int x = 0; x < 32; x++)
        for (int y = 0; y < 32; y++)
            c.phi[c.Index(x, y)] = static_cast<float>(std::hypot(x - 15.5, y - 15.5) - 10.0);
    ASSERT_EQ(c.Run(), 1);
    int iBefore = 0, iAfter = 0;
    for (size_t i = 0; i < c.Size(); i++) {
        iBefore += c.phi[i] < 0;
        iAfter += c.phiOut[i] < 0;
    }
    // curvature flow of a circle: r^2 falls by 2 * (2/3) * t (Dirac 2/3 on the contour), t = 50
    const double dExpected = 3.1415926 * (100.0 - 2.0 * (2.0 / 3.0) * 50.0);
    EXPECT_LT(iAfter, iBefore);
    EXPECT_NEAR(iAfter, dExpected, 0.25 * dExpected);
}

TEST(Evolution, FailuresZeroOutputAndLeakNothing)
{
    const long iState = RequestsOf(LoopCall(9, 11, 0, 5, 0.25f));
    const long iAll = RequestsOf(LoopCall(9, 11, 1, 5, 0.25f));
    for (long k = 1; k <= iAll; k++) {
        SCOPED_TRACE(testing::Message() << "request " << k);
        LoopCall c(9, 11, 1, 5, 0.25f);
        std::fill(c.phiOut.begin(), c.phiOut.end(), 3.0f);
        FaultAllocReset();
        CapturedText();
        FaultAllocFailAt(k);
        EXPECT_EQ(c.Run(), 0);
        EXPECT_EQ(FaultAllocLive(), 0);
        // the driver leaves output 0 alone when the run state fails (the gateway zero-fills it)
        EXPECT_EQ(c.phiOut, std::vector<float>(c.Size(), k <= iState ? 3.0f : 0.0f));
        const std::string sText = CapturedText();
        if (k <= iState)
            EXPECT_EQ(sText, "Memory allocation failure\nMemory allocation failure\n"
                             "Memory allocation failure for the structure sOstrel\n");
        else
            EXPECT_NE(sText.find("\n\nError in iFM2D_SDF: return an array with null elements\n"),
                      std::string::npos);
    }
}

// Non-finite values in phi or the edge indicator do not stop the loop from ending.
TEST(Evolution, NonFiniteValuesEnd)
{
    LoopCall c(9, 11, 12, 1, 0.25f);
    c.phi[c.Index(5, 3)] = NAN;
    c.edge[c.Index(4, 4)] = INFINITY;
    c.edge[c.Index(6, 4)] = NAN;
    EXPECT_EQ(c.Run(), 1);
}
