// Core tests of the shape model: the tiled products against the plain sums, the worked examples of
// the decomposition, the choice of the number of modes, reconstruction and projection, and every
// allocation failure.
#include "shapemodel/pca.h"
#include "shapemodel/pca_products.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A fixed seed makes a run repeatable. The tests derive what they expect from the same data, so
// they do not depend on the particular values drawn.
std::vector<float> RandomValues(size_t iCount, unsigned iSeed)
{
    std::mt19937 gen(iSeed);
    std::uniform_real_distribution<float> dist(-3.0f, 3.0f);
    std::vector<float> v(iCount);
    for (float &f : v)
        f = dist(gen);
    return v;
}

// Builds a row-pointer table from values in row-major order, which must hold at least iRows *
// iCols entries. The caller owns the table and releases it with ArrayMemoryFree and the same row
// count.
float **Table(int iRows, int iCols, const std::vector<float> &values)
{
    float **ppf = nullptr;
    EXPECT_EQ(iArrayMemoryAllocation(&ppf, iRows, iCols), 1);
    for (int r = 0; r < iRows; r++)
        for (int c = 0; c < iCols; c++)
            ppf[r][c] = values[static_cast<size_t>(r) * iCols + c];
    return ppf;
}

// Stricter than ==: it tells +0 from -0, and a NaN matches a NaN of the same pattern.
bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Decomposition with the results read out of the record, which is then released.
struct Model {
    int iOk = 0;
    // Holds the requested count on the way in and the count in use after the call.
    int iP = 0;
    std::vector<float> modes; // mode k at i + k*M*N
    std::vector<float> eigenvalues;
    std::vector<float> mean;
    std::string printed;
};

// Runs the decomposition on a fresh record and copies the results out before releasing it. A count
// iP below 1 asks for the count to be chosen from fGoodness; otherwise fGoodness has no effect on
// it. The result vectors stay empty when the call fails.
Model Decompose(const std::vector<float> &data, int M, int N, int K, float fGoodness, int iP,
                int iQuiet = 1)
{
    Model m;
    int piDims3[3] = {M, N, K};
    PcaWorkData s = {};
    m.iP = iP;
    // Reading the capture also empties it, so this drops text left by earlier calls and m.printed
    // holds the output of this call alone.
    CapturedText();
    m.iOk = iPcaDecomposition(data.data(), piDims3, fGoodness, &m.iP, &s, iQuiet);
    m.printed = CapturedText();
    if (m.iOk) {
        int iMN = M * N;
        // The record keeps one row per pixel and one column per mode. With k outermost, each mode
        // becomes a contiguous run of M*N values, the layout the projection and the reconstruction
        // take as their basis. All K modes are copied, not just the first iP.
        for (int k = 0; k < K; k++)
            for (int i = 0; i < iMN; i++)
                m.modes.push_back(s.ppfEVecTemp[i][k]);
        for (int k = 0; k < K; k++)
            m.eigenvalues.push_back(s.ppfEValTem[k][0]);
        for (int i = 0; i < iMN; i++)
            m.mean.push_back(s.ppfMeanValueTemp[i][0]);
    }
    // The release runs after a failure too, when only some of the tables may exist; the allocation
    // tests count on nothing staying live after this function.
    PcaWorkDataFree(&s, piDims3);
    return m;
}

} // namespace

// Float addition depends on the order of its terms, so equality to the bit holds only if the tiles
// add each sum's terms in the same order as the plain loops below.
TEST(PcaProducts, TiledSumsEqualThePlainSumsBitForBit)
{
    // widths around the tile sizes and pixel counts around the pixel block
    const int aiK[] = {1, 2, 3, 4, 5, 15, 16, 17, 33};
    const int aiMN[] = {1, 2, 95, 96, 97, 250};
    for (int iK : aiK)
        for (int iMN : aiMN) {
            SCOPED_TRACE("K=" + std::to_string(iK) + " MN=" + std::to_string(iMN));
            std::vector<float> data = RandomValues(static_cast<size_t>(iMN) * iK, iK * 31u + iMN);
            // ppfX[i][j] = data[i + j*MN]: the training data as a table of pixel rows
            float **ppfX = Table(iMN, iK, std::vector<float>(iMN * iK, 0.0f));
            for (int i = 0; i < iMN; i++)
                for (int j = 0; j < iK; j++)
                    ppfX[i][j] = data[i + static_cast<size_t>(j) * iMN];
            // Arbitrary values serve in place of eigenvectors, since the product is a plain sum
            // over j for whatever matrix it is given.
            float **ppfV = Table(iK, iK, RandomValues(static_cast<size_t>(iK) * iK, iK));
            float **ppfT = Table(iK, iK, std::vector<float>(iK * iK, 0.0f));
            float **ppfMean = Table(iMN, 1, std::vector<float>(iMN, 0.0f));
            float **ppfU = Table(iMN, iK, std::vector<float>(iMN * iK, 0.0f));
            std::vector<float> normSq(iK, 0.0f);
            // The two products take the untouched data, not ppfX, which the plain route overwrites
            // afterwards.
            ASSERT_EQ(iDualSumsTiled(data.data(), ppfMean, ppfT, iMN, iK), 1);
            ASSERT_EQ(iBasisProductTiled(data.data(), ppfV, ppfU, normSq.data(), iMN, iK), 1);
            // the plain route: mean, centring in place, then the sums
            for (int i = 0; i < iMN; i++) {
                // The accumulator is a float and j ascends; a double here would round differently
                // and break the comparison.
                float fSum = 0.0f;
                for (int j = 0; j < iK; j++)
                    fSum += ppfX[i][j];
                float fMean = fSum / static_cast<float>(iK);
                ASSERT_TRUE(SameBits(ppfMean[i][0], fMean)) << i;
                for (int j = 0; j < iK; j++)
                    ppfX[i][j] -= fMean;
            }
            // Only the upper triangle with its diagonal is compared, b starting at a. The sums are
            // raw here, without a division by the number of shapes.
            for (int a = 0; a < iK; a++)
                for (int b = a; b < iK; b++) {
                    float fSum = 0.0f;
                    for (int i = 0; i < iMN; i++)
                        fSum += ppfX[i][a] * ppfX[i][b];
                    ASSERT_TRUE(SameBits(ppfT[a][b], fSum)) << a << "," << b;
                }
            // Centring changed ppfX in place, so the original values are loaded again: the basis
            // product is taken over the shapes as given, with the mean still in them.
            for (int i = 0; i < iMN; i++)
                for (int j = 0; j < iK; j++)
                    ppfX[i][j] = data[i + static_cast<size_t>(j) * iMN];
            for (int k = 0; k < iK; k++) {
                // The squared norm grows pixel by pixel from the already rounded products, and is
                // compared before any normalisation of the column.
                float fNormSq = 0.0f;
                for (int i = 0; i < iMN; i++) {
                    float fSum = 0.0f;
                    for (int j = 0; j < iK; j++)
                        fSum += ppfX[i][j] * ppfV[j][k];
                    ASSERT_TRUE(SameBits(ppfU[i][k], fSum)) << i << "," << k;
                    fNormSq += fSum * fSum;
                }
                ASSERT_TRUE(SameBits(normSq[k], fNormSq)) << k;
            }
            ArrayMemoryFree(&ppfX, iMN);
            ArrayMemoryFree(&ppfV, iK);
            ArrayMemoryFree(&ppfT, iK);
            ArrayMemoryFree(&ppfMean, iMN);
            ArrayMemoryFree(&ppfU, iMN);
        }
}

TEST(PcaTables, LineFailureReleasesThePointerTable)
{
    FaultAllocReset();
    // A non-null start value shows that the failing call itself sets the pointer to null, rather
    // than leaving what the caller had.
    float **ppf = reinterpret_cast<float **>(1);
    FaultAllocFailAt(2); // the pointer table, then the lines fail
    EXPECT_EQ(iArrayMemoryAllocation(&ppf, 4, 2), 0);
    EXPECT_EQ(ppf, nullptr);
    EXPECT_EQ(FaultAllocLive(), 0);
    EXPECT_EQ(CapturedText(), "Memory allocation failure 2 in iArrayMemoryAllocation\n");
    // Armed again without a reset: the expected message 1 needs the count of requests to start
    // afresh at this call.
    FaultAllocFailAt(1);
    EXPECT_EQ(iArrayMemoryAllocation(&ppf, 4, 2), 0);
    EXPECT_EQ(CapturedText(), "Memory allocation failure 1 in iArrayMemoryAllocation\n");
    FaultAllocReset();
}

// With d the difference of the shapes, centring leaves +d/2 and -d/2. Dividing the sums by K = 2
// gives the dual matrix a * [[1,-1],[-1,1]] with a = |d|^2 / 8, whose eigenvalues are 2a = |d|^2 /
// 4 and 0. The second eigenvector weights both shapes equally, and as the product uses uncentred
// shapes, it yields the direction of the mean.
TEST(PcaDecomposition, TwoShapesGiveAQuarterOfTheSquaredDistance)
{
    const int M = 3, N = 5, K = 2; // non-square: a row/column swap would show
    std::vector<float> data = RandomValues(M * N * K, 7);
    Model m = Decompose(data, M, N, K, 0.5f, 0);
    ASSERT_EQ(m.iOk, 1);
    double fDist2 = 0.0;
    for (int i = 0; i < M * N; i++)
        fDist2 += double(data[i] - data[i + M * N]) * (data[i] - data[i + M * N]);
    EXPECT_NEAR(m.eigenvalues[0], fDist2 / 4.0, 1e-5 * fDist2);
    EXPECT_EQ(m.eigenvalues[1], 0.0f);
    // The first eigenvalue is the whole total, a share of 1, so a goodness of 0.5 is already met
    // by one mode.
    EXPECT_EQ(m.iP, 1);
    // first mode: the normalised difference, up to sign; second: the normalised mean
    double fSign = m.modes[0] * (data[0] - data[M * N]) > 0 ? 1.0 : -1.0;
    double fMean2 = 0.0;
    for (int i = 0; i < M * N; i++)
        fMean2 += double(m.mean[i]) * m.mean[i];
    // An eigenvector is fixed only up to its sign, so the sign of each mode is read off pixel 0
    // and applied to the whole expected image.
    double fSign2 = m.modes[M * N] * m.mean[0] > 0 ? 1.0 : -1.0;
    for (int i = 0; i < M * N; i++) {
        EXPECT_NEAR(m.modes[i], fSign * (data[i] - data[i + M * N]) / std::sqrt(fDist2), 1e-5);
        EXPECT_NEAR(m.modes[i + M * N], fSign2 * m.mean[i] / std::sqrt(fMean2), 1e-5);
        EXPECT_EQ(m.mean[i], (data[i] + data[i + M * N]) / 2.0f);
    }
}

// Equal shapes leave nothing after centring, so the eigenvalues add up to 0 and a share of that
// total would be 0/0. The expected outcome is one mode and a printed share of 1.0000.
TEST(PcaDecomposition, EqualShapesGiveZeroEigenvaluesAndNoNaN)
{
    const int M = 4, N = 3, K = 5;
    std::vector<float> one = RandomValues(M * N, 3), data;
    for (int j = 0; j < K; j++)
        data.insert(data.end(), one.begin(), one.end());
    Model m = Decompose(data, M, N, K, 0.9f, 0, 0);
    ASSERT_EQ(m.iOk, 1);
    for (float f : m.eigenvalues)
        EXPECT_EQ(f, 0.0f);
    for (float f : m.modes)
        EXPECT_FALSE(std::isnan(f));
    EXPECT_EQ(m.iP, 1);
    EXPECT_NE(m.printed.find("number of p principal components: 1 for a fitting goodness= 1.0000\n"),
              std::string::npos);

    std::vector<float> zeros(M * N * K, 0.0f); // every column of norm 0 stays zero
    Model z = Decompose(zeros, M, N, K, 0.9f, 2);
    ASSERT_EQ(z.iOk, 1);
    for (float f : z.modes)
        EXPECT_EQ(f, 0.0f);
}

// The reference run supplies the eigenvalues, and the thresholds are built from them, so each case
// sits exactly on or clearly past a share.
TEST(PcaDecomposition, ChoosesTheCountFromTheFittingGoodness)
{
    const int M = 6, N = 7, K = 4;
    std::vector<float> data = RandomValues(M * N * K, 11);
    // The count is given here, yet all K eigenvalues come back; the loop below requires the same
    // values whichever count is asked for.
    Model ref = Decompose(data, M, N, K, 0.5f, 2);
    ASSERT_EQ(ref.iOk, 1);
    const std::vector<float> &w = ref.eigenvalues;
    for (int k = 1; k < K; k++)
        EXPECT_LE(w[k], w[k - 1]);
    // Summed in float from the largest eigenvalue down. The cases that sit exactly on a share need
    // this total and the quotient to round as they do in the decomposition; one unit more in the
    // last place would ask for another mode.
    float fTotal = 0.0f;
    for (float f : w)
        fTotal += f;
    // A given count below 1, be it 0 or -3, means choose. K - 1 modes reach a share of 1 because
    // centred shapes add up to zero, so at most K - 1 of them are independent and the last
    // eigenvalue adds nothing.
    struct Case {
        float fGoodness;
        int iGiven;
        int iExpected;
    } cases[] = {
        {w[0] / fTotal, 0, 1},          // the first share itself
        {0.0f, 0, 1},                   // anything up to it
        {(w[0] + w[1]) / fTotal, -3, 2}, // the first two shares
        {1.0f, 0, K - 1},               // up to the last non-zero eigenvalue (centred data)
        {1.5f, 0, K},                   // never reached: clamped to K
        {0.1f, 3, 3},                   // a given count is kept
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fGoodness);
        Model m = Decompose(data, M, N, K, c.fGoodness, c.iGiven, 0);
        EXPECT_EQ(m.iP, c.iExpected);
        // This line is printed only when the count is chosen, so it tells the two paths apart even
        // where both end at the same count.
        bool bAuto = m.printed.find("Computation of p principal modes\n") != std::string::npos;
        EXPECT_EQ(bAuto, c.iGiven < 1);
        EXPECT_EQ(m.eigenvalues, w);
    }
}

TEST(PcaDecomposition, PrintsItsStepsOnlyWhenNotQuiet)
{
    std::vector<float> data = RandomValues(2 * 3 * 3, 5);
    Model quiet = Decompose(data, 2, 3, 3, 0.9f, 0, 1);
    EXPECT_EQ(quiet.printed, "");
    // With the count given as 2, the last line carries no goodness and the line announcing the
    // choice of modes is absent.
    Model loud = Decompose(data, 2, 3, 3, 0.9f, 2, 0);
    EXPECT_EQ(loud.printed, "Computation of Dual Covariance Matrix\n"
                            "Computation of Eigenvectors and Eigenvalues\n"
                            "Computation of the matrix containing the basis of SDF- principal "
                            "components\n"
                            "number of p principal components: 2\n");
}

// A first run without failures counts the requests; then one run per request makes just that one
// fail. A run may either report the failure or succeed with the reference values, but in both
// cases nothing may stay allocated.
TEST(PcaDecomposition, EveryAllocationFailureIsReportedOrHarmless)
{
    const int M = 5, N = 3, K = 3;
    std::vector<float> data = RandomValues(M * N * K, 13);
    FaultAllocReset();
    Model ref = Decompose(data, M, N, K, 0.9f, 0);
    long iRequests = FaultAllocRequests();
    ASSERT_EQ(ref.iOk, 1);
    int iReported = 0;
    for (long k = 1; k <= iRequests; k++) {
        SCOPED_TRACE(k);
        FaultAllocReset();
        FaultAllocFailAt(k);
        Model m = Decompose(data, M, N, K, 0.9f, 0);
        EXPECT_EQ(FaultAllocLive(), 0);
        if (m.iOk) {
            // scratch of a faster route: the plain route gives the same values
            EXPECT_EQ(m.printed, "");
            EXPECT_EQ(m.modes, ref.modes);
            EXPECT_EQ(m.eigenvalues, ref.eigenvalues);
            continue;
        }
        iReported++;
        // rfind with position 0 matches only at the start of the text, so the message of the
        // allocator must come first and the one naming what was being allocated on a later line.
        EXPECT_EQ(m.printed.rfind("Memory allocation failure ", 0), 0u) << m.printed;
        EXPECT_NE(m.printed.find("\nMemory allocation failure for "), std::string::npos)
            << m.printed;
    }
    // Guards against an empty pass: if no injected failure were ever reported, the checks above
    // would have tested only the successful branch.
    EXPECT_GT(iReported, 0);
    FaultAllocReset();
}

// Four shapes around a mean image: +-4 at pixel 1 and +-2 at pixel 4. All sums are exact, the
// dual matrix is [[4,-4,0,0],[-4,4,0,0],[0,0,1,-1],[0,0,-1,1]], its eigenvalues 8, 2, 0, 0, and the
// shares of the total 0.8 and 1.
TEST(PcaDecomposition, KnownEigenvaluesFixTheCountAndThePrintedShare)
{
    const int M = 2, N = 3, K = 4, MN = M * N;
    std::vector<float> mean(MN), data;
    for (int i = 0; i < MN; i++)
        mean[i] = float(i + 1);
    // The offsets come in opposite pairs, so they cancel and the mean image is recovered exactly.
    // Pixel 1 contributes 4 * 4 / 4 = 4 to the dual matrix and pixel 4 contributes 2 * 2 / 4 = 1.
    const float afOffset[K][2] = {{4.0f, 0.0f}, {-4.0f, 0.0f}, {0.0f, 2.0f}, {0.0f, -2.0f}};
    for (int j = 0; j < K; j++) {
        std::vector<float> shape = mean;
        shape[1] += afOffset[j][0];
        shape[4] += afOffset[j][1];
        data.insert(data.end(), shape.begin(), shape.end());
    }
    const std::string sHead = "Computation of Dual Covariance Matrix\n"
                              "Computation of Eigenvectors and Eigenvalues\n"
                              "Computation of the matrix containing the basis of SDF- principal "
                              "components\n";
    // The shares are 8/10 and (8+2)/10. A goodness of 0.8 equals the first share and stops at one
    // mode; 0.81 lies past it and takes two. The share printed is the one reached, not the one
    // asked for, hence 0.8000 for a goodness of 0.
    struct Case {
        float fGoodness;
        int iGiven;
        int iExpected;
        const char *pcLines; // after the three step lines
    } cases[] = {
        {0.8f, 0, 1, "Computation of p principal modes\n"
                     "number of p principal components: 1 for a fitting goodness= 0.8000\n"},
        {0.0f, 0, 1, "Computation of p principal modes\n"
                     "number of p principal components: 1 for a fitting goodness= 0.8000\n"},
        {0.81f, 0, 2, "Computation of p principal modes\n"
                      "number of p principal components: 2 for a fitting goodness= 1.0000\n"},
        {1.0f, 0, 2, "Computation of p principal modes\n"
                     "number of p principal components: 2 for a fitting goodness= 1.0000\n"},
        // never reached: the count stops at K, the share printed is the last one computed
        {1.5f, 0, 4, "Computation of p principal modes\n"
                     "number of p principal components: 4 for a fitting goodness= 1.0000\n"},
        {0.99f, 1, 1, "number of p principal components: 1\n"},
        {0.5f, 3, 3, "number of p principal components: 3\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fGoodness) + " given " + std::to_string(c.iGiven));
        Model m = Decompose(data, M, N, K, c.fGoodness, c.iGiven, 0);
        ASSERT_EQ(m.iOk, 1);
        EXPECT_EQ(m.iP, c.iExpected);
        EXPECT_EQ(m.printed, sHead + c.pcLines);
        EXPECT_EQ(m.eigenvalues, std::vector<float>({8.0f, 2.0f, 0.0f, 0.0f}));
        EXPECT_EQ(m.mean, mean);
        // the two leading modes are the unit images at pixels 1 and 4, up to sign
        for (int i = 0; i < MN; i++) {
            // Only the two leading modes are checked: the eigenvalue 0 occurs twice, so its
            // eigenvectors may be any orthonormal pair in their plane and the images built from
            // them are not determined.
            EXPECT_NEAR(std::fabs(m.modes[i]), i == 1 ? 1.0f : 0.0f, 1e-6) << i;
            EXPECT_NEAR(std::fabs(m.modes[i + MN]), i == 4 ? 1.0f : 0.0f, 1e-6) << i;
        }
    }
}

// Every value encodes its own index, so a swapped axis or mode shows. Pixel 4 gives 2*4 - (4 + 15)
// + 400 = 389. All terms are small integers, which float holds exactly, so no tolerance is needed.
TEST(PcaModel, ReconstructionMapsHostOrder)
{
    const int M = 3, N = 5, P = 2;
    std::vector<float> basis(M * N * P), mean(M * N);
    for (int i = 0; i < M * N * P; i++)
        basis[i] = float(i);
    for (int i = 0; i < M * N; i++)
        mean[i] = 100.0f * i;
    const float afCoef[P] = {2.0f, -1.0f};
    int piDims3[3] = {M, N, P};
    PcaWorkData s = {};
    ASSERT_EQ(iPcaReconstruction(basis.data(), mean.data(), afCoef, piDims3, &s, 1), 1);
    for (int i = 0; i < M * N; i++)
        EXPECT_EQ(s.ppfuTemp[i][0], 2.0f * i - float(i + M * N) + 100.0f * i);
    PcaWorkDataFree(&s, piDims3);
}

TEST(PcaModel, ProjectionRecoversCoefficientsAndAgreesWithReconstruction)
{
    const int M = 8, N = 6, K = 4;
    std::vector<float> data = RandomValues(M * N * K, 17);
    // One mode fewer than shapes is kept. The last one has eigenvalue 0 and points along the mean,
    // which need not be orthogonal to the others, and then the projection would not return the
    // coefficients put in.
    Model m = Decompose(data, M, N, K, 0.5f, K - 1);
    ASSERT_EQ(m.iOk, 1);
    const int P = K - 1, MN = M * N;
    int piDims3[3] = {M, N, P};
    const float afA[] = {0.0f, 1.5f, -2.0f};
    for (int k = 0; k < P; k++)
        for (float fA : afA) {
            std::vector<float> shape(MN);
            // The shape is the mean moved along a single mode. As the modes are orthonormal, the
            // projection should find fA for mode k and 0 for the rest, up to rounding.
            for (int i = 0; i < MN; i++)
                shape[i] = m.mean[i] + fA * m.modes[i + k * MN];
            PcaWorkData s = {};
            ASSERT_EQ(iPcaProjection(m.modes.data(), m.eigenvalues.data(), m.mean.data(),
                                     shape.data(), piDims3, &s, 1), 1);
            std::vector<float> coef(P);
            for (int c = 0; c < P; c++) {
                // The coefficients are copied out of the record because the separate
                // reconstruction below takes them as its input.
                coef[c] = s.ppfVcoefTemp[c][0];
                EXPECT_NEAR(coef[c], c == k ? fA : 0.0f, 1e-5);
            }
            // reconstruction from the returned coefficients: the same image, value for value
            PcaWorkData r = {};
            ASSERT_EQ(iPcaReconstruction(m.modes.data(), m.mean.data(), coef.data(), piDims3, &r, 1), 1);
            for (int i = 0; i < MN; i++)
                ASSERT_TRUE(SameBits(r.ppfuTemp[i][0], s.ppfuTemp[i][0]));
            // With fA = 0 the shape is the mean itself, so the difference is exactly 0, all
            // coefficients vanish and the rebuilt image equals the mean without any rounding.
            if (fA == 0.0f) {
                for (int i = 0; i < MN; i++)
                    EXPECT_EQ(s.ppfuTemp[i][0], m.mean[i]);
            }
            PcaWorkDataFree(&s, piDims3);
            PcaWorkDataFree(&r, piDims3);
        }
}

// Hand-summed cases with e = 2^-24, half a unit in the last place of 1: 1 + e rounds back to 1 in
// float, while e + e + 1 (a sum in another order) or the same sum in double gives 1 + 2^-23.
// Projection, and reconstruction from the expected coefficients, give these values bit for bit.
TEST(PcaModel, SumsRunInAscendingOrderInFloatWithTheMeanLast)
{
    const float e = 0x1p-24f, fOneUp = 1.0f + 0x1p-23f;
    struct Case {
        const char *pcWhat;
        int M, N, P;
        // The basis holds the P modes one after another; coef and rebuilt are the expected
        // results. In the last case the shape minus the mean is {0, e, e}, which gives the
        // coefficients e and e. Pixel 0 is then (e + e) + 1 = 1 + 2^-23, whereas starting from the
        // mean would give (1 + e) + e = 1.
        std::vector<float> basis, mean, shape, coef, rebuilt;
    } cases[] = {
        {"coefficient: pixels in ascending order", 1, 3, 1, {1, 1, 1}, {0, 0, 0}, {1, e, e}, {1},
         {1, 1, 1}},
        // pixel 0 of the rebuilt form sums three products, the other pixels one each
        {"rebuilt form: modes in ascending order", 2, 2, 3, {1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1},
         {0, 0, 0, 0}, {0, 1, e, e}, {1, e, e}, {1, 1, e, e}},
        {"rebuilt form: the mean added after the sum", 3, 1, 2, {1, 1, 0, 1, 0, 1}, {1, 0, 0},
         {1, e, e}, {e, e}, {fOneUp, e, e}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pcWhat);
        int piDims3[3] = {c.M, c.N, c.P};
        PcaWorkData s = {};
        // The eigenvalues are passed as null: the coefficients and the rebuilt form come from the
        // basis, the mean and the shape alone.
        ASSERT_EQ(iPcaProjection(c.basis.data(), nullptr, c.mean.data(), c.shape.data(), piDims3,
                                 &s, 1), 1);
        for (int k = 0; k < c.P; k++)
            EXPECT_TRUE(SameBits(s.ppfVcoefTemp[k][0], c.coef[k])) << k;
        for (int i = 0; i < c.M * c.N; i++)
            EXPECT_TRUE(SameBits(s.ppfuTemp[i][0], c.rebuilt[i])) << i << " " << s.ppfuTemp[i][0];
        PcaWorkDataFree(&s, piDims3);
        PcaWorkData r = {};
        ASSERT_EQ(iPcaReconstruction(c.basis.data(), c.mean.data(), c.coef.data(), piDims3, &r, 1),
                  1);
        for (int i = 0; i < c.M * c.N; i++)
            EXPECT_TRUE(SameBits(r.ppfuTemp[i][0], c.rebuilt[i])) << i << " " << r.ppfuTemp[i][0];
        PcaWorkDataFree(&r, piDims3);
    }
}

// S summed in float, each term (c*c)/lambda, then exp(-S/2) in double rounded once to float; a sum
// in double, a float exp or c*(c/lambda) each give another float here.
TEST(PcaModel, ProbabilitySumsInFloatAndTakesTheExponentialInDouble)
{
    // The three terms are about 0.0181, 1.8772 and 1.0804. They add up to about 2.9757, and
    // exp(-1.4879) is about 0.2259.
    const float afCoef[3] = {0.375f, 3.625f, 1.375f};
    const float afLambda[3] = {7.75f, 7.0f, 1.75f};
    const unsigned iExpectedBits = 0x3e674638u; // 0.225853801
    float fExpected;
    // Copying the bit pattern states the expected float exactly, with no rounding of a decimal
    // literal.
    std::memcpy(&fExpected, &iExpectedBits, sizeof fExpected);
    float fP = fPcaProbability(afCoef, afLambda, 3);
    EXPECT_TRUE(SameBits(fP, fExpected)) << fP;
}

TEST(PcaModel, ProbabilityLeavesOutSmallEigenvalues)
{
    const float afZero[3] = {0.0f, 0.0f, 0.0f};
    // The eigenvalues 0.001 and 0 must be skipped: 50^2 / 0.001 would drive the result to 0, and a
    // division by 0 would give an infinite or undefined term.
    const float afLambda[3] = {4.0f, 0.001f, 0.0f};
    EXPECT_EQ(fPcaProbability(afZero, afLambda, 3), 1.0f);
    const float afCoef[3] = {2.0f, 50.0f, -7.0f}; // only 2^2/4 = 1 counts
    EXPECT_EQ(fPcaProbability(afCoef, afLambda, 3), static_cast<float>(std::exp(-0.5)));
}

TEST(PcaModel, FailuresNameTheTable)
{
    const int M = 2, N = 3, P = 2;
    std::vector<float> basis(M * N * P, 1.0f), mean(M * N, 0.0f);
    int piDims3[3] = {M, N, P};
    const char *apcTables[] = {"ppfEVecTemp", "ppfMeanValueTemp", "ppfuTemp", "ppfVcoefTemp"};
    // each table is two requests: its pointer table, then its lines
    const long aiFirst[] = {1, 3, 5, 7};
    for (int t = 0; t < 4; t++) {
        SCOPED_TRACE(apcTables[t]);
        FaultAllocReset();
        FaultAllocFailAt(aiFirst[t]);
        // The record starts zeroed, so after a failure the tables not yet reached are still null
        // when it is released.
        PcaWorkData s = {};
        EXPECT_EQ(iPcaProjection(basis.data(), nullptr, mean.data(), mean.data(), piDims3, &s, 1), 0);
        EXPECT_EQ(CapturedText(), std::string("Memory allocation failure 1 in iArrayMemoryAllocation\n"
                                              "Memory allocation failure for psDataTemp->") +
                                      apcTables[t] + "\n");
        PcaWorkDataFree(&s, piDims3);
        EXPECT_EQ(FaultAllocLive(), 0);
        // The reconstruction is given its coefficients by the caller, so just the first three
        // tables are tried with it.
        if (t < 3) {
            FaultAllocFailAt(aiFirst[t]);
            PcaWorkData r = {};
            EXPECT_EQ(iPcaReconstruction(basis.data(), mean.data(), mean.data(), piDims3, &r, 1), 0);
            // Drops the messages of the reconstruction, which would otherwise precede the text
            // compared in the next round.
            CapturedText();
            PcaWorkDataFree(&r, piDims3);
            EXPECT_EQ(FaultAllocLive(), 0);
        }
    }
    FaultAllocReset();
}

// Also for shapes so small that the squares of a mode's values underflow: that mode is all zeros.
TEST(PcaDecomposition, SmallestSizesGiveUnitOrZeroModes)
{
    // The columns are M, N, K and a flag for tiny values. The sizes include a single shape, whose
    // centred form is zero, and more shapes than pixels.
    const int aiSizes[][4] = {{1, 1, 1, 0}, {1, 2, 1, 0}, {2, 1, 3, 0}, {1, 3, 2, 0}, {3, 2, 3, 0},
                              {6, 5, 3, 1}};
    for (const int *piSize : aiSizes) {
        int M = piSize[0], N = piSize[1], K = piSize[2];
        const bool bTiny = piSize[3] != 0;
        SCOPED_TRACE(std::to_string(M) + "x" + std::to_string(N) + "x" + std::to_string(K) +
                     (bTiny ? " tiny" : ""));
        std::vector<float> afShapes = RandomValues(M * N * K, M + 7u * N + 31u * K);
        // Scaled values reach at most 3e-25, still ordinary floats, but their squares of about
        // 1e-49 lie below the smallest float and become 0.
        for (float &f : afShapes)
            f *= bTiny ? 1e-25f : 1.0f;
        Model m = Decompose(afShapes, M, N, K, 0.9f, 0);
        ASSERT_EQ(m.iOk, 1);
        // Even when the eigenvalues add up to 0, the chosen count must stay between 1 and K.
        EXPECT_GE(m.iP, 1);
        EXPECT_LE(m.iP, K);
        for (int k = 0; k < K; k++) {
            double fNorm2 = 0.0;
            for (int i = 0; i < M * N; i++) {
                ASSERT_FALSE(std::isnan(m.modes[i + k * M * N]));
                fNorm2 += double(m.modes[i + k * M * N]) * m.modes[i + k * M * N];
            }
            // The norm is summed in double so that the check adds little rounding of its own. It
            // must be exactly 0 or close to 1; a column divided by a nearly vanished norm would
            // land elsewhere.
            EXPECT_TRUE(fNorm2 == 0.0 || std::fabs(fNorm2 - 1.0) < 1e-5) << fNorm2;
        }
    }
}
