// Linear shape model by principal component analysis: decomposition of K training shapes into a
// mean and unit-length modes, reconstruction from mode coefficients and projection onto the modes.
//
// Every shape of M rows and N columns is a vector of M*N floats in host order: pixel i = y + x*M.
// Working tables are 2-D float tables of row pointers indexed [row][column], obtained zero-filled
// by iArrayMemoryAllocation. All arithmetic is in 32-bit floats with sums in ascending index order,
// except the eigen-decomposition of the small dual matrix, which runs in double precision.
#ifndef OSTREL_SHAPEMODEL_PCA_H
#define OSTREL_SHAPEMODEL_PCA_H

enum { MODE_PCA_DECOMPOSITION = 0, MODE_PCA_RECONSTRUCTION = 1, MODE_PCA_PROJECTION = 2 };

// Why a routine of this module returned 0: memory ran out (the failure lines name what), or the
// decomposition cannot be computed in floats for these finite training values (the dual matrix or
// the modes overflow), or the eigen-solver did not converge.
enum { PCA_FAILURE_NONE = 0, PCA_FAILURE_MEMORY, PCA_FAILURE_OVERFLOW_DUAL,
       PCA_FAILURE_OVERFLOW_MODES, PCA_FAILURE_NO_CONVERGENCE };

// Working record of one plug-in call; a null field is a table not obtained.
struct PcaWorkData {
    float **ppfEVecTemp;      // M*N x K (decomposition) or M*N x p: one mode per column
    float **ppfEValTem;       // K x 1: eigenvalues, non-increasing
    float **ppfMeanValueTemp; // M*N x 1: mean shape
    float **ppfuTemp;         // M*N x 1: rebuilt shape
    float **ppfVcoefTemp;     // p x 1: coefficients
    int iFailure;             // why iPcaDecomposition returned 0 (the others fail for memory only)
};

// Obtains *pppfTable, iRows zero-filled lines of iCols floats (one contiguous block, row r at
// r * iCols). Returns 0 when memory runs out, after printing the allocator's line; then nothing
// stays obtained and *pppfTable is null. Rows are never re-pointed individually.
int iArrayMemoryAllocation(float ***pppfTable, int iRows, int iCols);

// Releases a table of iRows lines (null is ignored) and sets *pppfTable to null.
void ArrayMemoryFree(float ***pppfTable, int iRows);

// Releases every table of psDataTemp that was obtained. piDims3 = (M, N, count) as given to the
// routine that filled the record (count K for the decomposition, p otherwise).
void PcaWorkDataFree(PcaWorkData *psDataTemp, const int *piDims3);

// Mean of the iK training shapes pfData (pixel i of shape j at i + j*iMN) into
// psDataTemp->ppfMeanValueTemp, and the dual covariance of the centred shapes, ppfT[a][b] =
// sum_i c[i][a]*c[i][b] / K with c[i][j] = pfData[i + j*iMN] - mean_i (iK x iK, symmetric). The
// mean of a pixel sums the shapes in order, each dual sum runs over the pixels in ascending order;
// the centred values are formed where they are used, so no centred copy is kept.
void DualCovarianceMatrix(const float *pfData, float **ppfT, PcaWorkData *psDataTemp, int iMN,
                          int iK);

// Decomposition of K training shapes pfData (pixel i of shape j at i + j*M*N), piDims3 = (M, N, K).
// Fills ppfEVecTemp (all K unit modes, decreasing eigenvalue), ppfEValTem (K eigenvalues) and
// ppfMeanValueTemp of psDataTemp, which the caller releases with PcaWorkDataFree on every path.
// *piNbPrincipalComponents of 1..K is kept; below 1 it is replaced by the smallest number of
// leading modes whose eigenvalues reach fFittingGoodness of their total (at most K). Returns 0
// after printing what it could not obtain when memory runs out, or "Eigen-decomposition failure
// for ppfT\n" when the dual matrix overflows (training values around 1e19 and beyond) or the
// solver does not converge, or "Normalisation failure for ppfU\n" when a mode's squared norm
// overflows; psDataTemp->iFailure then tells which. Its own work tables are released.
int iPcaDecomposition(const float *pfData, const int *piDims3, float fFittingGoodness,
                      int *piNbPrincipalComponents, PcaWorkData *psDataTemp, int iQuiet);

// Rebuilds mean + sum_k pfCoef[k]*mode k into psDataTemp->ppfuTemp. pfBasis is M x N x p (mode k
// at i + k*M*N), piDims3 = (M, N, p). Returns 0 when memory runs out.
int iPcaReconstruction(const float *pfBasis, const float *pfMean, const float *pfCoef,
                       const int *piDims3, PcaWorkData *psDataTemp, int iQuiet);

// Projects pfShape onto the model: coefficients (modes dotted with shape - mean) into ppfVcoefTemp
// and the rebuilt form into ppfuTemp. pfEigenValues is accepted and not read. Returns 0 when
// memory runs out.
int iPcaProjection(const float *pfBasis, const float *pfEigenValues, const float *pfMean,
                   const float *pfShape, const int *piDims3, PcaWorkData *psDataTemp, int iQuiet);

// Unnormalised Gaussian likelihood exp(-S/2) with S = sum of c_k^2/lambda_k over the modes whose
// eigenvalue exceeds 0.001.
float fPcaProbability(const float *pfCoef, const float *pfEigenValues, int iNbModes);

#endif
