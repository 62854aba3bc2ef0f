// PCA decomposition of training shapes through their K x K dual covariance matrix.
//
// With K shapes of M*N pixels (K small, M*N large) the covariance is never formed in pixel space:
// the eigenvectors of the dual matrix T = Xc^T Xc / K of the centred data Xc, mapped back through
// the training data and normalised, are the principal modes; its eigenvalues are their variances.
#include "shapemodel/pca_decomposition.h"

#include "seam/seam.h"
#include "shapemodel/pca_products.h"

#include <Eigen/Eigenvalues>

#include <cmath>
#include <limits>
#include <new>

namespace {

// Work tables of one decomposition; null until obtained. The training data are read where the
// caller holds them (centred values formed where they are used), and the basis is formed in the
// record's own table, so none of the three needs a table of its own.
struct DecompositionTables {
    float **ppfT;     // K x K: dual covariance matrix
    float **ppfEigV;  // K x K: eigenvectors of ppfT, one per column
    float **ppfEigW;  // K x 1: eigenvalues of ppfT
    float **ppfNormSq; // 1 x K: squared norms of the basis columns
};

void ReleaseTables(DecompositionTables *psT, int iK)
{
    ArrayMemoryFree(&psT->ppfT, iK);
    ArrayMemoryFree(&psT->ppfEigV, iK);
    ArrayMemoryFree(&psT->ppfEigW, iK);
    ArrayMemoryFree(&psT->ppfNormSq, 1);
}

// Obtains one table, or prints pcFailure and returns 0.
int iObtain(float ***pppf, int iRows, int iCols, const char *pcFailure)
{
    if (iArrayMemoryAllocation(pppf, iRows, iCols))
        return 1;
    HostPrintf("%s", pcFailure);
    return 0;
}

// Eigen-decomposition of the symmetric K x K matrix ppfT in double precision: eigenvectors into the
// columns of ppfEigV, eigenvalues into ppfEigW, both stored as floats. The matrix is positive
// semi-definite, so a negative value, or one below the solver's accuracy, is a rounded 0 and is
// stored as 0.
// The centring puts the vector of all ones into the kernel of the exact dual matrix, but the float
// sums of ppfT keep it there only to their rounding, and the basis step maps any ones-component of
// an eigenvector to a multiple of the (large) mean image. So the matrix is decomposed as P T P with
// P = I - 1 1^T / K, formed in double: the same matrix up to that rounding, with the ones vector in
// its kernel to double precision; the modes of non-zero eigenvalue then stay orthogonal and the
// mode of the ones vector becomes the normalised mean.
// The solver's few K x K doubles come from the C++ allocator. Prints a line and returns 0, with the
// cause in *piFailure, when they cannot be obtained, when ppfT holds a value that is not finite
// (float sums that overflowed) or the iteration does not converge.
int iSymmetricEigen(const float *const *ppfT, float **ppfEigV, float **ppfEigW, int iK,
                    int *piFailure)
{
    for (int a = 0; a < iK; a++)
        for (int b = 0; b < iK; b++)
            if (!std::isfinite(ppfT[a][b])) {
                HostPrintf("Eigen-decomposition failure for ppfT\n");
                *piFailure = PCA_FAILURE_OVERFLOW_DUAL;
                return 0;
            }
    try {
        Eigen::MatrixXd mT(iK, iK);
        for (int a = 0; a < iK; a++)
            for (int b = 0; b < iK; b++)
                mT(a, b) = ppfT[a][b];
        Eigen::VectorXd vRowMean = mT.rowwise().mean();
        double fMean = vRowMean.mean();
        for (int a = 0; a < iK; a++)
            for (int b = 0; b < iK; b++)
                mT(a, b) += fMean - vRowMean(a) - vRowMean(b); // symmetric: column mean = row mean
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(mT);
        if (solver.info() != Eigen::Success) {
            HostPrintf("Eigen-decomposition failure for ppfT\n");
            *piFailure = PCA_FAILURE_NO_CONVERGENCE;
            return 0;
        }
        const Eigen::MatrixXd &mV = solver.eigenvectors();
        const Eigen::VectorXd &vW = solver.eigenvalues();
        // a finite float matrix can still have an eigenvalue beyond FLT_MAX (up to K times its
        // largest entry), which no float holds
        if (!(vW.cwiseAbs().maxCoeff() <= std::numeric_limits<float>::max())) {
            HostPrintf("Eigen-decomposition failure for ppfT\n");
            *piFailure = PCA_FAILURE_OVERFLOW_DUAL;
            return 0;
        }
        // below the solver's accuracy, K * eps * largest |eigenvalue|, a value is a rounded 0
        double fFloor = iK * std::numeric_limits<double>::epsilon() * vW.cwiseAbs().maxCoeff();
        for (int k = 0; k < iK; k++) {
            ppfEigW[k][0] = vW(k) > fFloor ? static_cast<float>(vW(k)) : 0.0f;
            for (int j = 0; j < iK; j++)
                ppfEigV[j][k] = static_cast<float>(mV(j, k));
        }
        return 1;
    } catch (const std::bad_alloc &) {
        HostPrintf("Memory allocation failure for ppfT\n");
        *piFailure = PCA_FAILURE_MEMORY;
        return 0;
    }
}

// Exchange sort into non-increasing eigenvalues, swapping the eigenvector columns along.
void SortModes(float **ppfEigV, float **ppfEigW, int iK)
{
    for (int i = 0; i < iK; i++)
        for (int j = i + 1; j < iK; j++) {
            if (!(ppfEigW[j][0] > ppfEigW[i][0]))
                continue;
            float fW = ppfEigW[i][0];
            ppfEigW[i][0] = ppfEigW[j][0];
            ppfEigW[j][0] = fW;
            for (int r = 0; r < iK; r++) {
                float fV = ppfEigV[r][i];
                ppfEigV[r][i] = ppfEigV[r][j];
                ppfEigV[r][j] = fV;
            }
        }
}

// ppfU = X * ppfEigV (M*N x K by K x K) with X[i][j] = pfData[i + j*M*N], the uncentred training
// data, each value summed over j in ascending order; pfNormSq[k] += the squares of column k over
// the pixels in ascending order.
void BasisProduct(const float *pfData, float **ppfEigV, float **ppfU, float *pfNormSq, int iMN,
                  int iK)
{
    if (iBasisProductTiled(pfData, ppfEigV, ppfU, pfNormSq, iMN, iK))
        return;
    for (int k = 0; k < iK; k++)
        for (int i = 0; i < iMN; i++) {
            float fSum = 0.0f;
            for (int j = 0; j < iK; j++)
                fSum += pfData[i + static_cast<size_t>(j) * iMN] * ppfEigV[j][k];
            ppfU[i][k] = fSum;
            pfNormSq[k] += fSum * fSum;
        }
}

// Smallest count of leading eigenvalues whose share of the total reaches fFittingGoodness, at
// most iK; *pfRatio receives the last share computed. A total of 0 (all shapes equal) counts as
// a share of 1 at the first mode.
int iChooseModeCount(float **ppfEigW, int iK, float fFittingGoodness, float *pfRatio)
{
    float fTotal = 0.0f;
    for (int k = 0; k < iK; k++)
        fTotal += ppfEigW[k][0];
    if (fTotal == 0.0f) {
        *pfRatio = 1.0f;
        return 1;
    }
    int iCount = 1;
    float fCum = 0.0f;
    for (int k = 0; k < iK; k++) {
        fCum += ppfEigW[k][0];
        *pfRatio = fCum / fTotal;
        if (fFittingGoodness <= *pfRatio || iCount == iK)
            break;
        iCount++;
    }
    return iCount;
}

// Divides every column of ppfU by its Euclidean norm, the square root of pfNormSq[k]. A column of
// norm 0 becomes all zeros, never NaN: all zeros already, or values whose squares underflow, which
// no float division could bring to unit length.
void NormaliseColumns(float **ppfU, float *pfNormSq, int iMN, int iK)
{
    for (int k = 0; k < iK; k++)
        pfNormSq[k] = std::sqrt(pfNormSq[k]);
    for (int i = 0; i < iMN; i++)
        for (int k = 0; k < iK; k++)
            ppfU[i][k] = pfNormSq[k] == 0.0f ? 0.0f : ppfU[i][k] / pfNormSq[k];
}

// Steps after the tables of the record are obtained: dual matrix, eigenvectors, basis, count.
int iDecompose(const float *pfData, DecompositionTables *psT, const int *piDims3,
               float fFittingGoodness, int *piNbPrincipalComponents, PcaWorkData *psDataTemp,
               int iQuiet)
{
    int iMN = piDims3[0] * piDims3[1];
    int iK = piDims3[2];
    if (!iQuiet)
        HostPrintf("Computation of Dual Covariance Matrix\n");
    if (!iObtain(&psT->ppfT, iK, iK, "Memory allocation failure for ppfT\n"))
        return 0;
    DualCovarianceMatrix(pfData, psT->ppfT, psDataTemp, iMN, iK);

    if (!iQuiet)
        HostPrintf("Computation of Eigenvectors and Eigenvalues\n");
    if (!iObtain(&psT->ppfEigV, iK, iK, "Memory allocation failure for ppfT\n") ||
        !iObtain(&psT->ppfEigW, iK, 1, "Memory allocation failure for ppfT\n"))
        return 0;
    if (!iSymmetricEigen(psT->ppfT, psT->ppfEigV, psT->ppfEigW, iK, &psDataTemp->iFailure))
        return 0;
    SortModes(psT->ppfEigV, psT->ppfEigW, iK);
    for (int k = 0; k < iK; k++)
        psDataTemp->ppfEValTem[k][0] = psT->ppfEigW[k][0];

    if (!iQuiet)
        HostPrintf("Computation of the matrix containing the basis of SDF- principal components\n");
    // the basis goes straight into the record's table; the step's own work memory is the line of
    // the K squared column norms, and its failure is reported as the basis table's
    if (!iObtain(&psT->ppfNormSq, 1, iK, "Memory allocation failure for ppfU\n"))
        return 0;
    BasisProduct(pfData, psT->ppfEigV, psDataTemp->ppfEVecTemp, psT->ppfNormSq[0], iMN, iK);
    // a square or a sum beyond FLT_MAX (uncentred training values far above 1e19 / sqrt(M*N))
    // leaves a mode that no division brings to unit length
    for (int k = 0; k < iK; k++)
        if (!std::isfinite(psT->ppfNormSq[0][k])) {
            HostPrintf("Normalisation failure for ppfU\n");
            psDataTemp->iFailure = PCA_FAILURE_OVERFLOW_MODES;
            return 0;
        }

    if (*piNbPrincipalComponents >= 1) {
        if (!iQuiet)
            HostPrintf("number of p principal components: %i\n", *piNbPrincipalComponents);
    } else {
        if (!iQuiet)
            HostPrintf("Computation of p principal modes\n");
        float fRatio = 0.0f;
        *piNbPrincipalComponents = iChooseModeCount(psT->ppfEigW, iK, fFittingGoodness, &fRatio);
        if (!iQuiet)
            HostPrintf("number of p principal components: %i for a fitting goodness= %.4f\n",
                       *piNbPrincipalComponents, fRatio);
    }

    NormaliseColumns(psDataTemp->ppfEVecTemp, psT->ppfNormSq[0], iMN, iK);
    return 1;
}

} // namespace

void DualCovarianceMatrix(const float *pfData, float **ppfT, PcaWorkData *psDataTemp, int iMN,
                          int iK)
{
    float **ppfMean = psDataTemp->ppfMeanValueTemp;
    if (!iDualSumsTiled(pfData, ppfMean, ppfT, iMN, iK)) {
        for (int i = 0; i < iMN; i++) {
            float fSum = 0.0f;
            for (int j = 0; j < iK; j++)
                fSum += pfData[i + static_cast<size_t>(j) * iMN];
            ppfMean[i][0] = fSum / static_cast<float>(iK);
        }
        for (int a = 0; a < iK; a++)
            for (int b = a; b < iK; b++) {
                const float *pfA = pfData + static_cast<size_t>(a) * iMN;
                const float *pfB = pfData + static_cast<size_t>(b) * iMN;
                float fSum = 0.0f;
                for (int i = 0; i < iMN; i++)
                    fSum += (pfA[i] - ppfMean[i][0]) * (pfB[i] - ppfMean[i][0]);
                ppfT[a][b] = fSum;
            }
    }
    for (int a = 0; a < iK; a++)
        for (int b = a; b < iK; b++) {
            ppfT[a][b] /= static_cast<float>(iK);
            ppfT[b][a] = ppfT[a][b];
        }
}

int iPcaDecomposition(const float *pfData, const int *piDims3, float fFittingGoodness,
                      int *piNbPrincipalComponents, PcaWorkData *psDataTemp, int iQuiet)
{
    int iMN = piDims3[0] * piDims3[1];
    int iK = piDims3[2];
    DecompositionTables sT = {};

    // obtain the record's tables
    int iOk = iObtain(&psDataTemp->ppfEVecTemp, iMN, iK,
                      "Memory allocation failure for psDataTemp->ppfEVecTemp\n") &&
              iObtain(&psDataTemp->ppfEValTem, iK, 1,
                      "Memory allocation failure for psDataTemp->ppfEValTem\n") &&
              iObtain(&psDataTemp->ppfMeanValueTemp, iMN, 1,
                      "Memory allocation failure for psDataTemp->ppfMeanValueTemp\n");

    // compute, then release the work tables on every path
    psDataTemp->iFailure = PCA_FAILURE_NONE;
    if (iOk)
        iOk = iDecompose(pfData, &sT, piDims3, fFittingGoodness, piNbPrincipalComponents,
                         psDataTemp, iQuiet);
    ReleaseTables(&sT, iK);
    if (!iOk && psDataTemp->iFailure == PCA_FAILURE_NONE)
        psDataTemp->iFailure = PCA_FAILURE_MEMORY;
    return iOk;
}
