// The evolution loop: iteration count, reinitialisation schedule, the band rule, one step bit for
// bit, the shape and region steps, and the failure paths.
#include "segmentation/evolution.h"
#include "parallel/parallel_for.h"
#include "region/region_force.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// All inputs and outputs of one driver call on an M x N grid (no PCA modes: the prior is the mean
// shape, a circle of radius 3 around the centre, negative inside like phi, placed by the pose at
// that centre).
struct LoopCall {
    int M, N;
    int piDims[2];
    int piDims3[3];
    std::vector<float> parameters, phi, image, boundary, edge, shape, region, mean;
    std::vector<float> phiOut, priorOut, pose, coef, approx, uin, uout, unused;
    std::vector<float> modes, eigenvalues; // empty: no modes (K = 0)

    LoopCall(int iRows, int iCols, float fIterations, float fPeriod, float fTimeStep)
        : M(iRows), N(iCols), piDims{iRows, iCols}, piDims3{iRows, iCols, 0},
          parameters{1, fIterations, fPeriod, fTimeStep}, phi(Size()), image(Size()),
          boundary{1, 1, 0}, edge(Size(), 1.0f), shape{0, 0, 0}, region{0, 0, 0, 0},
          mean(Size()), phiOut(Size()), priorOut(Size()),
          pose{static_cast<float>(iCols / 2.0 + 1), static_cast<float>(iRows / 2.0 + 1), 1, 0, 0, 0,
               0, 0, 0},
          coef(1), approx(Size()), uin(Size()), uout(Size()), unused(Size())
    {
        // a circle of radius 4 around the centre, negative inside
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++) {
                const double r = std::hypot(x - N / 2.0, y - M / 2.0);
                phi[Index(x, y)] = static_cast<float>(r - 4.0);
                mean[Index(x, y)] = static_cast<float>(r - 3.0);
            }
    }
    size_t Size() const { return static_cast<size_t>(M) * N; }
    size_t Index(int x, int y) const { return static_cast<size_t>(y) + static_cast<size_t>(x) * M; }
    int Run()
    {
        return iLevelSetEvolution(piDims, piDims3, parameters.data(), phi.data(), phiOut.data(),
                                  image.data(), boundary.data(), edge.data(), shape.data(),
                                  priorOut.data(), pose.data(), coef.data(),
                                  modes.empty() ? nullptr : modes.data(),
                                  eigenvalues.empty() ? nullptr : eigenvalues.data(),
                                  mean.data(), region.data(), approx.data(), uin.data(),
                                  uout.data(), unused.data());
    }
    // the same, observed: the observer goes on to the end
    int RunObserved()
    {
        auto hook = [](void *, int, const float *const *, const float *, const float *) {
            return 0;
        };
        return iLevelSetEvolutionObserved(
            piDims, piDims3, parameters.data(), phi.data(), phiOut.data(), image.data(),
            boundary.data(), edge.data(), shape.data(), priorOut.data(), pose.data(), coef.data(),
            modes.empty() ? nullptr : modes.data(),
            eigenvalues.empty() ? nullptr : eigenvalues.data(), mean.data(), region.data(),
            approx.data(), uin.data(), uout.data(), unused.data(), hook, nullptr, nullptr);
    }
};

std::vector<uint32_t> Bits(const std::vector<float> &v)
{
    std::vector<uint32_t> u(v.size());
    std::memcpy(u.data(), v.data(), v.size() * sizeof(float));
    return u;
}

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
    // with the boundary term or the shape term alone
    struct Case {
        float fIterations, wB, wS;
    };
    for (const Case &k : {Case{0, 1, 0}, Case{-3, 1, 0}, Case{0, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << k.fIterations << " iterations, wB " << k.wB
                                        << ", wS " << k.wS);
        LoopCall c(9, 11, k.fIterations, 1, 0.25f);
        c.boundary[0] = k.wB;
        c.shape[0] = k.wS;
        ASSERT_EQ(c.Run(), 1);
        EXPECT_EQ(c.phiOut, c.phi);
    }
    // without the boundary and shape terms output 0 stays zero, reinitialised or not
    LoopCall c(9, 11, 3, 1, 0.25f);
    c.boundary[0] = 0;
    ASSERT_EQ(c.Run(), 1);
    EXPECT_EQ(c.phiOut, std::vector<float>(c.Size(), 0.0f));
}

// Each reinitialisation on per-call memory obtains the same working memory, so the request count
// tells how many ran.
TEST(Evolution, ReinitialisesAtMultiplesOfThePeriodFromZero)
{
    RefuseReusableBlocks refuse;
    const long iBase = RequestsOf(LoopCall(9, 11, 0, 5, 0.25f));
    const long iOne = RequestsOf(LoopCall(9, 11, 1, 5, 0.25f)) - iBase;
    ASSERT_GT(iOne, 0);
    struct Case {
        float fIterations, fPeriod;
        long iReinits;
    };
    const Case cases[] = {{5, 5, 1},  {6, 5, 2},  {10, 5, 2}, {11, 5, 3}, {4, 1, 4},
                          {7, 0, 0},  {7, -2, 0}, {7, 0.9f, 0}, {3, 5.9f, 1}, {2.6f, 1, 2}};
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

// A point that one step carries from the Dirac band to between epsilon and 1.5 epsilon gets a
// Dirac of 0 there, so the next iteration leaves it alone.
TEST(Evolution, PointLandingBetweenEpsilonAndTheRefreshBandStops)
{
    LoopCall c1(15, 17, 1, 0, 15.0f), c2(15, 17, 2, 0, 15.0f);
    ASSERT_EQ(c1.Run(), 1);
    ASSERT_EQ(c2.Run(), 1);
    int iLanded = 0;
    for (size_t i = 0; i < c1.Size(); i++) {
        const double dPhi0 = c1.phi[i], dPhi1 = c1.phiOut[i];
        if (!(std::fabs(dPhi0) < 1.5 && std::fabs(dPhi1) > 1.5 && std::fabs(dPhi1) < 2.25))
            continue;
        iLanded++;
        EXPECT_EQ(c2.phiOut[i], c1.phiOut[i]) << "point " << i;
    }
    EXPECT_GT(iLanded, 0);
}

// One step, bit for bit. phi = (x - 10.4375) / 4 + (-1)^y / 64 has the central differences
// phi_x = 1/4, phi_y = phi_xx = phi_xy = 0 and phi_yy = -4 (-1)^y / 64 exactly, so kappa =
// -(-1)^y / 4 at every interior point; g is constant, so the attraction part is 0. Each band point
// then moves by fTimeStep * (wB * (w1 * (kappa * Dirac * g))), with the Dirac from pi = 3.1415926
// in double; the border and the points outside the band keep their value. The step is large, so
// that the force outweighs phi in the sum and a one-ulp change of it shows.
TEST(Evolution, OneStepFollowsTheDiracAndTheUpdate)
{
    const float wB = 0.7f, w1 = 1.3f, fTimeStep = 40.0f, g = 0.75f;
    LoopCall c(6, 22, 1, 0, fTimeStep);
    c.boundary = {wB, w1, 0.9f};
    std::fill(c.edge.begin(), c.edge.end(), g);
    for (int x = 0; x < c.N; x++)
        for (int y = 0; y < c.M; y++)
            c.phi[c.Index(x, y)] = (x - 10.4375f) / 4.0f + (y % 2 ? -1.0f : 1.0f) / 64.0f;
    ASSERT_EQ(c.Run(), 1);
    int iMoved = 0;
    for (int x = 0; x < c.N; x++)
        for (int y = 0; y < c.M; y++) {
            SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y);
            const float fPhi = c.phi[c.Index(x, y)];
            const double dPhi = fPhi;
            const double dCos = std::cos(3.1415926 * dPhi / 1.5);
            const float fDirac =
                std::fabs(dPhi) <= 1.5 ? static_cast<float>((0.5 / 1.5) * (1.0 + dCos)) : 0.0f;
            float fExpected = fPhi;
            if (x > 0 && x < c.N - 1 && y > 0 && y < c.M - 1 && fDirac > 0.0001f) {
                const float fKappa = y % 2 ? 0.25f : -0.25f;
                const float fBoundary = w1 * (fKappa * fDirac * g);
                fExpected = fPhi + fTimeStep * (wB * fBoundary);
                iMoved++;
            }
            EXPECT_EQ(c.phiOut[c.Index(x, y)], fExpected);
        }
    EXPECT_EQ(iMoved, 4 * 12);
}

// The reinitialisation passes a band half-width of 2. With phi = 2 (x - 10.5) and no force (kappa
// and grad g are 0) the columns next to the contour get -+0.5, the next ones -+1.5, the ones after
// -+2.5, computed but outside the band; the columns beyond keep their values, and the border is a
// copy of the inner ring.
TEST(Evolution, ReinitialisationMarchesABandOfHalfWidthTwo)
{
    LoopCall c(5, 22, 1, 1, 0.25f);
    for (int x = 0; x < c.N; x++)
        for (int y = 0; y < c.M; y++)
            c.phi[c.Index(x, y)] = 2.0f * (x - 10.5f);
    ASSERT_EQ(c.Run(), 1);
    for (int x = 0; x < c.N; x++) {
        const int xi = x == 0 ? 1 : x == c.N - 1 ? c.N - 2 : x;
        const float fInput = 2.0f * (xi - 10.5f);
        const float fExpected = std::fabs(fInput) <= 5.0f ? fInput / 2.0f : fInput;
        for (int y = 0; y < c.M; y++)
            EXPECT_EQ(c.phiOut[c.Index(x, y)], fExpected) << "x=" << x << " y=" << y;
    }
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

// The upwind differences serve the shape term too: a shape-only step moves the band points of phi
// towards the prior, and only those.
TEST(Evolution, ShapeOnlyStepMovesTheBand)
{
    LoopCall c(13, 15, 1, 0, 0.25f);
    c.boundary[0] = 0;
    c.shape = {1, 1, 0};
    ASSERT_EQ(c.Run(), 1);
    int iMoved = 0;
    for (size_t i = 0; i < c.Size(); i++) {
        const bool bBand = std::fabs(c.phi[i]) < 1.5;
        if (!bBand) {
            EXPECT_EQ(c.phiOut[i], c.phi[i]) << "point " << i;
        }
        iMoved += c.phiOut[i] != c.phi[i];
    }
    EXPECT_GT(iMoved, 20);
}

// The region term sees the iteration index from 0: with a recomputation period of 3 over seven
// iterations, Uin and Uout are recomputed in iterations 0, 1, 3 and 6.
TEST(Evolution, RegionRecomputationFollowsTheIterationIndex)
{
    LoopCall c(13, 15, 7, 0, 0.25f);
    c.parameters[0] = 0;
    c.boundary[0] = 0;
    c.region = {1, 0.5f, 3, 0.2f};
    for (size_t i = 0; i < c.Size(); i++)
        c.image[i] = c.mean[i] < 0 ? 1.0f : 0.0f;
    std::fill(c.uin.begin(), c.uin.end(), 0.9f);
    std::fill(c.uout.begin(), c.uout.end(), 0.1f);
    CapturedText();
    ASSERT_EQ(c.Run(), 1);
    const std::string sText = CapturedText(), sLine = "Compute New Uin and Uout in RegionTerm.\n";
    int iCount = 0;
    for (size_t i = sText.find(sLine); i != std::string::npos; i = sText.find(sLine, i + 1))
        iCount++;
    EXPECT_EQ(iCount, 4);
}

// With the image, Uin and Uout all equal to 0.5 the smoothing keeps both at 0.5 where they are
// defined, the extension carries 0.5 (up to rounding) next to them and 0 farther out, and wherever
// both are 0.5 the approximation Uin * Hin + Uout * Hout is 0.5, since Hin + Hout = 1, on both
// sides of the prior's contour.
TEST(Evolution, ConstantRegionsGiveAConstantApproximation)
{
    LoopCall c(13, 15, 2, 0, 0.25f);
    c.boundary[0] = 0;
    c.region = {1, 0.5f, 1, 0.2f};
    for (std::vector<float> *pv : {&c.image, &c.uin, &c.uout})
        std::fill(pv->begin(), pv->end(), 0.5f);
    ASSERT_EQ(c.Run(), 1);
    auto Half = [](float v) { return std::fabs(v - 0.5f) <= 1e-6f; };
    int iBoth = 0;
    for (size_t i = 0; i < c.Size(); i++) {
        SCOPED_TRACE(testing::Message() << "point " << i);
        EXPECT_TRUE(Half(c.uin[i]) || c.uin[i] == 0.0f) << c.uin[i];
        EXPECT_TRUE(Half(c.uout[i]) || c.uout[i] == 0.0f) << c.uout[i];
        if (Half(c.uin[i]) && Half(c.uout[i])) {
            EXPECT_NEAR(c.approx[i], 0.5f, 2e-6f);
            iBoth++;
        }
    }
    EXPECT_GT(iBoth, 40);
}

// On per-call memory, each request the run makes can fail.
TEST(Evolution, FailuresZeroOutputAndLeakNothing)
{
    RefuseReusableBlocks refuse;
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

// The re-distancings and extensions of a run share one lent block: with it the outputs and the
// printed text are those of the run on per-call memory bit for bit, the run obtains the block
// once (eight reusable requests beyond those of a run that marches nothing, whatever the number
// of iterations, besides the one block of the prior's warp planes, and with the region force
// and more threads eight for each block its extensions run on side by side) and its marches
// obtain nothing; a run that marches nothing obtains no block.
TEST(Evolution, LentMarchBlockGivesThePerCallRun)
{
    for (int iThreads : {1, 2, 8}) {
        SCOPED_TRACE(testing::Message() << iThreads << " threads");
        parallel_set_threads(iThreads);
        struct Case {
            float fIterations, fPeriod, wB, wS, wR, fScale;
            long iBlockRequests;
        };
        const Case cases[] = {{9, 1, 1, 0, 0, 1, 8},     {9, 2, 1, 1, 1, 1, 8},
                              {7, 3, 0, 1, 1, 1.6f, 8},  {7, 0, 1, 1, 0, 1.6f, 8},
                              {6, 4, 0, 0, 1, 1, 8},     {5, 0, 1, 0, 0, 1, 0},
                              {0, 1, 1, 1, 1, 1, 0}};
        for (const Case &k : cases) {
            SCOPED_TRACE(testing::Message() << k.fIterations << " iterations, period " << k.fPeriod
                                            << ", weights " << k.wB << " " << k.wS << " " << k.wR
                                            << ", scale " << k.fScale);
            auto make = [&k]() {
                LoopCall c(17, 19, k.fIterations, k.fPeriod, 0.25f);
                c.parameters[0] = 0;
                c.boundary[0] = k.wB;
                c.shape = {k.wS, 1, 0};
                c.region = {k.wR, 0.5f, 2, 0.2f};
                c.pose[2] = k.fScale;
                for (size_t i = 0; i < c.Size(); i++)
                    c.image[i] = c.mean[i] < 0 ? 1.0f : 0.0f;
                std::fill(c.uin.begin(), c.uin.end(), 0.9f);
                std::fill(c.uout.begin(), c.uout.end(), 0.1f);
                return c;
            };
            LoopCall lent = make(), perCall = make(), noMarch = make();
            noMarch.parameters[2] = 0;
            noMarch.boundary[0] = 1;
            noMarch.shape[0] = noMarch.region[0] = 0;
            FaultAllocReset();
            ASSERT_EQ(noMarch.Run(), 1);
            const long iOthers = FaultAllocReusableRequests();
            FaultAllocReset();
            CapturedText();
            ASSERT_EQ(lent.Run(), 1);
            const std::string sLent = CapturedText();
            const long iLentRequests = FaultAllocRequests();
            // a run with the shape or region force also obtains the prior's warp planes once
            const long iPlaneRequests = k.fIterations > 0 && (k.wS > 0 || k.wR > 0) ? 1 : 0;
            const long iExtensionRequests =
                k.iBlockRequests > 0 && k.wR > 0 ? 8 * (iExtensionGroups(iThreads) - 1) : 0;
            EXPECT_EQ(FaultAllocReusableRequests(),
                      iOthers + k.iBlockRequests + iPlaneRequests + iExtensionRequests);
            EXPECT_EQ(FaultAllocLive(), 0);
            {
                RefuseReusableBlocks refuse;
                FaultAllocReset();
                ASSERT_EQ(perCall.Run(), 1);
            }
            const std::string sPerCall = CapturedText();
            if (k.iBlockRequests > 0)
                EXPECT_LT(iLentRequests, FaultAllocRequests());
            else
                EXPECT_EQ(iLentRequests, FaultAllocRequests());
            // the timing lines' numbers aside, the texts are the same
            auto strip = [](std::string s) {
                for (size_t i = s.find(" sec"); i != std::string::npos; i = s.find(" sec", i + 4)) {
                    size_t j = i;
                    while (j > 0 && (std::isdigit(static_cast<unsigned char>(s[j - 1])) ||
                                     s[j - 1] == '.'))
                        j--;
                    s.erase(j, i - j);
                    i = j;
                }
                return s;
            };
            EXPECT_EQ(strip(sLent), strip(sPerCall));
            for (auto pv : {&LoopCall::phiOut, &LoopCall::priorOut, &LoopCall::pose,
                            &LoopCall::coef, &LoopCall::approx, &LoopCall::uin, &LoopCall::uout})
                EXPECT_EQ(Bits(lent.*pv), Bits(perCall.*pv));
        }
    }
    parallel_set_threads(0);
    FaultAllocReset();
}

// With the region force on several threads, the run's reusable blocks refused from any one of
// their requests on (the extensions' blocks among them) leave the outputs and the printed text
// those of the run with every block, the seconds of the timing lines aside; quiet or not (a
// quiet run has the shape force and the sums beside the extensions), each the same as on one
// thread.
TEST(Evolution, RefusedBlocksFromAnyRequestOnGiveTheSameRun)
{
    float fQuiet = 0;
    auto make = [&fQuiet]() {
        LoopCall c(21, 23, 6, 2, 0.25f);
        c.parameters[0] = fQuiet;
        c.shape = {1, 1, 0};
        c.region = {1, 0.5f, 1, 0.2f};
        for (size_t i = 0; i < c.Size(); i++)
            c.image[i] = c.mean[i] < 0 ? 1.0f : 0.0f;
        std::fill(c.uin.begin(), c.uin.end(), 0.9f);
        std::fill(c.uout.begin(), c.uout.end(), 0.1f);
        return c;
    };
    auto masked = [](std::string s) {
        for (size_t i = s.find(" sec"); i != std::string::npos; i = s.find(" sec", i + 4)) {
            size_t j = i;
            while (j > 0 &&
                   (std::isdigit(static_cast<unsigned char>(s[j - 1])) || s[j - 1] == '.'))
                j--;
            s.erase(j, i - j);
            i = j;
        }
        return s;
    };
    for (float fQuietRun : {0.0f, 1.0f}) {
        for (int iThreads : {1, 2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << iThreads << " threads, quiet " << fQuietRun);
            fQuiet = fQuietRun;
            parallel_set_threads(1);
            LoopCall one = make();
            FaultAllocReset();
            CapturedText();
            ASSERT_EQ(one.Run(), 1);
            const std::string sOne = masked(CapturedText());
            parallel_set_threads(iThreads);
            LoopCall all = make();
            FaultAllocReset();
            CapturedText();
            ASSERT_EQ(all.Run(), 1);
            const std::string sAll = masked(CapturedText());
            EXPECT_EQ(sAll, sOne);
            for (auto pv : {&LoopCall::phiOut, &LoopCall::priorOut, &LoopCall::pose,
                            &LoopCall::coef, &LoopCall::approx, &LoopCall::uin, &LoopCall::uout})
                EXPECT_EQ(Bits(all.*pv), Bits(one.*pv));
            const long iReusable = FaultAllocReusableRequests();
            EXPECT_GE(iReusable, 8 * (1 + iExtensionGroups(iThreads) - 1));
            for (long k = 1; k <= iReusable; k++) {
                SCOPED_TRACE(testing::Message() << "reusable requests refused from " << k);
                LoopCall c = make();
                FaultAllocReset();
                FaultAllocRefuseReusable(k);
                ASSERT_EQ(c.Run(), 1);
                FaultAllocRefuseReusable(0);
                EXPECT_EQ(FaultAllocLive(), 0);
                EXPECT_EQ(masked(CapturedText()), sAll);
                for (auto pv : {&LoopCall::phiOut, &LoopCall::priorOut, &LoopCall::pose,
                                &LoopCall::coef, &LoopCall::approx, &LoopCall::uin, &LoopCall::uout})
                    EXPECT_EQ(Bits(c.*pv), Bits(all.*pv));
            }
        }
    }
    parallel_set_threads(0);
    FaultAllocReset();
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

// The band lists the loop keeps (and the near-level warp of the prior they allow) against the
// passes over every point (every reusable block refused): a contour that moves over many
// iterations, every re-distancing period from none to every iteration, each force set, shearing,
// an enlarged prior and a warp reaching past the grid; the same bits and the same text.
TEST(Evolution, BandListsGiveTheWholeGridRun)
{
    struct Case {
        float fIterations, fPeriod, wB, wS, wR, fScale, fShearing, fShift, fRegionPeriod;
    };
    const Case cases[] = {
        {40, 0, 1, 0, 0, 1, 0, 0, 1},        {40, 1, 1, 0, 0, 1, 0, 0, 1},
        {40, 3, 1, 1, 0, 1.1f, 0, 0, 1},     {40, 5, 1, 1, 1, 0.9f, 0, 0, 3},
        {30, 2, 0, 1, 1, 1.2f, 0.1f, 0, 4},  {30, 7, 0, 0, 1, 1, 0, 0, 2},
        {25, 4, 1, 1, 1, 1.5f, 0.2f, 0, 1},  {25, 3, 1, 1, 1, 1, 0, 30, 5},
        {30, 2, 1, 1, 1e-7f, 1, 0, 0, 2},    {30, 2, 1, 1e-7f, 1, 1, 0, 0, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.fIterations << " iterations, period " << k.fPeriod
                                        << ", weights " << k.wB << " " << k.wS << " " << k.wR
                                        << ", scale " << k.fScale << ", shearing " << k.fShearing
                                        << ", shift " << k.fShift);
        auto make = [&k]() {
            LoopCall c(44, 51, k.fIterations, k.fPeriod, 0.3f);
            c.parameters[0] = 0;
            c.boundary = {k.wB, 1, 2};
            c.shape = {k.wS, 2, k.fShearing != 0 ? 1.0f : 0.0f};
            c.region = {k.wR, 0.5f, k.fRegionPeriod, 0.2f};
            c.pose[2] = k.fScale;
            c.pose[3] = 0.3f;
            c.pose[4] = 2.5f + k.fShift;
            c.pose[6] = k.fShearing;
            for (int x = 0; x < c.N; x++)
                for (int y = 0; y < c.M; y++) {
                    const size_t i = c.Index(x, y);
                    // an elongated object off the start contour, and an edge indicator of it
                    const double r = std::hypot((x - 29.0) / 1.6, y - 20.0);
                    c.image[i] = r < 7.0 ? 1.0f : 0.0f;
                    c.edge[i] = static_cast<float>(1.0 / (1.0 + 4.0 * std::exp(-(r - 7.0) * (r - 7.0))));
                    c.mean[i] = static_cast<float>(std::hypot(x - c.N / 2.0, y - c.M / 2.0) - 6.0);
                }
            std::fill(c.uin.begin(), c.uin.end(), 0.9f);
            std::fill(c.uout.begin(), c.uout.end(), 0.1f);
            return c;
        };
        LoopCall lists = make(), whole = make();
        FaultAllocReset();
        CapturedText();
        ASSERT_EQ(lists.Run(), 1);
        const std::string sLists = CapturedText();
        EXPECT_EQ(FaultAllocLive(), 0);
        {
            RefuseReusableBlocks refuse;
            FaultAllocReset();
            ASSERT_EQ(whole.Run(), 1);
        }
        const std::string sWhole = CapturedText();
        auto strip = [](std::string s) {
            for (size_t i = s.find(" sec"); i != std::string::npos; i = s.find(" sec", i + 4)) {
                size_t j = i;
                while (j > 0 && (std::isdigit(static_cast<unsigned char>(s[j - 1])) || s[j - 1] == '.'))
                    j--;
                s.erase(j, i - j);
                i = j;
            }
            return s;
        };
        EXPECT_EQ(strip(sLists), strip(sWhole));
        for (auto pv : {&LoopCall::phiOut, &LoopCall::priorOut, &LoopCall::pose, &LoopCall::coef,
                        &LoopCall::approx, &LoopCall::uin, &LoopCall::uout})
            EXPECT_EQ(Bits(lists.*pv), Bits(whole.*pv));
    }
    FaultAllocReset();
}

// Quiet runs with threads hand phi's refresh, boundary force and the contour centre to the shape
// prior, which does them beside its conversions, and (branch SR alone, with threads to spare
// beside the region's extensions) phi's update and re-distancing to the shape force beside those
// extensions; printing runs and one thread do them in turn. Every route gives the same outputs
// bit for bit, also with the smallest chunks, the observer, modes or none, the enlarging scale,
// shearing, re-distancing periods, every force combination and the branches where a weight
// below 1e-6 runs two sequences.
TEST(Evolution, PhiStepsBesideThePriorGiveTheRunInTurn)
{
    struct Case {
        float fIterations, fPeriod, wB, wS, wR, fScale, fShearing, fRegionPeriod;
        int K;
    };
    const Case cases[] = {
        {30, 5, 1, 1, 1, 1, 0, 1, 3},     {30, 5, 1, 1, 1, 1, 0, 1, 0},
        {25, 1, 1, 1, 1, 0.9f, 0.2f, 2, 3}, {25, 3, 0, 1, 1, 1.1f, 0, 1, 3},
        {25, 2, 1, 1, 1, 1.5f, 0.1f, 1, 3}, {25, 4, 1, 0, 1, 1, 0, 3, 3},
        {25, 2, 1, 1, 0, 1, 0, 1, 3},     {25, 2, 1, 1, 1e-7f, 1, 0, 2, 3},
        {25, 2, 1, 1e-7f, 1, 1, 0, 2, 3}, {25, 0, 1, 1, 1, 1, 0.2f, 1, 2},
        {0, 5, 1, 1, 1, 1, 0, 1, 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.fIterations << " iterations, period " << k.fPeriod
                                        << ", weights " << k.wB << " " << k.wS << " " << k.wR
                                        << ", scale " << k.fScale << ", shearing " << k.fShearing
                                        << ", K " << k.K);
        auto make = [&k](float fQuiet) {
            LoopCall c(41, 47, k.fIterations, k.fPeriod, 0.3f);
            c.parameters[0] = fQuiet;
            c.boundary = {k.wB, 1, 2};
            c.shape = {k.wS, 2, k.fShearing != 0 ? 1.0f : 0.0f};
            c.region = {k.wR, 0.5f, k.fRegionPeriod, 0.2f};
            c.pose[2] = k.fScale;
            c.pose[3] = 0.3f;
            c.pose[4] = 2.5f;
            c.pose[6] = k.fShearing;
            c.piDims3[2] = k.K;
            c.coef.assign(k.K > 0 ? k.K : 1, 0.0f);
            for (int m = 0; m < k.K; m++) {
                c.coef[m] = 0.3f - 0.2f * m;
                c.eigenvalues.push_back(2.0f / (m + 1));
            }
            c.modes.assign(c.Size() * (k.K > 0 ? k.K : 0), 0.0f);
            for (int x = 0; x < c.N; x++)
                for (int y = 0; y < c.M; y++) {
                    const size_t i = c.Index(x, y);
                    const double r = std::hypot((x - 27.0) / 1.5, y - 19.0);
                    c.image[i] = r < 7.0 ? 1.0f : 0.0f;
                    c.edge[i] = static_cast<float>(1.0 / (1.0 + 4.0 * std::exp(-(r - 7.0) * (r - 7.0))));
                    const double a = std::atan2(y - c.M / 2.0, x - c.N / 2.0);
                    c.mean[i] = static_cast<float>(std::hypot(x - c.N / 2.0, y - c.M / 2.0) - 6.0);
                    for (int m = 0; m < k.K; m++)
                        c.modes[c.Size() * m + i] = static_cast<float>(std::cos((m + 1) * a) / 3.0);
                }
            std::fill(c.uin.begin(), c.uin.end(), 0.9f);
            std::fill(c.uout.begin(), c.uout.end(), 0.1f);
            return c;
        };
        // the reference: one thread, printing
        parallel_set_threads(1);
        LoopCall ref = make(0);
        CapturedText();
        ASSERT_EQ(ref.Run(), 1);
        CapturedText();
        struct Route {
            int iThreads;
            ptrdiff_t iMinPoints;
            float fQuiet;
            bool bObserved;
        };
        const Route routes[] = {{8, 0, 1, false}, {8, 16, 1, false}, {3, 1, 1, false},
                                {2, 0, 1, false}, {3, 0, 1, true},   {8, 0, 1, true},
                                {8, 16, 0, false}, {1, 0, 1, false}};
        for (const Route &r : routes) {
            SCOPED_TRACE(testing::Message() << r.iThreads << " threads, chunks of " << r.iMinPoints
                                            << ", quiet " << r.fQuiet << ", observed "
                                            << r.bObserved);
            parallel_set_threads(r.iThreads);
            parallel_set_min_points(r.iMinPoints);
            LoopCall run = make(r.fQuiet);
            FaultAllocReset();
            ASSERT_EQ(r.bObserved ? run.RunObserved() : run.Run(), 1);
            EXPECT_EQ(FaultAllocLive(), 0);
            const std::string sText = CapturedText();
            if (r.fQuiet != 0) {
                EXPECT_EQ(sText, "");
            }
            parallel_set_min_points(0);
            for (auto pv : {&LoopCall::phiOut, &LoopCall::priorOut, &LoopCall::pose,
                            &LoopCall::coef, &LoopCall::approx, &LoopCall::uin, &LoopCall::uout})
                EXPECT_EQ(Bits(run.*pv), Bits(ref.*pv));
        }
    }
    parallel_set_threads(0);
    parallel_set_min_points(0);
    FaultAllocReset();
}
