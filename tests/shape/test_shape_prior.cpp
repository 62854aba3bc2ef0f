// Shape prior construction: centre of the contour, PCA reconstruction, the three branches with
// their plain and enlarging paths, the Dirac and Heaviside of the prior, failed warps.
#include "shape_fixture.h"

#include "bspline/bspline_images.h"
#include "kernel/sdf.h"
#include "shape/shape_prior.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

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

void CallShapePrior(ShapeFixture &f)
{
    ShapePrior(f.N, f.M, &f.s, f.piDims3, f.afModes.data(), f.afEigenValues.data(), f.afMean.data(),
               f.K, f.afCoef.data(), 0, f.pfPose, f.pfShapeParameters, f.pfRegionParameters,
               f.pfParameters);
}

// Grid g warped under pose by the warp itself, as an oracle of what ShapePrior must hand on.
std::vector<float> Warped(ShapeFixture &f, const std::vector<float> &afHost, FloatGrid ppfMask,
                          float fFill)
{
    FloatGrid g = nullptr;
    iMemoryAllocation2D(&g, f.N, f.M);
    GridFromHost(g, afHost.data(), f.M, f.N);
    float afT[7] = {f.pfPose[0], f.pfPose[1], f.pfPose[2], f.pfPose[3],
                    f.pfPose[4], f.pfPose[5], 0.0f};
    EXPECT_EQ(1, bspline_images(g, ppfMask, f.piDims, 3, afT, 0, fFill, 1));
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

} // namespace

TEST(ContourCenter, OneBandPointIsTheCentreAndItsDiracTheLength)
{
    ShapeFixture f(9, 13, 1, 1.0f, 0.0f);
    f.s.ppfDirac[7][3] = 0.4f;
    f.s.ppfDirac[0][4] = 0.6f;     // border points do not count
    f.s.ppfDirac[5][5] = 0.00009f; // below the band threshold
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
