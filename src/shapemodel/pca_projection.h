// Reconstruction from mode coefficients and projection onto the modes (see pca.h).
#ifndef OSTREL_SHAPEMODEL_PCA_PROJECTION_H
#define OSTREL_SHAPEMODEL_PCA_PROJECTION_H

#include "shapemodel/pca_tables.h"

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
