// The two pixel-space products of the decomposition, register-tiled. Every output value is the same
// float sum, in the same ascending order, as the plain nested loop; the tiling only lets the
// compiler compute many such sums side by side.
#ifndef OSTREL_SHAPEMODEL_PCA_PRODUCTS_H
#define OSTREL_SHAPEMODEL_PCA_PRODUCTS_H

// Of the iK training shapes in host order (pixel i of shape j at pfData[i + j*iMN]): the mean
// ppfMean[i][0] = (sum over j in order of the shapes' pixel i) / iK, and, with the centred values
// c[i][j] = pfData[i + j*iMN] - ppfMean[i][0], ppfT[a][b] = sum over i = 0..iMN-1 of
// c[i][a]*c[i][b] for 0 <= a <= b < iK (the lower triangle is left as it was). Returns 0,
// computing nothing, when its scratch memory cannot be obtained.
int iDualSumsTiled(const float *pfData, float **ppfMean, float **ppfT, int iMN, int iK);

// ppfU[i][k] = sum over j = 0..iK-1 of pfData[i + j*iMN]*ppfV[j][k] (the iK training shapes in
// host order), for every pixel i and 0 <= k < iK, and pfNormSq[k] += ppfU[i][k]^2 over the pixels
// in ascending order. Returns 0, computing nothing, when its scratch memory cannot be obtained.
int iBasisProductTiled(const float *pfData, const float *const *ppfV, float **ppfU,
                       float *pfNormSq, int iMN, int iK);

#endif
