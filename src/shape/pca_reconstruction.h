// The PCA reconstruction of the shape prior from the model and the mode coefficients. Host arrays
// are flat in host order, element (x, y) at y + x*M; the modes hold mode k at offset k*M*N.
#ifndef OSTREL_SHAPE_PCA_RECONSTRUCTION_H
#define OSTREL_SHAPE_PCA_RECONSTRUCTION_H

#include "kernel/grid.h"

// ppfShape = sum over k (ascending, from 0, in float) of mode k * coefficient k, plus the mean.
// *pfProbability = exp(-S / 2) with S the sum of c_k*c_k over the modes with lambda_k^2 > 0.001.
void PcaShapeReconstruction(FloatGrid ppfShape, const float *pfEigenModes,
                            const float *pfMeanShape, const float *pfCoefPca,
                            const float *pfEigenValues, const int *piDims3,
                            float *pfProbability);

// The mean shape, or with modes the PCA reconstruction with its printed lines (iQuiet 0; the
// first line begins with "\n" when bLeadingBreak), into ppfShape.
void ReconstructShape(int N, int M, FloatGrid ppfShape, const float *pfEigenModes,
                      const float *pfEigenValues, const float *pfMeanShape, int K,
                      const float *pfCoefPca, int iQuiet, bool bLeadingBreak);

#endif
