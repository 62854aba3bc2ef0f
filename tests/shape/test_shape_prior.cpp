// Shape prior construction: centre of the contour, PCA reconstruction, the three branches with
// their plain and enlarging paths, the Dirac and Heaviside of the prior, failed warps.
#include "shape_fixture.h"

#include "bspline/bspline_images.h"
#include "kernel/sdf.h"
#include "shape/contour_center.h"
#include "shape/pca_reconstruction.h"
#include "shape/shape_prior.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace
{

// Distinct, non-symmetric values on a 9 x 13 grid.
float MeanValue(int x, int y)
{
    return 0.37f * x - 0.61f * y + 0.05f * x * y - 1.0f;
}
float ModeValue(int k, int x, int y)
{
    return std::sin(0.3f * (k + 1) * x + 0.2f * y + 0.1f) / 10.0f;
}

// The model of most tests: mean and two modes of distinct values.
void LoadModel(ShapeFixture &f)
{
    f.FillHost(f.afMean.data(), MeanValue);
    for (int k = 0; k < f.K; k++)
        f.FillHost(f.Mode(k), [k](int x, int y) { return ModeValue(k, x, y); });
    f.s.fMaxMeanShape = 9.0f;
}

void CallShapePrior(ShapeFixture &f, int iShearing = 0)
{
    ShapePrior(f.N, f.M, &f.s, f.piDims3, f.afModes.data(), f.afEigenValues.data(), f.afMean.data(),
               f.K, f.afCoef.data(), iShearing, f.pfPose, f.pfShapeParameters,
               f.pfRegionParameters, f.pfParameters);
}

// Grid g warped under pose (with its shearing when iShearing is 1) by the warp itself, as an
// oracle of what ShapePrior must hand on.
std::vector<float> Warped(ShapeFixture &f, const std::vector<float> &afHost, FloatGrid ppfMask,
                          float fFill, int iShearing = 0)
{
    FloatGrid g = nullptr;
    iMemoryAllocation2D(&g, f.N, f.M);
    GridFromHost(g, afHost.data(), f.M, f.N);
    float afT[7] = {f.pfPose[0], f.pfPose[1], f.pfPose[2], f.pfPose[3],
                    f.pfPose[4], f.pfPose[5], iShearing == 1 ? f.pfPose[6] : 0.0f};
    EXPECT_EQ(1, bspline_images(g, ppfMask, f.piDims, 3, afT, iShearing, fFill, 1));
    std::vector<float> v(f.afMean.size());
    GridToHost(v.data(), g, f.M, f.N);
    MemoryFree2D(&g, f.N);
    return v;
}

// Central differences / 2 of a host-order image at interior points, 0 on the border.
void CentralDifferences(const ShapeFixture &f, const std::vector<float> &afPsi,
                        std::vector<float> *pafDx, std::vector<float> *pafDy)
{
    pafDx->assign(afPsi.size(), 0.0f);
    pafDy->assign(afPsi.size(), 0.0f);
    for (int x = 1; x < f.N - 1; x++)
        for (int y = 1; y < f.M - 1; y++) {
            (*pafDx)[f.At(x, y)] = (afPsi[f.At(x + 1, y)] - afPsi[f.At(x - 1, y)]) / 2.0f;
            (*pafDy)[f.At(x, y)] = (afPsi[f.At(x, y + 1)] - afPsi[f.At(x, y - 1)]) / 2.0f;
        }
}

// The reconstruction: modes times coefficients summed in float from 0 in ascending k, then the
// mean added.
std::vector<float> Reconstruction(ShapeFixture &f)
{
    std::vector<float> v(f.afMean.size(), 0.0f);
    for (size_t i = 0; i < v.size(); i++) {
        for (int k = 0; k < f.K; k++)
            v[i] += f.Mode(k)[i] * f.afCoef[k];
        v[i] = v[i] + f.afMean[i];
    }
    return v;
}

// Expects the Dirac and Heaviside grids to be those of the current psi for scale s, in double
// with epsilon' = 1.5 s: Dirac (0.5/e')(1 + cos(pi psi/e')) for |psi| <= e', 0 up to 2 e', and
// fUntouched (what the grid held before) from there on.
void ExpectDiracHeavisideOfPsi(const ShapeFixture &f, float fScale, float fUntouched)
{
    const double dPi = 3.1415926, e = 1.5 * static_cast<double>(fScale);
    for (int x = 0; x < f.N; x++)
        for (int y = 0; y < f.M; y++) {
            const double p = f.s.ppfShapePrior[x][y];
            float fDirac = fUntouched;
            if (std::fabs(p) < 2.0 * e)
                fDirac = std::fabs(p) > e
                             ? 0.0f
                             : static_cast<float>(0.5 / e * (1.0 + std::cos(dPi * p / e)));
            float fH = p > e ? 1.0f : 0.0f;
            if (std::fabs(p) <= e)
                fH = static_cast<float>(0.5 * (p / e + 1.0 + std::sin(dPi * p / e) / dPi));
            EXPECT_EQ(fDirac, f.s.ppfDiracShapePrior[x][y]) << x << "," << y << " psi " << p;
            EXPECT_EQ(fH, f.s.ppfHeavisideIn[x][y]) << x << "," << y << " psi " << p;
            EXPECT_EQ(1.0f - fH, f.s.ppfHeavisideOut[x][y]) << x << "," << y << " psi " << p;
        }
}

} // namespace

// The sums are floats over the interior points, x outer: the four border lines are left out,
// and next to Diracs of 4096 the float sums drop the small ones that double sums would keep.
TEST(ContourCenter, FloatSumsOverTheInteriorBand)
{
    ShapeFixture f(9, 13, 1, 1.0f, 0.0f);
    for (int x = 0; x < f.N; x++)
        f.s.ppfDirac[x][0] = f.s.ppfDirac[x][f.M - 1] = 0.9f;
    for (int y = 0; y < f.M; y++)
        f.s.ppfDirac[0][y] = f.s.ppfDirac[f.N - 1][y] = 0.9f;
    const struct {
        int x, y;
        float fDirac;
    } asBand[] = {{2, 5, 4096.0f}, {4, 1, 4096.0f}, {4, 7, 0.0002f}, {11, 3, 0.0003f}};
    float fSum = 0.0f, fSx = 0.0f, fSy = 0.0f;
    double dSum = 0.0, dSx = 0.0;
    for (const auto &p : asBand) {
        f.s.ppfDirac[p.x][p.y] = p.fDirac;
        fSum += p.fDirac;
        fSx += p.fDirac * static_cast<float>(p.x);
        fSy += p.fDirac * static_cast<float>(p.y);
        dSum += p.fDirac;
        dSx += static_cast<double>(p.fDirac) * p.x;
    }
    ASSERT_NE(static_cast<float>(dSx / dSum), fSx / fSum); // the fixture tells float from double
    float fX = -1.0f, fY = -1.0f, fL = -1.0f;
    ContourCenter(f.N, f.M, &f.s, &fX, &fY, &fL, 0);
    EXPECT_EQ(fSx / fSum, fX);
    EXPECT_EQ(fSy / fSum, fY);
    EXPECT_EQ(fSum, fL);
}

TEST(ContourCenter, OneBandPointIsTheCentreAndItsDiracTheLength)
{
    ShapeFixture f(9, 13, 1, 1.0f, 0.0f);
    f.s.ppfDirac[7][3] = 0.4f;
    f.s.ppfDirac[0][4] = 0.6f;     // border points do not count
    f.s.ppfDirac[5][5] = 0.00009f; // below the band threshold
    f.s.ppfDirac[6][6] = 0.0001f;  // not above it
    float fX = -1.0f, fY = -1.0f, fL = -1.0f;
    ContourCenter(f.N, f.M, &f.s, &fX, &fY, &fL, 0);
    EXPECT_EQ(7.0f, fX);
    EXPECT_EQ(3.0f, fY);
    EXPECT_EQ(0.4f, fL);
}

TEST(ContourCenter, NoBandPointKeepsTheCentreAndGivesLengthZero)
{
    ShapeFixture f(9, 13, 1, 1.0f, 0.0f);
    float fX = 4.5f, fY = 2.5f, fL = 11.0f;
    ContourCenter(f.N, f.M, &f.s, &fX, &fY, &fL, 0);
    EXPECT_EQ(4.5f, fX);
    EXPECT_EQ(2.5f, fY);
    EXPECT_EQ(0.0f, fL);
}

TEST(PcaShapeReconstruction, MeanPlusWeightedModesAndPrintedProbability)
{
    ShapeFixture f(9, 13, 3, 1.0f, 0.0f);
    LoadModel(f);
    f.afCoef = {0.5f, -1.25f, 2.0f};
    f.afEigenValues = {4.0f, 1.0f, 0.03f}; // 0.03^2 < 0.001: mode 2 is left out of S
    float fProbability = 0.0f;
    PcaShapeReconstruction(f.s.ppfShapePrior, f.afModes.data(), f.afMean.data(), f.afCoef.data(),
                           f.afEigenValues.data(), f.piDims3, &fProbability);
    for (int x = 0; x < f.N; x++)
        for (int y = 0; y < f.M; y++) {
            double d = MeanValue(x, y);
            for (int k = 0; k < 3; k++)
                d += static_cast<double>(f.afCoef[k]) * f.Mode(k)[f.At(x, y)];
            EXPECT_NEAR(d, f.s.ppfShapePrior[x][y], 1e-5) << x << "," << y;
        }
    EXPECT_NEAR(std::exp(-(0.25 + 1.5625) / 2.0), fProbability, 1e-7);
}

// The reconstruction, which carries the sums of many rows together, gives each point exactly
// the float sum of a pass point by point (0, plus each mode times its coefficient in ascending
// k, then the mean), on columns shorter and longer than such a block and with NaN, infinite and
// huge values among the modes; the probability is that of the coefficients alone.
TEST(PcaShapeReconstruction, EachPointIsItsOwnSumInOrder)
{
    struct Case {
        int M, N, K;
    } asCases[] = {{1, 1, 1}, {5, 3, 3}, {63, 2, 2}, {64, 3, 6}, {65, 4, 1}, {130, 3, 5}};
    for (const Case &c : asCases) {
        SCOPED_TRACE(::testing::Message() << c.M << "x" << c.N << " K " << c.K);
        const size_t iPlane = static_cast<size_t>(c.M) * c.N;
        std::vector<float> afModes(iPlane * c.K), afMean(iPlane), afCoef(c.K), afLambda(c.K, 1.0f);
        for (size_t i = 0; i < afModes.size(); i++)
            afModes[i] = i % 97 == 5    ? std::nanf("")
                         : i % 89 == 7  ? -HUGE_VALF
                         : i % 83 == 11 ? 3e38f
                                        : static_cast<float>(std::sin(0.7 * i) * 1.3);
        for (size_t i = 0; i < iPlane; i++)
            afMean[i] = static_cast<float>(std::cos(0.3 * i) * 5.0);
        for (int k = 0; k < c.K; k++)
            afCoef[k] = 0.37f * (k + 1) * (k % 2 ? -1.0f : 1.0f);
        FloatGrid ppfShape = nullptr;
        ASSERT_EQ(1, iMemoryAllocation2D(&ppfShape, c.N, c.M));
        const int piDims3[3] = {c.M, c.N, c.K};
        float fProbability = 0.0f;
        PcaShapeReconstruction(ppfShape, afModes.data(), afMean.data(), afCoef.data(),
                               afLambda.data(), piDims3, &fProbability);
        for (int x = 0; x < c.N; x++)
            for (int y = 0; y < c.M; y++) {
                const size_t i = static_cast<size_t>(x) * c.M + y;
                float fWant = 0.0f;
                for (int k = 0; k < c.K; k++)
                    fWant = fWant + afModes[iPlane * k + i] * afCoef[k];
                fWant = fWant + afMean[i];
                const float fGot = ppfShape[x][y];
                ASSERT_EQ(0, std::memcmp(&fWant, &fGot, sizeof fGot)) << x << ", " << y;
            }
        float fS = 0.0f;
        for (int k = 0; k < c.K; k++)
            fS += (afCoef[k] * afCoef[k] / 1.0f) * 1.0f;
        EXPECT_EQ(static_cast<float>(std::exp(-fS / 2.0)), fProbability);
        MemoryFree2D(&ppfShape, c.N);
    }
}

TEST(ShapePrior, ModelWithoutModesGivesTheMeanAndLeavesTheModePlanes)
{
    ShapeFixture f(9, 13, 2, 1.0f, 1.0f);
    LoadModel(f);
    f.afModes[0] = 0.0f; // no modes, whatever the rest holds
    f.afCoef = {1.0f, -2.0f};
    f.pfParameters[0] = 0.0f;
    f.Fill(f.s.pppfEigenModes[1], [](int, int) { return 42.0f; });
    CallShapePrior(f);
    EXPECT_EQ(Warped(f, f.afMean, nullptr, 9.0f), f.Host(f.s.ppfShapePrior));
    for (int x = 0; x < f.N; x++)
        EXPECT_EQ(42.0f, f.s.pppfEigenModes[1][x][2]);
    EXPECT_EQ(std::string::npos, CapturedText().find("PCA"));
}

TEST(ShapePrior, ZeroCoefficientsGiveTheMeanWithProbabilityOne)
{
    ShapeFixture f(9, 13, 2, 1.0f, 1.0f);
    LoadModel(f);
    f.pfParameters[0] = 0.0f;
    CapturedText();
    CallShapePrior(f);
    const std::string sText = CapturedText();
    EXPECT_EQ(0u, sText.find("PCA reconstruction for an image 9x13 and 2 principal component(s)\n"
                             "probability of the reconstructed data = 1.0000\n"
                             "eigenmode[0] = 0.000  eigenmode[1] = 0.000   \n"));
    EXPECT_EQ(Warped(f, f.afMean, nullptr, 9.0f), f.Host(f.s.ppfShapePrior));
}

// With the identity pose the plain path hands on the reconstruction resampled as the warp does
// (the grid itself at 1 <= x <= N-3, 1 <= y <= M-3), its derivatives taken before the warp,
// and the modes warped the same way; branch S restricts all of it to the band of phi.
TEST(ShapePrior, IdentityPoseResamplesTheReconstructionInBothShapeBranches)
{
    for (float wR : {1.0f, 0.0f}) {
        SCOPED_TRACE(wR);
        ShapeFixture f(9, 13, 2, 1.0f, wR);
        LoadModel(f);
        f.afCoef = {0.75f, -0.5f};
        f.Fill(f.s.ppfDirac, [](int x, int y) { return (x + y) % 3 == 0 ? 0.5f : 0.00005f; });
        CallShapePrior(f);

        std::vector<float> afRecon(f.afMean.size());
        for (size_t i = 0; i < afRecon.size(); i++)
            afRecon[i] =
                (0.0f + f.afModes[i] * 0.75f + f.afModes[i + afRecon.size()] * -0.5f) + f.afMean[i];
        FloatGrid ppfMask = wR > 0.0f ? nullptr : f.s.ppfDirac;
        std::vector<float> afDx, afDy;
        CentralDifferences(f, afRecon, &afDx, &afDy);
        EXPECT_EQ(Warped(f, afRecon, ppfMask, 9.0f), f.Host(f.s.ppfShapePrior));
        EXPECT_EQ(Warped(f, afDx, ppfMask, 0.0f), f.Host(f.s.ppfShapePriorDx));
        EXPECT_EQ(Warped(f, afDy, ppfMask, 0.0f), f.Host(f.s.ppfShapePriorDy));
        std::vector<float> afMode1(f.Mode(1), f.Mode(1) + afRecon.size());
        EXPECT_EQ(Warped(f, afMode1, ppfMask, 0.0f), f.Host(f.s.pppfEigenModes[1]));
        for (int x = 1; x <= f.N - 3; x++)
            for (int y = 1; y <= f.M - 3; y++) {
                const bool bIn = wR > 0.0f || f.s.ppfDirac[x][y] > 0.0001f;
                EXPECT_NEAR(bIn ? afRecon[f.At(x, y)] : 0.0f, f.s.ppfShapePrior[x][y], 1e-5);
            }
        const float afFull[7] = {f.pfPose[0], f.pfPose[1], 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        for (int i = 0; i < 7; i++)
            EXPECT_EQ(afFull[i], f.s.pfSpatialTransform[i]);
    }
}

// On every path the modes (and in branch R the derivatives) are warped as each warp alone warps
// them: branch R under the Dirac of the warped prior, the enlarging path of branch S under the
// band of phi and of branch SR without a mask; many modes are made in several passes.
TEST(ShapePrior, EveryPathWarpsItsGridsAsTheirOwnWarps)
{
    struct Case {
        float wS, wR, fScale;
        int K;
    } asCases[] = {{0.0f, 1.0f, 1.1f, 3}, {1.0f, 0.0f, 1.3f, 3}, {1.0f, 1.0f, 1.3f, 3},
                   {1.0f, 0.0f, 0.9f, 15}};
    for (const Case &c : asCases) {
        SCOPED_TRACE(::testing::Message() << c.wS << " " << c.wR << " " << c.fScale);
        ShapeFixture f(9, 13, c.K, c.wS, c.wR);
        LoadModel(f);
        for (int k = 0; k < c.K; k++)
            f.afCoef[k] = 0.25f * (k % 3) - 0.2f;
        f.pfPose[2] = c.fScale;
        f.pfPose[3] = 0.2f;
        f.pfPose[4] = 0.7f;
        f.Fill(f.s.ppfDirac, [](int x, int y) { return (x + 2 * y) % 3 == 0 ? 0.00005f : 0.5f; });
        CallShapePrior(f);
        FloatGrid ppfMask = c.wR <= 0.0f ? f.s.ppfDirac
                            : c.wS <= 0.0f ? f.s.ppfDiracShapePrior
                                           : nullptr;
        for (int k = 0; k < c.K; k++) {
            const std::vector<float> afMode(f.Mode(k), f.Mode(k) + f.afMean.size());
            EXPECT_EQ(Warped(f, afMode, ppfMask, 0.0f), f.Host(f.s.pppfEigenModes[k])) << k;
        }
        if (c.wS > 0.0f)
            continue;
        std::vector<float> afRecon(f.afMean.size(), 0.0f), afDx, afDy;
        for (size_t i = 0; i < afRecon.size(); i++) {
            for (int k = 0; k < c.K; k++)
                afRecon[i] += f.Mode(k)[i] * f.afCoef[k];
            afRecon[i] = afRecon[i] + f.afMean[i];
        }
        CentralDifferences(f, afRecon, &afDx, &afDy);
        EXPECT_EQ(Warped(f, afRecon, nullptr, 9.0f), f.Host(f.s.ppfShapePrior));
        EXPECT_EQ(Warped(f, afDx, ppfMask, 0.0f), f.Host(f.s.ppfShapePriorDx));
        EXPECT_EQ(Warped(f, afDy, ppfMask, 0.0f), f.Host(f.s.ppfShapePriorDy));
    }
}

// Scale 1.25 takes the enlarging path: the circle of distance r - |p - c| is shrunk by the warp
// to radius r / 1.25, re-distanced over the whole grid and multiplied by 1.25, which gives
// r - 1.25 |p - c|; the derivatives are divided by the scale, so the gradient has unit norm.
TEST(ShapePrior, ScaleOnePointTwoFiveReDistancesAndScales)
{
    ShapeFixture f(33, 35, 1, 1.0f, 0.0f);
    const float cx = 17.0f, cy = 16.0f, r = 9.0f;
    f.FillHost(f.afMean.data(), [&](int x, int y) { return r - std::hypot(x - cx, y - cy); });
    f.s.fMaxMeanShape = f.afMean[0];
    f.pfPose[0] = cx;
    f.pfPose[1] = cy;
    f.pfPose[2] = 1.25f;
    CallShapePrior(f);

    std::vector<float> afExpected = Warped(f, f.afMean, nullptr, f.s.fMaxMeanShape);
    FloatGrid g = nullptr;
    iMemoryAllocation2D(&g, f.N, f.M);
    GridFromHost(g, afExpected.data(), f.M, f.N);
    ASSERT_EQ(1, iFM2D_SDF(g, f.piDims, 3.0f * f.M));
    GridToHost(afExpected.data(), g, f.M, f.N);
    MemoryFree2D(&g, f.N);
    for (float &v : afExpected)
        v = v * 1.25f;
    EXPECT_EQ(afExpected, f.Host(f.s.ppfShapePrior));

    for (int x = 1; x < f.N - 1; x++)
        for (int y = 1; y < f.M - 1; y++) {
            const double dRadius = std::hypot(x - cx, y - cy);
            if (dRadius < 3.0 || dRadius > 11.0)
                continue;
            EXPECT_NEAR(r - 1.25 * dRadius, f.s.ppfShapePrior[x][y], 0.4) << x << "," << y;
            const float *pfPsiLeft = f.s.ppfShapePrior[x - 1],
                        *pfPsiRight = f.s.ppfShapePrior[x + 1];
            EXPECT_EQ((pfPsiRight[y] - pfPsiLeft[y]) / 2.0f / 1.25f, f.s.ppfShapePriorDx[x][y]);
            EXPECT_NEAR(1.0, std::hypot(f.s.ppfShapePriorDx[x][y], f.s.ppfShapePriorDy[x][y]),
                        0.3); // first-order march
        }
}

TEST(ShapePriorDiracHeaviside, HeavisidesSumToOneAndHalfOnTheZeroLevel)
{
    ShapeFixture f(9, 13, 1, 0.0f, 1.0f);
    const float afPsi[] = {0.0f, 0.3f, -0.3f, 1.5f, -1.5f, 2.0f, -2.9f, 3.5f, -40.0f, 1e-7f};
    f.Fill(f.s.ppfShapePrior, [&](int x, int y) { return afPsi[(x * 9 + y) % 10]; });
    f.Fill(f.s.ppfDiracShapePrior, [](int, int) { return 7.0f; });
    ShapePriorDiracHeaviside(f.N, f.M, &f.s, 1.0f); // epsilon' = 1.5
    for (int x = 0; x < f.N; x++)
        for (int y = 0; y < f.M; y++) {
            const float fPsi = f.s.ppfShapePrior[x][y];
            const float fIn = f.s.ppfHeavisideIn[x][y], fOut = f.s.ppfHeavisideOut[x][y];
            EXPECT_EQ(1.0f, fIn + fOut) << fPsi;
            const float fDirac = f.s.ppfDiracShapePrior[x][y];
            if (fPsi == 0.0f) {
                EXPECT_EQ(0.5f, fIn);
                EXPECT_FLOAT_EQ(static_cast<float>(1.0 / 1.5), fDirac);
            } else if (std::fabs(fPsi) >= 3.0f) {
                EXPECT_EQ(7.0f, fDirac); // beyond 2 epsilon': not written
            } else if (std::fabs(fPsi) > 1.5f) {
                EXPECT_EQ(0.0f, fDirac);
            }
            if (fPsi > 1.5f) {
                EXPECT_EQ(1.0f, fIn);
            }
            if (fPsi < -1.5f) {
                EXPECT_EQ(0.0f, fIn);
            }
        }
    // the width follows the scale: with s = 2, epsilon' = 3 and 2.0 lies inside the cosine
    ShapePriorDiracHeaviside(f.N, f.M, &f.s, 2.0f);
    EXPECT_GT(f.s.ppfDiracShapePrior[0][5], 0.0f);
}

// A failed warp leaves its grid unwarped, prints its allocation line always and its error line
// always or only when verbose, as each warp of the plain path of branch S says. The warps of that
// path share one pass, but each obtains and converts its own coefficients: request 1 + 3j is the
// coefficient copy of the j-th warp (psi, Dx, Dy, mode 0, mode 1), 2 + 3j and 3 + 3j the line
// buffers of its conversion. Failed and successful warps print in the order of the warps.
TEST(ShapePrior, FailedWarpsPrintAsEachWarpSays)
{
    struct Case {
        int iFailAt, iQuiet, iFailedJob;
        size_t iErrorLines;
        const char *sAllocationLine;
    } asCases[] = {
        {1, 1, 0, 0, "Memory allocation failure 3 in bspline_images\n"},
        {1, 0, 0, 1, "Memory allocation failure 3 in bspline_images\n"},
        {2, 1, 0, 0, "\nRow allocation failed 1\nMemory allocation failure 4 in bspline_images\n"},
        {4, 1, 1, 0, "Memory allocation failure 3 in bspline_images\n"},
        {4, 0, 1, 1, "Memory allocation failure 3 in bspline_images\n"},
        {6, 1, 1, 0,
         "\nColumn allocation failed 1\nMemory allocation failure 4 in bspline_images\n"},
        {7, 1, 2, 1, "Memory allocation failure 3 in bspline_images\n"},
        {10, 1, 3, 1, "Memory allocation failure 3 in bspline_images\n"},
        {13, 0, 4, 1, "Memory allocation failure 3 in bspline_images\n"},
        {2, 0, 0, 1, "\nRow allocation failed 1\nMemory allocation failure 4 in bspline_images\n"},
        {5, 0, 1, 1, "\nRow allocation failed 1\nMemory allocation failure 4 in bspline_images\n"},
        {9, 0, 2, 1,
         "\nColumn allocation failed 1\nMemory allocation failure 4 in bspline_images\n"},
        {15, 0, 4, 1,
         "\nColumn allocation failed 1\nMemory allocation failure 4 in bspline_images\n"},
    };
    const std::string sError = "\n\nError in bspline\n \n";
    const std::string sLine = "\nComputing time for the B-Splines";
    ShapeFixture r(9, 13, 2, 1.0f, 0.0f); // the run without failure
    LoadModel(r);
    r.Fill(r.s.ppfDirac, [](int, int) { return 0.5f; });
    CallShapePrior(r);
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.iFailAt);
        ShapeFixture f(9, 13, 2, 1.0f, 0.0f);
        LoadModel(f);
        f.Fill(f.s.ppfDirac, [](int, int) { return 0.5f; });
        f.pfParameters[0] = static_cast<float>(c.iQuiet);
        CapturedText();
        FaultAllocFailAt(c.iFailAt);
        CallShapePrior(f);
        FaultAllocFailAt(0);
        const std::string sText = CapturedText();
        size_t iErrors = 0;
        for (size_t i = sText.find(sError); i != std::string::npos; i = sText.find(sError, i + 1))
            iErrors++;
        EXPECT_EQ(c.iErrorLines, iErrors);
        const size_t iAt = sText.find(c.sAllocationLine);
        ASSERT_NE(std::string::npos, iAt) << sText;
        if (c.iErrorLines > 0) {
            EXPECT_EQ(iAt + std::strlen(c.sAllocationLine), sText.find(sError));
        }
        if (c.iQuiet != 0) {
            EXPECT_EQ(std::string(c.sAllocationLine) + (c.iErrorLines ? sError : ""), sText);
        } else { // the warps before the failed one have printed their lines, the others follow
            size_t iBefore = 0, iAll = 0;
            for (size_t i = sText.find(sLine); i != std::string::npos; i = sText.find(sLine, i + 1))
                (i < iAt ? iBefore : iAll)++;
            EXPECT_EQ(static_cast<size_t>(c.iFailedJob), iBefore);
            EXPECT_EQ(4u, iBefore + iAll);
        }
        const FloatGrid appfOut[] = {f.s.ppfShapePrior, f.s.ppfShapePriorDx, f.s.ppfShapePriorDy,
                                     f.s.pppfEigenModes[0], f.s.pppfEigenModes[1]};
        const FloatGrid appfRef[] = {r.s.ppfShapePrior, r.s.ppfShapePriorDx, r.s.ppfShapePriorDy,
                                     r.s.pppfEigenModes[0], r.s.pppfEigenModes[1]};
        for (int j = 0; j < 5; j++)
            EXPECT_EQ(c.iFailedJob != j, f.Host(appfOut[j]) == r.Host(appfRef[j])) << j;
        if (c.iFailedJob >= 3) { // a mode keeps its copy from the model
            const float *pfMode = f.Mode(c.iFailedJob - 3);
            EXPECT_EQ(std::vector<float>(pfMode, pfMode + f.afMean.size()),
                      f.Host(f.s.pppfEigenModes[c.iFailedJob - 3]));
        }
    }
}

TEST(ShapePrior, FailedReDistancingZeroesThePrior)
{
    ShapeFixture f(9, 13, 1, 1.0f, 0.0f);
    LoadModel(f);
    f.pfPose[2] = 2.0f;
    CapturedText();
    FaultAllocFailAt(5); // the first request of the re-distancing after one warp
    CallShapePrior(f);
    FaultAllocFailAt(0);
    EXPECT_NE(std::string::npos, CapturedText().find("\n\nError in SDF_FM\n"));
    for (int x = 0; x < f.N; x++)
        for (int y = 0; y < f.M; y++)
            EXPECT_EQ(0.0f, f.s.ppfShapePrior[x][y]);
}

// Bit for bit at the edges of the smoothed step: |psi| = epsilon' is still on the cosine and the
// sine (a tiny Dirac, and at -epsilon' a tiny negative Heaviside), |psi| = 2 epsilon' is not
// written; the width 1.5 s is taken in double (s = 1.3 gives one that no float holds).
TEST(ShapePriorDiracHeaviside, SmoothedStepBitForBit)
{
    const float afPsi[] = {0.0f, 0.3f,  -0.7f, 1.5f,  -1.5f, 1.9f,
                           -2.2f, 3.0f, -3.9f, 40.0f, 1.1f,  -1.94f};
    for (float fScale : {1.0f, 1.3f}) {
        SCOPED_TRACE(fScale);
        ShapeFixture f(3, 4, 1, 0.0f, 1.0f);
        f.Fill(f.s.ppfShapePrior, [&](int x, int y) { return afPsi[x * 3 + y]; });
        f.Fill(f.s.ppfDiracShapePrior, [](int, int) { return 7.0f; });
        ShapePriorDiracHeaviside(f.N, f.M, &f.s, fScale);
        ExpectDiracHeavisideOfPsi(f, fScale, 7.0f);
        if (fScale == 1.0f) {
            EXPECT_GT(f.s.ppfDiracShapePrior[1][0], 0.0f); // psi = 1.5
            EXPECT_LT(f.s.ppfHeavisideIn[1][1], 0.0f);     // psi = -1.5
        }
    }
}

// Branch R takes the Dirac and Heaviside of the warped prior, branch SR of the prior its path
// left (re-distanced and scaled on the enlarging path), with the width of the pose's scale.
TEST(ShapePrior, DiracAndHeavisideOfTheFinalPrior)
{
    const struct {
        float wS, fScale;
    } asCases[] = {{0.0f, 1.1f}, {1.0f, 1.1f}, {1.0f, 1.3f}};
    for (const auto &c : asCases) {
        SCOPED_TRACE(::testing::Message() << c.wS << " " << c.fScale);
        ShapeFixture f(9, 13, 2, c.wS, 1.0f);
        LoadModel(f);
        f.afCoef = {0.5f, -0.25f};
        f.pfPose[2] = c.fScale;
        f.pfPose[3] = 0.2f;
        f.pfPose[4] = 0.7f;
        f.Fill(f.s.ppfDirac, [](int, int) { return 0.5f; });
        f.Fill(f.s.ppfDiracShapePrior, [](int, int) { return 7.0f; });
        CallShapePrior(f);
        ExpectDiracHeavisideOfPsi(f, c.fScale, 7.0f);
    }
}

// The enlarging path step by step: the warp without the shearing, re-distancing within 3 M (on
// a wide grid that leaves the far columns unmarched), times s, then the shearing alone, and the
// derivatives / 2 / s; the modes then go under the full transform, masked by the Dirac of phi
// in branch S only, and the full transform is what stays loaded.
TEST(ShapePrior, EnlargingPathFollowsItsSteps)
{
    const struct {
        float wR;
        int M, N, iShearing;
        float fScale, fShearing;
    } asCases[] = {{0.0f, 9, 61, 0, 1.25f, 0.0f},
                   {1.0f, 9, 13, 0, 1.25f, 0.0f},
                   {0.0f, 11, 13, 1, 1.4f, 0.2f},
                   {1.0f, 11, 13, 1, 1.3f, -0.15f}};
    for (const auto &c : asCases) {
        SCOPED_TRACE(::testing::Message() << c.wR << " " << c.M << "x" << c.N << " shearing "
                                          << c.iShearing);
        ShapeFixture f(c.M, c.N, 2, 1.0f, c.wR);
        LoadModel(f);
        f.afCoef = {0.5f, -0.25f};
        const float afPose[] = {f.pfPose[0], f.pfPose[1], c.fScale, 0.2f, 0.7f, -0.4f, c.fShearing};
        std::memcpy(f.pfPose, afPose, sizeof afPose);
        f.Fill(f.s.ppfDirac, [](int x, int y) { return (x + 2 * y) % 3 == 0 ? 0.00005f : 0.5f; });
        CallShapePrior(f, c.iShearing);

        FloatGrid g = nullptr;
        ASSERT_EQ(1, iMemoryAllocation2D(&g, f.N, f.M));
        GridFromHost(g, Reconstruction(f).data(), f.M, f.N);
        const float afNoShearing[7] = {afPose[0], afPose[1], afPose[2], afPose[3],
                                       afPose[4], afPose[5], 0.0f};
        ASSERT_EQ(1, bspline_images(g, nullptr, f.piDims, 3, afNoShearing, c.iShearing, 9.0f, 1));
        ASSERT_EQ(1, iFM2D_SDF(g, f.piDims, 3.0f * f.M));
        for (int x = 0; x < f.N; x++)
            for (int y = 0; y < f.M; y++)
                g[x][y] = g[x][y] * c.fScale;
        if (c.iShearing == 1) {
            const float afShearing[7] = {afPose[0], afPose[1], 1.0f, 0.0f, 0.0f, 0.0f, c.fShearing};
            ASSERT_EQ(1, bspline_images(g, nullptr, f.piDims, 3, afShearing, 1, 9.0f, 1));
        }
        std::vector<float> afPsi(f.afMean.size()), afDx(afPsi.size(), 0.0f), afDy = afDx;
        GridToHost(afPsi.data(), g, f.M, f.N);
        for (int x = 1; x < f.N - 1; x++)
            for (int y = 1; y < f.M - 1; y++) {
                afDx[f.At(x, y)] = (g[x + 1][y] - g[x - 1][y]) / 2.0f / c.fScale;
                afDy[f.At(x, y)] = (g[x][y + 1] - g[x][y - 1]) / 2.0f / c.fScale;
            }
        MemoryFree2D(&g, f.N);
        EXPECT_EQ(afPsi, f.Host(f.s.ppfShapePrior));
        EXPECT_EQ(afDx, f.Host(f.s.ppfShapePriorDx));
        EXPECT_EQ(afDy, f.Host(f.s.ppfShapePriorDy));
        for (int k = 0; k < f.K; k++) {
            const std::vector<float> afMode(f.Mode(k), f.Mode(k) + f.afMean.size());
            EXPECT_EQ(Warped(f, afMode, c.wR > 0.0f ? nullptr : f.s.ppfDirac, 0.0f, c.iShearing),
                      f.Host(f.s.pppfEigenModes[k]))
                << k;
        }
        for (int i = 0; i < 7; i++)
            EXPECT_EQ(afPose[i], f.s.pfSpatialTransform[i]) << i;
    }
}

// The lines of the enlarging path with shearing, in order, times left out: every warp shows the
// pose's centre 1-based and the transform it used, the re-distancing its time. With pi written
// 3.1415926 an angle of 1.398 shows as 80.100 degrees.
TEST(ShapePrior, EnlargingPathPrintsEachStep)
{
    ShapeFixture f(9, 13, 1, 1.0f, 0.0f);
    LoadModel(f);
    f.afCoef = {0.25f};
    f.pfParameters[0] = 0.0f;
    f.pfPose[2] = 1.25f;
    f.pfPose[3] = 1.398f;
    f.pfPose[4] = 0.7f;
    f.pfPose[5] = -0.3f;
    f.pfPose[6] = 0.2f;
    f.s.fXCenter = 1.0f; // the contour's centre is not the one shown
    f.s.fYCenter = 2.0f;
    CapturedText();
    CallShapePrior(f, 1);
    const std::string sText =
        std::regex_replace(CapturedText(), std::regex("[0-9]+\\.[0-9]{3} sec"), "t sec");
    const std::string sWarp = "\nComputing time for the B-Splines: t sec for an image 9x13\n"
                              "Center: XCenter = 7.000, YCenter = 5.000\n"
                              "Spatial transformations: ";
    const std::string sFull = "Tx = 0.700, Ty = -0.300, Angle = 80.100, Scale = 1.250\n";
    EXPECT_EQ("PCA reconstruction for an image 9x13 and 1 principal component(s)\n"
              "probability of the reconstructed data = 0.9692\n"
              "eigenmode[0] = 0.250   \n" +
                  sWarp + sFull + "Shearing = 0.000\n" +
                  "Computing Time Fast Marching=  t sec\n" + sWarp +
                  "Tx = 0.000, Ty = 0.000, Angle = 0.000, Scale = 1.000\nShearing = 0.200\n" +
                  sWarp + sFull + "Shearing = 0.200\n",
              sText);
}

// 1e-6 in single precision lies below the weight threshold 0.000001: with the other weight
// positive two branches run, S or R first and then SR, which starts from the prior that the
// first left (in S masked by the band of phi) and leaves the modes unmasked.
TEST(ShapePrior, SinglePrecisionMicroWeightRunsTwoBranches)
{
    const float afWeights[][2] = {{1.0f, 1e-6f}, {1e-6f, 1.0f}};
    for (const auto &w : afWeights) {
        SCOPED_TRACE(::testing::Message() << w[0] << " " << w[1]);
        ShapeFixture f(9, 13, 2, w[0], w[1]);
        LoadModel(f);
        f.afCoef = {0.75f, -0.5f};
        f.Fill(f.s.ppfDirac, [](int x, int y) { return (x + 2 * y) % 3 == 0 ? 0.00005f : 0.5f; });
        CallShapePrior(f);
        FloatGrid ppfFirstMask = w[1] < 1e-6 ? f.s.ppfDirac : nullptr;
        const std::vector<float> afOnce = Warped(f, Reconstruction(f), ppfFirstMask, 9.0f);
        EXPECT_EQ(Warped(f, afOnce, nullptr, 9.0f), f.Host(f.s.ppfShapePrior));
        for (int k = 0; k < f.K; k++) {
            const std::vector<float> afMode(f.Mode(k), f.Mode(k) + f.afMean.size());
            EXPECT_EQ(Warped(f, afMode, nullptr, 0.0f), f.Host(f.s.pppfEigenModes[k])) << k;
        }
    }
}

// In branch R and on the enlarging path every failed warp prints its error line, quiet or not.
// Requests: a warp of its own obtains its coefficients (1), the line buffers of their conversion
// (2, 3) and its positions (4); the derivatives of branch R share a pass after it, request 5 and
// 8 their coefficient copies; on the enlarging path with s = 2 the re-distancing obtains requests
// 5 to 11 and the shearing warp begins with request 12.
TEST(ShapePrior, FailedWarpsOfBranchRAndTheEnlargingPathPrintAlways)
{
    const struct {
        float wS, wR, fScale;
        int iShearing;
        long iFailAt;
    } asCases[] = {{0.0f, 1.0f, 1.0f, 0, 1},
                   {0.0f, 1.0f, 1.0f, 0, 5},
                   {0.0f, 1.0f, 1.0f, 0, 8},
                   {1.0f, 0.0f, 2.0f, 0, 1},
                   {1.0f, 0.0f, 2.0f, 1, 12}};
    for (const auto &c : asCases) {
        SCOPED_TRACE(::testing::Message() << c.wS << " " << c.wR << " request " << c.iFailAt);
        ShapeFixture f(9, 13, 1, c.wS, c.wR);
        LoadModel(f);
        f.Fill(f.s.ppfDirac, [](int, int) { return 0.5f; });
        f.pfPose[2] = c.fScale;
        f.pfPose[6] = 0.1f;
        CapturedText();
        FaultAllocFailAt(c.iFailAt);
        CallShapePrior(f, c.iShearing);
        FaultAllocFailAt(0);
        EXPECT_EQ("Memory allocation failure 3 in bspline_images\n\n\nError in bspline\n \n",
                  CapturedText());
    }
}
