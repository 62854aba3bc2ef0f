// Region term on hand-made run states: smoothing step, extension step, force, schedule, length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "region/region_force.h"
#include "region_state.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

namespace {

const float UNDEFINED = -1024.0f;

// The region grids of a run state around a circular shape prior psi = radius - distance
// (positive inside), with the compactly supported Dirac and Heaviside of width 1.5.
struct RegionState : RegionGrids {
    RegionState(int iCols, int iRows) : RegionGrids(iCols, iRows) {}

    void SetShapePrior(float cx, float cy, float fRadius)
    {
        const double e = kdTestEpsilon, pi = kdTestPi;
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++) {
                double psi = fRadius - std::hypot(x - cx, y - cy);
                double H = dTestHeaviside(psi);
                s.ppfShapePrior[x][y] = static_cast<float>(psi);
                s.ppfDiracShapePrior[x][y] =
                    std::fabs(psi) > e ? 0.0f : static_cast<float>(0.5 / e * (1 + std::cos(pi * psi / e)));
                s.ppfHeavisideIn[x][y] = static_cast<float>(H);
                s.ppfHeavisideOut[x][y] = static_cast<float>(1.0 - H);
            }
    }
    void SetImage(float f) { afImage.assign(afImage.size(), f); }
    float I(int x, int y) const { return afImage[y + x * M]; }
    void FillAll(FloatGrid g, float f)
    {
        for (int x = 0; x < N; x++)
            for (int y = 0; y < M; y++)
                g[x][y] = f;
    }
    bool Inside(int x, int y) const { return s.ppfHeavisideIn[x][y] >= 0.5f; }
    int InsideNeighbours(int x, int y) const
    {
        return Inside(x - 1, y) + Inside(x + 1, y) + Inside(x, y - 1) + Inside(x, y + 1);
    }
};

// Replaces each printed time "= <digits>.<2 digits> sec" by "= T sec".
std::string MaskTimings(const std::string &sText)
{
    std::string sOut;
    size_t i = 0;
    while (i < sText.size()) {
        size_t iEnd = sText.find(" sec", i);
        size_t iEq = iEnd == std::string::npos ? iEnd : sText.rfind("= ", iEnd);
        if (iEq == std::string::npos || iEq < i) {
            sOut += sText.substr(i);
            break;
        }
        std::string sNumber = sText.substr(iEq + 2, iEnd - iEq - 2);
        bool bTime = sNumber.size() >= 4 && sNumber[sNumber.size() - 3] == '.' &&
                     sNumber.find_first_not_of("0123456789.") == std::string::npos;
        sOut += sText.substr(i, iEq - i) + (bTime ? "= T" : sText.substr(iEq, iEnd - iEq)) + " sec";
        i = iEnd + 4;
    }
    return sOut;
}

const float REGION_PARAMETERS[4] = {0.5f, 0.3f, 1.0f, 0.1f}; // wR, mu, period, tau

TEST(RegionForce, ConstantImageStaysConstantNearTheContourAndGivesPlusMinus49Beyond)
{
    RegionState r(40, 32);
    r.SetShapePrior(19.3f, 15.6f, 9.0f);
    r.SetImage(7.0f);
    for (FloatGrid g : {r.s.ppfUin, r.s.ppfUout, r.s.ppfUinOld, r.s.ppfUoutOld})
        r.FillAll(g, 7.0f);
    r.s.iIteration = 0;
    UpdateRegionForce(r.N, r.M, &r.s, r.afImage.data(), REGION_PARAMETERS, 1);
    int nNear = 0, nFarIn = 0, nFarOut = 0;
    for (int x = 1; x <= r.N - 2; x++)
        for (int y = 1; y <= r.M - 2; y++) {
            float psi = r.s.ppfShapePrior[x][y];
            if (std::fabs(psi) < 1.5f) { // within the reach of both extensions
                nNear++;
                EXPECT_NEAR(r.s.ppfUin[x][y], 7.0f, 1e-5);
                EXPECT_NEAR(r.s.ppfUout[x][y], 7.0f, 1e-5);
                EXPECT_EQ(r.s.ppfG2Uin[x][y], 0.0f);
                EXPECT_EQ(r.s.ppfG2Uout[x][y], 0.0f);
                EXPECT_NEAR(r.s.ppfRegionTerm[x][y], 0.0f, 1e-4);
            } else if (psi > 6.0f) {
                nFarIn++;
                EXPECT_EQ(r.s.ppfUin[x][y], 7.0f);
                EXPECT_EQ(r.s.ppfUout[x][y], 0.0f);
                EXPECT_EQ(r.s.ppfRegionTerm[x][y], -49.0f);
            } else if (psi < -6.0f) {
                nFarOut++;
                EXPECT_EQ(r.s.ppfUout[x][y], 7.0f);
                EXPECT_EQ(r.s.ppfUin[x][y], 0.0f);
                EXPECT_EQ(r.s.ppfRegionTerm[x][y], 49.0f);
            }
        }
    EXPECT_GT(nNear, 50);
    EXPECT_GT(nFarIn, 10);
    EXPECT_GT(nFarOut, 100);
}

TEST(RegionForce, WithoutGradientWeightTheStepIsAPullTowardsTheImageOnBothSides)
{
    RegionState r(36, 30);
    r.SetShapePrior(17.2f, 14.1f, 8.5f);
    std::mt19937 sRandom(7);
    std::uniform_real_distribution<float> sValue(0.0f, 20.0f);
    for (int x = 0; x < r.N; x++)
        for (int y = 0; y < r.M; y++) {
            r.afImage[y + x * r.M] = sValue(sRandom);
            r.s.ppfUinOld[x][y] = sValue(sRandom);
            r.s.ppfUoutOld[x][y] = sValue(sRandom);
        }
    const float fTau = 0.2f;
    UpdateUinUout(r.N, r.M, &r.s, r.afImage.data(), 0.0f, fTau);
    int nFarOut = 0, nFarIn = 0, nPartial = 0;
    for (int x = 1; x <= r.N - 2; x++)
        for (int y = 1; y <= r.M - 2; y++) {
            double I = r.I(x, y);
            double fHin = r.s.ppfHeavisideIn[x][y], fHout = r.s.ppfHeavisideOut[x][y];
            if (r.Inside(x, y) && r.InsideNeighbours(x, y) == 4) {
                double U = r.s.ppfUinOld[x][y];
                EXPECT_NEAR(r.s.ppfUin[x][y] - I, (1.0 - fTau * fHin) * (U - I), 1e-4);
                EXPECT_EQ(r.s.ppfUout[x][y], UNDEFINED);
                nFarIn += fHin == 1.0;
            } else if (!r.Inside(x, y) && r.InsideNeighbours(x, y) == 0) {
                double U = r.s.ppfUoutOld[x][y];
                // the outside fidelity weight is Hout: far out (Hout = 1) Uout moves at rate tau
                EXPECT_NEAR(r.s.ppfUout[x][y] - I, (1.0 - fTau * fHout) * (U - I), 1e-4);
                EXPECT_EQ(r.s.ppfUin[x][y], UNDEFINED);
                nFarOut += fHout == 1.0;
                nPartial += fHout > 0.5 && fHout < 1.0;
            }
        }
    EXPECT_GT(nFarIn, 50);
    EXPECT_GT(nFarOut, 300);
    EXPECT_GT(nPartial, 5);
}

TEST(RegionForce, GradientWeightDiffusesInsideTheRegion)
{
    // U = (x^2 + y^2) / 4 with I = U and Hin = 1: the discrete Laplacian is 1, so one step adds
    // tau * mu wherever the point and its four neighbours have Hin = 1.
    RegionState r(30, 30);
    r.SetShapePrior(14.5f, 14.5f, 12.0f);
    for (int x = 0; x < r.N; x++)
        for (int y = 0; y < r.M; y++) {
            float U = static_cast<float>(x * x + y * y) / 4.0f;
            r.afImage[y + x * r.M] = U;
            r.s.ppfUinOld[x][y] = U;
        }
    const float fMu = 0.5f, fTau = 0.1f;
    UpdateUinUout(r.N, r.M, &r.s, r.afImage.data(), fMu, fTau);
    int nChecked = 0;
    for (int x = 2; x <= r.N - 3; x++)
        for (int y = 2; y <= r.M - 3; y++)
            if (r.s.ppfShapePrior[x][y] > 3.0f) {
                nChecked++;
                EXPECT_NEAR(r.s.ppfUin[x][y], r.s.ppfUinOld[x][y] + fTau * fMu, 1e-4);
            }
    EXPECT_GT(nChecked, 100);
}

namespace {

// Random image, Uin and Uout in [-5, 5] and squared gradient norms fG2Scale times that, drawn
// point by point in loop order from seed iSeed.
void FillForceInputs(RegionState *pr, unsigned iSeed, float fG2Scale)
{
    std::mt19937 sRandom(iSeed);
    std::uniform_real_distribution<float> sValue(-5.0f, 5.0f);
    for (int x = 0; x < pr->N; x++)
        for (int y = 0; y < pr->M; y++) {
            pr->afImage[y + x * pr->M] = sValue(sRandom);
            pr->s.ppfUin[x][y] = sValue(sRandom);
            pr->s.ppfUout[x][y] = sValue(sRandom);
            pr->s.ppfG2Uin[x][y] = fG2Scale * sValue(sRandom);
            pr->s.ppfG2Uout[x][y] = fG2Scale * sValue(sRandom);
        }
}

} // namespace

TEST(RegionForce, WithoutGradientWeightTheForceIsTheFidelityDifference)
{
    RegionState r(9, 7);
    FillForceInputs(&r, 3, 100.0f);
    r.FillAll(r.s.ppfRegionTerm, 123.0f);
    RegionForce(r.N, r.M, &r.s, r.afImage.data(), 1.0f, 0.0f, 1);
    for (int x = 0; x < r.N; x++)
        for (int y = 0; y < r.M; y++) {
            bool bBorder = x == 0 || y == 0 || x == r.N - 1 || y == r.M - 1;
            double I = r.I(x, y);
            double fIn = r.s.ppfUin[x][y] - I, fOut = r.s.ppfUout[x][y] - I;
            EXPECT_NEAR(r.s.ppfRegionTerm[x][y], bBorder ? 123.0 : fIn * fIn - fOut * fOut, 1e-4);
        }
}

// The force in single precision, bit for bit: each square a float product of the difference
// with itself, and the weighted gradient difference added in float.
TEST(RegionForce, ForceIsEvaluatedInSinglePrecision)
{
    RegionState r(9, 7);
    FillForceInputs(&r, 11, 10.0f);
    const float fMu = 0.3f;
    RegionForce(r.N, r.M, &r.s, r.afImage.data(), 1.0f, fMu, 1);
    for (int x = 1; x <= r.N - 2; x++)
        for (int y = 1; y <= r.M - 2; y++) {
            const float fIn = r.s.ppfUin[x][y] - r.I(x, y), fOut = r.s.ppfUout[x][y] - r.I(x, y);
            const float fFid = fIn * fIn - fOut * fOut;
            EXPECT_EQ(r.s.ppfRegionTerm[x][y],
                      fFid + fMu * (r.s.ppfG2Uin[x][y] - r.s.ppfG2Uout[x][y]))
                << "x=" << x << " y=" << y;
        }
}

// One smoothing step on a 6 x 5 grid whose Hin falls by 0.25 per column (1 at x = 0, inside
// down to x = 2 where it is exactly 0.5) and is 0.5 at the ring cell (4, 4). Every value is a
// multiple of 1/64, so the expected values are exact. Points next to the contour on either side,
// along x or along y, are marked on both grids.
TEST(RegionForce, SmoothingStepMarksBothSidesOfTheContour)
{
    RegionState r(6, 5);
    const float afColumn[6] = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f};
    for (int x = 0; x < r.N; x++)
        for (int y = 0; y < r.M; y++) {
            r.s.ppfHeavisideIn[x][y] = afColumn[x];
            r.s.ppfUinOld[x][y] = 0.5f * x * x + y;
            r.s.ppfUoutOld[x][y] = 4.0f - x + 0.5f * y * y;
            r.afImage[y + x * r.M] = (x + 2.0f * y) / 4.0f;
        }
    r.s.ppfHeavisideIn[4][4] = 0.5f;
    for (int x = 0; x < r.N; x++)
        for (int y = 0; y < r.M; y++)
            r.s.ppfHeavisideOut[x][y] = 1.0f - r.s.ppfHeavisideIn[x][y];
    struct Case {
        int x, y;
        float fUin, fUout;
    } asCases[] = {
        {1, 1, 91.0f / 64, UNDEFINED},  {1, 2, 149.0f / 64, UNDEFINED}, // inside, all neighbours in
        {1, 3, 207.0f / 64, UNDEFINED}, {2, 2, UNDEFINED, UNDEFINED},   // inside, (3, 2) outside
        {3, 1, UNDEFINED, UNDEFINED},   {3, 3, UNDEFINED, UNDEFINED},   // outside, (2, y) inside
        {4, 3, UNDEFINED, UNDEFINED},                                   // outside, (4, 4) inside
        {4, 1, UNDEFINED, 55.0f / 64},  {4, 2, UNDEFINED, 135.0f / 64}, // outside, none inside
    };
    UpdateUinUout(r.N, r.M, &r.s, r.afImage.data(), 0.5f, 0.25f);
    for (const Case &c : asCases) {
        EXPECT_EQ(r.s.ppfUin[c.x][c.y], c.fUin) << "x=" << c.x << " y=" << c.y;
        EXPECT_EQ(r.s.ppfUout[c.x][c.y], c.fUout) << "x=" << c.x << " y=" << c.y;
    }
}

// One step at (2, 2) of a 5 x 5 grid whose weight differs on each of the four links: each link
// carries the mean of the weights at its two ends. Inside, the weight is Hin and U is Uin;
// outside (Hin = 1 - W, all below 0.5) it is Hout and Uout. Dyadic values keep it exact: links
// x+1 (0.75 + 1) (5 - 1) / 2 = 3.5, x-1 (0.75 + 0.5625) (1 - 2) / 2 = -0.65625, y+1 (0.75 + 0.875)
// (3 - 1) / 2 = 1.625, y-1 (0.75 + 0.625) (1 + 1) / 2 = 1.375, so div = 4.40625; with I = 0.5,
// mu = 0.5 and tau = 0.25 the new value is 1 - 0.25 (0.75 (1 - 0.5) - 0.5 div) = 1.45703125.
TEST(RegionForce, SmoothingStepWeighsEachLinkByTheMeanOfItsEnds)
{
    struct Point {
        int x, y;
        float fW, fU;
    } asPoints[] = {{2, 2, 0.75f, 1.0f},
                    {1, 2, 0.5625f, 2.0f},
                    {3, 2, 1.0f, 5.0f},
                    {2, 1, 0.625f, -1.0f},
                    {2, 3, 0.875f, 3.0f}};
    for (bool bInside : {true, false}) {
        SCOPED_TRACE(bInside ? "inside" : "outside");
        RegionState r(5, 5);
        r.FillAll(r.s.ppfHeavisideIn, bInside ? 1.0f : 0.0f);
        for (const Point &p : asPoints) {
            r.s.ppfHeavisideIn[p.x][p.y] = bInside ? p.fW : 1.0f - p.fW;
            (bInside ? r.s.ppfUinOld : r.s.ppfUoutOld)[p.x][p.y] = p.fU;
        }
        for (int x = 0; x < r.N; x++)
            for (int y = 0; y < r.M; y++)
                r.s.ppfHeavisideOut[x][y] = 1.0f - r.s.ppfHeavisideIn[x][y];
        r.afImage[2 + 2 * r.M] = 0.5f;
        UpdateUinUout(r.N, r.M, &r.s, r.afImage.data(), 0.5f, 0.25f);
        EXPECT_EQ((bInside ? r.s.ppfUin : r.s.ppfUout)[2][2], 1.45703125f);
        EXPECT_EQ((bInside ? r.s.ppfUout : r.s.ppfUin)[2][2], UNDEFINED);
    }
}

// G2Uin and G2Uout before the extension keeps them (their defined interior values stay): Uin =
// x^2 + y^2 on a 3 x 3 inside block (3..5, 2..4), so the forward, central and backward
// differences along each axis all differ; Uout = 3x - 2y outside it, a ramp whose central
// difference is 3 along x and -2 along y, and one-sided next to the block. The block's Hin is 1,
// or exactly the Heaviside at 0, which still counts as inside.
TEST(RegionForce, SquaredGradientNormsTakeCentralOrOneSidedDifferences)
{
    for (float fHinInside : {1.0f, 0.5f}) {
        SCOPED_TRACE(fHinInside);
        RegionState r(8, 7);
        auto Inside = [](int x, int y) { return x >= 3 && x <= 5 && y >= 2 && y <= 4; };
        for (int x = 0; x < r.N; x++)
            for (int y = 0; y < r.M; y++) {
                r.s.ppfHeavisideIn[x][y] = Inside(x, y) ? fHinInside : 0.0f;
                r.s.ppfUin[x][y] = Inside(x, y) ? static_cast<float>(x * x + y * y) : UNDEFINED;
                r.s.ppfUout[x][y] = Inside(x, y) ? UNDEFINED : 3.0f * x - 2.0f * y;
            }
        ExtensionUinUout(r.N, r.M, &r.s, 1);
        const float afGx[3] = {16 - 9, (25 - 9) / 2.0f, 25 - 16}; // x = 3, 4, 5: forward, central,
        const float afGy[3] = {9 - 4, (16 - 4) / 2.0f, 16 - 9};   // backward; y = 2, 3, 4 likewise
        for (int x = 1; x <= r.N - 2; x++)
            for (int y = 1; y <= r.M - 2; y++) {
                if (Inside(x, y))
                    EXPECT_EQ(r.s.ppfG2Uin[x][y],
                              afGx[x - 3] * afGx[x - 3] + afGy[y - 2] * afGy[y - 2])
                        << "x=" << x << " y=" << y;
                else
                    EXPECT_EQ(r.s.ppfG2Uout[x][y], 3.0f * 3.0f + 2.0f * 2.0f)
                        << "x=" << x << " y=" << y;
            }
    }
}

// Two interior points, the largest |fid| (15) at (1, 1) and the largest |grad| (12) at (2, 1):
// the printed gradient maximum carries both weights. With Uin and Uout (and G2Uin and G2Uout)
// swapped every term changes sign and the printed maxima of the absolute values stay.
TEST(RegionForce, ForceAndItsPrintedMaximaCarryTheWeights)
{
    struct Case {
        float fWeightRegion, fWeightGrad;
        bool bSwapSides;
        float afForce[2];
        const char *pcText;
    } asCases[] = {
        {0.5f, 0.25f, false, {15.0f + 0.25f * 4, -8.75f - 0.25f * 12},
         "\nfMaxFidelityTermMS*fWeight (RegionTerm)= 7.500\n"
         "fMaxGradTerm*fWeight (RegionTerm)= 1.500\n"
         "fMaxMSTerm (RegionTerm)= 8.000\n\n"},
        {0.5f, 0.25f, true, {-15.0f - 0.25f * 4, 8.75f + 0.25f * 12},
         "\nfMaxFidelityTermMS*fWeight (RegionTerm)= 7.500\n"
         "fMaxGradTerm*fWeight (RegionTerm)= 1.500\n"
         "fMaxMSTerm (RegionTerm)= 8.000\n\n"},
        {2.0f, 3.0f, false, {15.0f + 3.0f * 4, -8.75f - 3.0f * 12},
         "\nfMaxFidelityTermMS*fWeight (RegionTerm)= 30.000\n"
         "fMaxGradTerm*fWeight (RegionTerm)= 72.000\n"
         "fMaxMSTerm (RegionTerm)= 89.500\n\n"},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.fWeightGrad);
        RegionState r(4, 3);
        // (1, 1): fid = 4^2 - 1^2, grad = 5 - 1; (2, 1): fid = 0.5^2 - 3^2, grad = 0.5 - 12.5
        const float afImage[2] = {1.0f, 2.0f}, afUin[2] = {5.0f, 1.5f}, afUout[2] = {2.0f, -1.0f};
        const float afG2Uin[2] = {5.0f, 0.5f}, afG2Uout[2] = {1.0f, 12.5f};
        for (int x = 1; x <= 2; x++) {
            r.afImage[1 + x * r.M] = afImage[x - 1];
            (c.bSwapSides ? r.s.ppfUout : r.s.ppfUin)[x][1] = afUin[x - 1];
            (c.bSwapSides ? r.s.ppfUin : r.s.ppfUout)[x][1] = afUout[x - 1];
            (c.bSwapSides ? r.s.ppfG2Uout : r.s.ppfG2Uin)[x][1] = afG2Uin[x - 1];
            (c.bSwapSides ? r.s.ppfG2Uin : r.s.ppfG2Uout)[x][1] = afG2Uout[x - 1];
        }
        CapturedText();
        RegionForce(r.N, r.M, &r.s, r.afImage.data(), c.fWeightRegion, c.fWeightGrad, 0);
        EXPECT_EQ(CapturedText(), c.pcText);
        EXPECT_EQ(r.s.ppfRegionTerm[1][1], c.afForce[0]);
        EXPECT_EQ(r.s.ppfRegionTerm[2][1], c.afForce[1]);
    }
}

TEST(RegionForce, RecomputationSchedule)
{
    struct Case {
        float fPeriod;
        std::vector<int> aiRecomputed; // among iterations 0 to 16
    };
    std::vector<int> aiAll;
    for (int i = 0; i <= 16; i++)
        aiAll.push_back(i);
    const Case asCases[] = {
        {5.0f, {0, 1, 5, 10, 15}}, {5.9f, {0, 1, 5, 10, 15}}, {1.0f, aiAll},
        {0.0f, aiAll},             {-3.0f, aiAll},            {20.0f, {0, 1}},
    };
    RegionState r(12, 10);
    r.SetShapePrior(5.5f, 4.5f, 3.0f);
    for (const Case &c : asCases) {
        const float afParameters[4] = {1.0f, 0.0f, c.fPeriod, 0.1f};
        std::vector<int> aiSeen;
        for (int i = 0; i <= 16; i++) {
            r.s.iIteration = i;
            CapturedText();
            UpdateRegionForce(r.N, r.M, &r.s, r.afImage.data(), afParameters, 0);
            if (CapturedText().rfind("Compute New Uin and Uout in RegionTerm.\n", 0) == 0)
                aiSeen.push_back(i);
        }
        EXPECT_EQ(aiSeen, c.aiRecomputed) << "period " << c.fPeriod;
    }
}

TEST(RegionForce, PointsNextToTheContourAreMarkedThenExtended)
{
    RegionState r(24, 20);
    r.SetShapePrior(11.4f, 9.7f, 5.0f);
    r.SetImage(3.0f);
    for (FloatGrid g : {r.s.ppfUinOld, r.s.ppfUoutOld})
        r.FillAll(g, 3.0f);
    UpdateUinUout(r.N, r.M, &r.s, r.afImage.data(), 0.3f, 0.1f);
    std::vector<std::pair<int, int>> aMarked;
    for (int x = 1; x <= r.N - 2; x++)
        for (int y = 1; y <= r.M - 2; y++)
            if (r.Inside(x, y) && r.InsideNeighbours(x, y) < 4) {
                EXPECT_EQ(r.s.ppfUin[x][y], UNDEFINED);
                EXPECT_EQ(r.s.ppfUout[x][y], UNDEFINED);
                aMarked.push_back({x, y});
            }
    ASSERT_FALSE(aMarked.empty());
    ExtensionUinUout(r.N, r.M, &r.s, 1);
    for (auto [x, y] : aMarked) {
        EXPECT_NEAR(r.s.ppfUin[x][y], 3.0f, 1e-5);
        EXPECT_NEAR(r.s.ppfUout[x][y], 3.0f, 1e-5);
        EXPECT_EQ(r.s.ppfUinOld[x][y], r.s.ppfUin[x][y]);
        EXPECT_EQ(r.s.ppfUoutOld[x][y], r.s.ppfUout[x][y]);
    }
}

TEST(RegionForce, LengthCountsOuterContourPixelsInTheDiracBand)
{
    RegionState r(5, 5);
    r.FillAll(r.s.ppfShapePrior, -1.0f);
    r.FillAll(r.s.ppfDiracShapePrior, 1.0f);
    r.s.ppfShapePrior[2][2] = 0.5f;
    EXPECT_EQ(LengthShapePrior(r.N, r.M, &r.s), 4.0f); // the four axis neighbours of (2, 2)
    r.s.ppfDiracShapePrior[1][2] = 0.0001f;            // at the threshold: outside the band
    EXPECT_EQ(LengthShapePrior(r.N, r.M, &r.s), 3.0f);
    r.FillAll(r.s.ppfShapePrior, 0.5f); // the zero level crosses no pixel
    EXPECT_EQ(LengthShapePrior(r.N, r.M, &r.s), 0.0f);
    r.s.ppfShapePrior[2][2] = -0.5f;
    r.FillAll(r.s.ppfDiracShapePrior, 0.0f); // it crosses, but outside the Dirac band
    EXPECT_EQ(LengthShapePrior(r.N, r.M, &r.s), 0.0f);
    // psi = 0 is on the outer side, and a neighbour at 0 is not inside: (1, 2) and (2, 1) count,
    // and (1, 1), (3, 1) and (1, 3), which have one of them on each side, do not
    r.FillAll(r.s.ppfDiracShapePrior, 1.0f);
    r.FillAll(r.s.ppfShapePrior, -1.0f);
    r.s.ppfShapePrior[2][2] = 0.5f;
    r.s.ppfShapePrior[1][2] = r.s.ppfShapePrior[2][1] = 0.0f;
    EXPECT_EQ(LengthShapePrior(r.N, r.M, &r.s), 4.0f);
}

TEST(RegionForce, PrintsItsLinesOnlyWhenNotQuiet)
{
    RegionState r(16, 14);
    r.SetShapePrior(7.6f, 6.2f, 4.0f);
    r.SetImage(7.0f);
    for (FloatGrid g : {r.s.ppfUin, r.s.ppfUout, r.s.ppfUinOld, r.s.ppfUoutOld})
        r.FillAll(g, 7.0f);
    CapturedText();
    float fLength = UpdateRegionForce(r.N, r.M, &r.s, r.afImage.data(), REGION_PARAMETERS, 1);
    EXPECT_EQ(CapturedText(), "");
    EXPECT_GT(fLength, 0.0f);

    EXPECT_EQ(UpdateRegionForce(r.N, r.M, &r.s, r.afImage.data(), REGION_PARAMETERS, 0), fLength);
    std::string sText = MaskTimings(CapturedText());
    char acLength[64];
    std::snprintf(acLength, sizeof acLength, "fLengthShapePrior = %.2f\n", fLength);
    EXPECT_EQ(sText, std::string("Compute New Uin and Uout in RegionTerm.\n"
                                 "\nComputing Time for Uin extension = T sec\n"
                                 "Computing Time for Uout extension = T sec\n"
                                 "Computing Time for G2Uin extension = T sec\n"
                                 "Computing Time for G2Uout extension = T sec\n\n"
                                 "\nfMaxFidelityTermMS*fWeight (RegionTerm)= 24.500\n"
                                 "fMaxGradTerm*fWeight (RegionTerm)= 0.000\n"
                                 "fMaxMSTerm (RegionTerm)= 24.500\n\n") +
                         acLength);
}

// The failure lines are printed whether or not the run is quiet; the timing lines only when not.
TEST(RegionForce, FailedExtensionIsReportedAndTheOthersStillRun)
{
    for (int iQuiet : {0, 1}) {
        SCOPED_TRACE(iQuiet);
        RegionState r(20, 18);
        r.SetShapePrior(9.3f, 8.4f, 5.0f);
        r.SetImage(2.0f);
        for (FloatGrid g : {r.s.ppfUinOld, r.s.ppfUoutOld})
            r.FillAll(g, 2.0f);
        UpdateUinUout(r.N, r.M, &r.s, r.afImage.data(), 0.0f, 0.1f);
        CapturedText();
        FaultAllocReset();
        FaultAllocFailAt(9); // the first request of the second extension (Uout); Uin takes 8
        ExtensionUinUout(r.N, r.M, &r.s, iQuiet);
        std::string sText = MaskTimings(CapturedText());
        EXPECT_EQ(sText, iQuiet ? "Memory allocation failure for sNarBand.pfPhiValue\n"
                                  "\n\nError in extensionFMnHnData\n"
                                : "\nComputing Time for Uin extension = T sec\n"
                                  "Memory allocation failure for sNarBand.pfPhiValue\n"
                                  "\n\nError in extensionFMnHnData\n"
                                  "Computing Time for Uout extension = T sec\n"
                                  "Computing Time for G2Uin extension = T sec\n"
                                  "Computing Time for G2Uout extension = T sec\n\n");
        EXPECT_EQ(FaultAllocLive(), 0);
        FaultAllocReset();
        int nMarked = 0;
        for (int x = 1; x <= r.N - 2; x++)
            for (int y = 1; y <= r.M - 2; y++) {
                nMarked += r.s.ppfUout[x][y] == UNDEFINED; // unextended, markers kept
                EXPECT_LT(std::fabs(r.s.ppfUin[x][y]), 1024.0f);
                EXPECT_LT(std::fabs(r.s.ppfG2Uout[x][y]), 1024.0f);
                EXPECT_EQ(r.s.ppfUoutOld[x][y], r.s.ppfUout[x][y]);
            }
        EXPECT_GT(nMarked, 50);
    }
}

} // namespace

namespace {

// Plain transcriptions, point by point, of the smoothing step and of the force with its maxima.
float PlainStep(FloatGrid U, FloatGrid W, int x, int y, float fImage, float fMu, float fTau)
{
    const float u = U[x][y], w = W[x][y];
    const float tXPlus = (w + W[x + 1][y]) * (U[x + 1][y] - u) / 2.0f;
    const float tXMinus = (w + W[x - 1][y]) * (u - U[x - 1][y]) / 2.0f;
    const float tYPlus = (w + W[x][y + 1]) * (U[x][y + 1] - u) / 2.0f;
    const float tYMinus = (w + W[x][y - 1]) * (u - U[x][y - 1]) / 2.0f;
    const float fDiv = tXPlus - tXMinus + tYPlus - tYMinus;
    return u - fTau * (w * (u - fImage) - fMu * fDiv);
}

// Equal bit for bit, or both NaN (which NaN a sum or product of two NaNs gives follows the
// operand order the compiler picked, here and in the transcription alike).
bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

} // namespace

// The smoothing step and the force, which run several rows at a time, on every column length
// from 3 to 27 (whole vectors, tails, both): each point gets its own formula bit for bit, with
// NaN, infinities, -1024 and Heavisides of exactly 0.5 among the values, and the printed maxima
// are those of a pass point by point.
TEST(RegionForce, RowsAtATimeGiveEachPointItsOwnFormula)
{
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> dist(-3.0f, 3.0f);
    std::uniform_int_distribution<int> pick(0, 19);
    const float afSpecial[4] = {std::nanf(""), HUGE_VALF, -1024.0f, 0.5f};
    auto value = [&]() { const int k = pick(gen); return k < 4 ? afSpecial[k] : dist(gen); };
    auto heaviside = [&]() {
        const int k = pick(gen);
        return k < 6 ? 1.0f : k < 12 ? 0.0f : k < 14 ? 0.5f : (dist(gen) + 3.0f) / 6.0f;
    };
    const float fMu = 0.3f, fTau = 0.15f;
    for (int M = 3; M <= 27; M++) {
        SCOPED_TRACE(M);
        RegionState r(5, M);
        for (int x = 0; x < r.N; x++)
            for (int y = 0; y < r.M; y++) {
                r.s.ppfHeavisideIn[x][y] = heaviside();
                r.s.ppfHeavisideOut[x][y] = 1.0f - r.s.ppfHeavisideIn[x][y];
                r.s.ppfUinOld[x][y] = value();
                r.s.ppfUoutOld[x][y] = value();
                r.s.ppfG2Uin[x][y] = value();
                r.s.ppfG2Uout[x][y] = value();
                r.afImage[y + x * r.M] = value();
            }
        UpdateUinUout(r.N, r.M, &r.s, r.afImage.data(), fMu, fTau);
        float fMaxFid = 0.0f, fMaxGrad = 0.0f, fMaxForce = 0.0f;
        for (int x = 1; x <= r.N - 2; x++)
            for (int y = 1; y <= r.M - 2; y++) {
                int iIn = 0;
                const int aiX[5] = {x, x - 1, x + 1, x, x}, aiY[5] = {y, y, y, y - 1, y + 1};
                for (int k = 0; k < 5; k++)
                    iIn += r.s.ppfHeavisideIn[aiX[k]][aiY[k]] >= 0.5f;
                const float fImg = r.I(x, y);
                const float fIn = iIn == 5 ? PlainStep(r.s.ppfUinOld, r.s.ppfHeavisideIn, x, y,
                                                       fImg, fMu, fTau)
                                           : UNDEFINED;
                const float fOut = iIn == 0 ? PlainStep(r.s.ppfUoutOld, r.s.ppfHeavisideOut, x,
                                                        y, fImg, fMu, fTau)
                                            : UNDEFINED;
                ASSERT_TRUE(SameBits(fIn, r.s.ppfUin[x][y])) << x << ", " << y;
                ASSERT_TRUE(SameBits(fOut, r.s.ppfUout[x][y])) << x << ", " << y;
                const float fI = r.s.ppfUin[x][y] - fImg, fO = r.s.ppfUout[x][y] - fImg;
                const float fFid = fI * fI - fO * fO;
                const float fGrad = r.s.ppfG2Uin[x][y] - r.s.ppfG2Uout[x][y];
                const float fForce = fFid + fMu * fGrad;
                fMaxFid = std::fabs(fFid) > fMaxFid ? std::fabs(fFid) : fMaxFid;
                fMaxGrad = std::fabs(fGrad) > fMaxGrad ? std::fabs(fGrad) : fMaxGrad;
                fMaxForce = std::fabs(fForce) > fMaxForce ? std::fabs(fForce) : fMaxForce;
                r.s.ppfDiracShapePrior[x][y] = fForce; // kept for the comparison below
            }
        for (int iQuiet : {1, 0}) {
            CapturedText();
            RegionForce(r.N, r.M, &r.s, r.afImage.data(), 2.0f, fMu, iQuiet);
            char acText[256];
            std::snprintf(acText, sizeof acText,
                          "\nfMaxFidelityTermMS*fWeight (RegionTerm)= %.3f\n"
                          "fMaxGradTerm*fWeight (RegionTerm)= %.3f\n"
                          "fMaxMSTerm (RegionTerm)= %.3f\n\n",
                          2.0f * fMaxFid, 2.0f * fMu * fMaxGrad, 2.0f * fMaxForce);
            EXPECT_EQ(CapturedText(), iQuiet ? std::string() : std::string(acText));
            for (int x = 1; x <= r.N - 2; x++)
                for (int y = 1; y <= r.M - 2; y++)
                    ASSERT_TRUE(SameBits(r.s.ppfDiracShapePrior[x][y], r.s.ppfRegionTerm[x][y]))
                        << x << ", " << y;
        }
    }
}
