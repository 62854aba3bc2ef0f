// PCA reconstruction of a shape from the mode coefficients.
#include "shape/pca_reconstruction.h"
#include "shape/shape_warp.h"

#include "parallel/parallel_for.h"
#include "seam/seam.h"
#include "state/branch.h"

#include <cmath>
#include <cstddef>

namespace {
constexpr float kfEigenValueFloor = 0.001f; // modes with lambda^2 at or below it are left out
}

void PcaShapeReconstruction(FloatGrid ppfShape, const float *pfEigenModes,
                            const float *pfMeanShape, const float *pfCoefPca,
                            const float *pfEigenValues, const int *piDims3,
                            float *pfProbability)
{
    const int M = piDims3[0], N = piDims3[1], K = piDims3[2];
    const size_t iPlane = static_cast<size_t>(M) * static_cast<size_t>(N);
    // per point the modes are summed in ascending k from 0, then the mean is added; running the
    // modes in the outer loop keeps that order and reads every plane contiguously. Points are
    // independent: the columns are shared among the threads, each running every k over its own.
    parallel_for_chunks(N, parallel_line_grain(M), [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        const int x0 = static_cast<int>(iBegin), x1 = static_cast<int>(iEnd);
        for (int x = x0; x < x1; x++)
            for (int y = 0; y < M; y++)
                ppfShape[x][y] = 0.0f;
        for (int k = 0; k < K; k++) {
            const float fCoef = pfCoefPca[k];
            const float *pfMode = pfEigenModes + static_cast<size_t>(k) * iPlane;
            for (int x = x0; x < x1; x++) {
                float *pfLine = ppfShape[x];
                const float *pfModeLine = pfMode + static_cast<size_t>(x) * M;
                for (int y = 0; y < M; y++)
                    pfLine[y] += pfModeLine[y] * fCoef;
            }
        }
        for (int x = x0; x < x1; x++) {
            float *pfLine = ppfShape[x];
            const float *pfMeanLine = pfMeanShape + static_cast<size_t>(x) * M;
            for (int y = 0; y < M; y++)
                pfLine[y] = pfLine[y] + pfMeanLine[y];
        }
    });

    float fS = 0.0f;
    for (int k = 0; k < K; k++) {
        const float fLambda = pfEigenValues[k], fC = pfCoefPca[k];
        // (c^2 / lambda) * lambda is c^2 in exact arithmetic but not in float: the quotient
        // and the product are each rounded, and the printed probability keeps those roundings
        if (fLambda * fLambda > kfEigenValueFloor)
            fS += (fC * fC / fLambda) * fLambda;
    }
    *pfProbability = static_cast<float>(std::exp(-fS / 2.0));
}

void ReconstructShape(int N, int M, FloatGrid ppfShape, const float *pfEigenModes,
                      const float *pfEigenValues, const float *pfMeanShape, int K,
                      const float *pfCoefPca, int iQuiet, bool bLeadingBreak)
{
    if (!iModelHasModes(pfEigenModes, K)) {
        GridFromHost(ppfShape, pfMeanShape, M, N);
        return;
    }
    const int piDims3[3] = {M, N, K};
    float fProbability = 0.0f;
    PcaShapeReconstruction(ppfShape, pfEigenModes, pfMeanShape, pfCoefPca, pfEigenValues,
                           piDims3, &fProbability);
    if (iQuiet != 0)
        return;
    HostPrintf("%sPCA reconstruction for an image %ix%i and %i principal component(s)\n"
               "probability of the reconstructed data = %.4f\n",
               bLeadingBreak ? "\n" : "", M, N, K, fProbability);
    for (int k = 0; k < K; k++)
        HostPrintf("eigenmode[%i] = %.3f  ", k, pfCoefPca[k]);
    HostPrintf(" \n");
}
