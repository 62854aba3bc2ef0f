// Decomposition of the training shapes into a mean and unit-length modes (see pca.h).
#ifndef OSTREL_SHAPEMODEL_PCA_DECOMPOSITION_H
#define OSTREL_SHAPEMODEL_PCA_DECOMPOSITION_H

#include "shapemodel/pca_tables.h"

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

#endif
