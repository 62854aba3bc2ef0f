// The shape and region steps of the loop, through the driver: start-up, the per-iteration
// sequences, the output step, and a long run with all three forces.
#include "bspline/bspline_images.h"
#include "segmentation/evolution.h"
#include "segmentation/shape_region_steps.h"
#include "shape_fixture.h"
#include "state/ostrel_state.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One call of the driver on a 30 x 34 image of a bright disc, with a two-mode circle model.
struct LoopRun {
    static constexpr int M = 30, N = 34, K = 2;
    int piDims[2] = {M, N};
    int piDims3[3] = {M, N, K};
    float afParameters[4] = {1.0f, 10.0f, 5.0f, 0.5f};
    float afBoundaryWeights[3] = {0.0f, 1.0f, 1.0f};
    float afShapeParameters[3] = {1.0f, 1.0f, 0.0f};
    float afRegionParameters[4] = {1.0f, 0.5f, 5.0f, 0.2f};
    float afPose[9] = {18.0f, 16.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float afCoef[K] = {0.0f, 0.0f};
    float afEigenValues[K] = {2.0f, 1.0f};
    std::vector<float> afPhi, afImage, afEdge, afModes, afMean, afUin, afUout;
    std::vector<float> afPhiOut, afPrior, afApprox, afUnused;

    static size_t At(int x, int y) { return static_cast<size_t>(y) + static_cast<size_t>(x) * M; }

    LoopRun()
    {
        const size_t n = static_cast<size_t>(M) * N;
        afPhi.resize(n);
        afImage.resize(n);
        afEdge.assign(n, 1.0f);
        afMean.resize(n);
        afModes.resize(n * K);
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++) {
                const float fR = std::hypot(x - 17.0f, y - 15.0f);
                afPhi[At(x, y)] = 7.0f - std::hypot(x - 16.0f, y - 14.0f);
                afImage[At(x, y)] = fR < 8.0f ? 1.0f : 0.0f;
                afMean[At(x, y)] = 8.0f - fR;
                afModes[At(x, y)] = 0.02f * (x - 17.0f) + 0.05f;
                afModes[n + At(x, y)] = 0.02f * (y - 15.0f) - 0.01f;
            }
        afUin.assign(n, 0.9f);
        afUout.assign(n, 0.1f);
        afPhiOut.assign(n, 0.0f);
        afPrior.assign(n, 0.0f);
        afApprox.assign(n, 3.0f);
        afUnused.assign(n, 0.0f);
    }
    int Run()
    {
        return iLevelSetEvolution(piDims, piDims3, afParameters, afPhi.data(), afPhiOut.data(),
                                  afImage.data(), afBoundaryWeights, afEdge.data(),
                                  afShapeParameters, afPrior.data(), afPose, afCoef,
                                  afModes.data(), afEigenValues, afMean.data(),
                                  afRegionParameters, afApprox.data(), afUin.data(),
                                  afUout.data(), afUnused.data());
    }
};

size_t Count(const std::string &s, const std::string &sPart)
{
    size_t n = 0;
    for (size_t i = s.find(sPart); i != std::string::npos; i = s.find(sPart, i + 1))
        n++;
    return n;
}

} // namespace

TEST(ShapeRegionSteps, NoIterationStillBuildsTheFinalPriorAndReturnsTheInitialRegions)
{
    LoopRun r;
    r.afParameters[1] = 0.0f;
    r.afPose[2] = 1.2f;
    r.afPose[3] = 0.1f;
    const std::vector<float> afUin0 = r.afUin, afUout0 = r.afUout;
    ASSERT_EQ(1, r.Run());

    // the mean (coefficients 0) warped by the initial pose with its centre 0-based
    FloatGrid g = nullptr;
    ASSERT_EQ(1, iMemoryAllocation2D(&g, r.N, r.M));
    GridFromHost(g, r.afMean.data(), r.M, r.N);
    const float afT[7] = {17.0f, 15.0f, 1.2f, 0.1f, 0.0f, 0.0f, 0.0f};
    float fMax = 0.0f;
    for (float v : r.afMean)
        if (std::fabs(v) > std::fabs(fMax))
            fMax = v;
    ASSERT_EQ(1, bspline_images(g, nullptr, r.piDims, 3, afT, 0, fMax, 1));
    std::vector<float> afExpected(r.afMean.size());
    GridToHost(afExpected.data(), g, r.M, r.N);
    MemoryFree2D(&g, r.N);
    EXPECT_EQ(afExpected, r.afPrior);

    EXPECT_EQ(afUin0, r.afUin);
    EXPECT_EQ(afUout0, r.afUout);
    EXPECT_EQ(std::vector<float>(r.afApprox.size(), 0.0f), r.afApprox);
    EXPECT_EQ(18.0f, r.afPose[0]);
    EXPECT_EQ(16.0f, r.afPose[1]);
}

// Each weight test that holds runs its sequence; a weight in (0, 1e-6) makes two hold.
TEST(ShapeRegionSteps, SequencesFollowTheWeightTests)
{
    struct Case {
        float wS, wR;
        size_t iSequences;
    } asCases[] = {{1.0f, 1e-7f, 2}, {5e-7f, 1.0f, 2}, {1.0f, 1.0f, 1}, {1.0f, 0.0f, 1},
                   {0.0f, 1.0f, 1},  {0.0f, 0.0f, 0}};
    for (const Case &c : asCases) {
        SCOPED_TRACE(::testing::Message() << c.wS << " " << c.wR);
        LoopRun r;
        r.afParameters[0] = 0.0f;
        r.afParameters[1] = 1.0f;
        r.afShapeParameters[0] = c.wS;
        r.afRegionParameters[0] = c.wR;
        CapturedText();
        ASSERT_EQ(1, r.Run());
        const std::string sText = CapturedText();
        EXPECT_EQ(c.iSequences, Count(sText, "\nfSumTx = "));
        // the contour centre runs with every sequence that includes the shape force
        EXPECT_EQ(c.wS > 0.0f ? c.iSequences - (c.wR > 0.0f && c.wS < 1e-6f ? 1 : 0) : 0,
                  Count(sText, "fMaxShapeTerm = "));
    }
}

// All three forces over a long run: everything stays finite, the centre is 1-based again and
// the two spare pose entries stay 0.
TEST(ShapeRegionSteps, LongRunWithAllForcesStaysFinite)
{
    LoopRun r;
    r.afParameters[1] = 300.0f;
    r.afBoundaryWeights[0] = 1.0f;
    r.afShapeParameters[2] = 1.0f;
    r.afPose[6] = 0.1f;
    r.afPose[2] = 1.3f;
    ASSERT_EQ(1, r.Run());
    for (float v : r.afPose)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(0.0f, r.afPose[7]);
    EXPECT_EQ(0.0f, r.afPose[8]);
    EXPECT_GT(r.afPose[2], 0.0f);
    EXPECT_LE(std::fabs(r.afPose[6]), 0.5f);
    for (float v : r.afCoef)
        EXPECT_TRUE(std::isfinite(v));
    for (const std::vector<float> *pv : {&r.afPhiOut, &r.afPrior, &r.afApprox, &r.afUin, &r.afUout})
        for (float v : *pv)
            ASSERT_TRUE(std::isfinite(v));
    // the disc is found: the prior is positive at the disc's centre, negative in the corner
    EXPECT_GT(r.afPrior[LoopRun::At(17, 15)], 0.0f);
    EXPECT_LT(r.afPrior[LoopRun::At(1, 1)], 0.0f);
}

TEST(ShapeRegionSteps, CentreIsOneBasedAfterTheRun)
{
    LoopRun r;
    r.afRegionParameters[0] = 0.0f;
    r.afParameters[1] = 3.0f;
    ASSERT_EQ(1, r.Run());
    EXPECT_EQ(18.0f, r.afPose[0]);
    EXPECT_EQ(16.0f, r.afPose[1]);
    EXPECT_EQ(0.0f, r.afPose[7]);
    EXPECT_EQ(0.0f, r.afPose[8]);
}

// The fill value of the warps is the signed mean-shape value of largest magnitude, the first one
// met (x outer) on ties; without a shape or region weight the start-up changes nothing.
TEST(ShapeRegionSteps, StartUpTakesTheSignedExtremeOfTheMean)
{
    for (float w : {1.0f, 0.0f}) {
        SCOPED_TRACE(w);
        ShapeFixture f(4, 5, 1, w, 0.0f);
        f.FillHost(f.afMean.data(), [](int x, int y) {
            if (x == 1 && y == 2)
                return 5.0f;
            if (x == 2 && y == 0)
                return -7.0f;
            return x == 3 && y == 1 ? 7.0f : 0.5f;
        });
        f.pfPose[0] = 3.0f;
        f.pfPose[1] = 2.0f;
        f.s.fMaxMeanShape = 42.0f;
        LoopInputs in = {};
        in.piDims = f.piDims;
        in.piDims3 = f.piDims3;
        in.pfParameters = f.pfParameters;
        in.pfBoundaryWeights = f.pfBoundaryWeights;
        in.pfShapeParameters = f.pfShapeParameters;
        in.pfRegionParameters = f.pfRegionParameters;
        in.pfMeanShape = f.afMean.data();
        LoopOutputs out = {};
        out.pfPose = f.pfPose;
        const LoopSettings c = LoopSettingsOf(&in);
        ShapeRegionStartUp(&c, &in, &out, &f.s);
        EXPECT_EQ(w > 0.0f ? -7.0f : 42.0f, f.s.fMaxMeanShape);
        EXPECT_EQ(w > 0.0f ? 2.0f : 3.0f, f.pfPose[0]);
        EXPECT_EQ(w > 0.0f ? 1.0f : 2.0f, f.pfPose[1]);
        if (w > 0.0f) {
            EXPECT_EQ(2.0f, f.s.fXCenter);
            EXPECT_EQ(1.0f, f.s.fYCenter);
        }
    }
}

// The loop obtains a scratch for the shared warp pass and the modes' spline coefficients after
// the run state; when it cannot obtain one or the other, the run prints and returns exactly the
// same, only more slowly.
TEST(ShapeRegionSteps, RunWithoutItsWarpMemoryIsTheSame)
{
    LoopRun probe;
    probe.afBoundaryWeights[0] = 1.0f;
    OstrelState s{};
    FaultAllocReset();
    ASSERT_EQ(1, iOstrelMemoryAllocation(&s, probe.piDims, probe.piDims3, probe.afBoundaryWeights,
                                         probe.afShapeParameters, probe.afRegionParameters));
    const long iStateRequests = FaultAllocRequests();
    OstrelMemoryFree(&s, probe.piDims, probe.piDims3, probe.afBoundaryWeights,
                     probe.afShapeParameters, probe.afRegionParameters);

    // run 0 with everything, run 1 without the scratch, run 2 without the mode coefficients
    LoopRun aRuns[3];
    std::string asText[3];
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        aRuns[i].afParameters[1] = 30.0f;
        aRuns[i].afBoundaryWeights[0] = 1.0f;
        aRuns[i].afPose[2] = 1.1f;
        aRuns[i].afPose[3] = 0.2f;
        FaultAllocReset();
        if (i > 0)
            FaultAllocFailAt(iStateRequests + i);
        CapturedText();
        ASSERT_EQ(1, aRuns[i].Run());
        asText[i] = CapturedText();
        EXPECT_EQ(0, FaultAllocLive());
        FaultAllocReset();
    }
    const std::vector<float> LoopRun::*apOut[] = {&LoopRun::afPhiOut, &LoopRun::afPrior,
                                                  &LoopRun::afApprox, &LoopRun::afUin,
                                                  &LoopRun::afUout};
    for (int i = 1; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(asText[0], asText[i]);
        EXPECT_EQ(0, std::memcmp(aRuns[0].afPose, aRuns[i].afPose, sizeof aRuns[0].afPose));
        EXPECT_EQ(0, std::memcmp(aRuns[0].afCoef, aRuns[i].afCoef, sizeof aRuns[0].afCoef));
        for (const auto pOut : apOut)
            EXPECT_EQ(0, std::memcmp((aRuns[0].*pOut).data(), (aRuns[i].*pOut).data(),
                                     (aRuns[0].*pOut).size() * sizeof(float)));
    }
}
