// PCA reconstruction of a shape from the mode coefficients.
#include "shape/pca_reconstruction.h"
#include "shape/shape_warp.h"

#if defined(__GNUC__) && !defined(__clang__)
// (float8.h's eight-float helpers are inlined wherever used; GCC's note on passing such vectors
// between differently built code concerns none of them here)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#include "kernel/float8.h"
#include "parallel/parallel_for.h"
#include "seam/seam.h"
#include "state/branch.h"

#include <cmath>
#include <cstddef>

namespace {
constexpr float kfEigenValueFloor = 0.001f; // modes with lambda^2 at or below it are left out

constexpr int kiBlock = 64; // rows of a column whose sums are carried together

// One column of the reconstruction: pfModes is the column in mode 0, the other modes iPlane
// floats apart. Per point s = 0, s = s + mode_k * c_k for k = 0 .. K-1, then s + mean, the sums
// of a block of rows carried side by side.
OSTREL_WIDE_CLONES
void ReconstructColumn(float *__restrict pfLine, const float *__restrict pfModes, size_t iPlane,
                       const float *__restrict pfMean, const float *__restrict pfCoef, int K,
                       int M)
{
    for (int y0 = 0; y0 < M; y0 += kiBlock) {
        const int iRows = M - y0 < kiBlock ? M - y0 : kiBlock;
        float afSum[kiBlock];
        for (int j = 0; j < iRows; j++)
            afSum[j] = 0.0f;
        for (int k = 0; k < K; k++) {
            const float fCoef = pfCoef[k];
            const float *__restrict pfMode = pfModes + static_cast<size_t>(k) * iPlane + y0;
            for (int j = 0; j < iRows; j++)
                afSum[j] = afSum[j] + pfMode[j] * fCoef;
        }
        for (int j = 0; j < iRows; j++)
            pfLine[y0 + j] = afSum[j] + pfMean[y0 + j];
    }
}
} // namespace

void PcaShapeReconstruction(FloatGrid ppfShape, const float *pfEigenModes,
                            const float *pfMeanShape, const float *pfCoefPca,
                            const float *pfEigenValues, const int *piDims3,
                            float *pfProbability)
{
    const int M = piDims3[0], N = piDims3[1], K = piDims3[2];
    const size_t iPlane = static_cast<size_t>(M) * static_cast<size_t>(N);
    // per point the modes are summed in ascending k from 0, then the mean is added. Points are
    // independent: the columns are shared among the threads, each running every k over its own.
    parallel_for_chunks(N, parallel_line_grain(M), [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        for (int x = static_cast<int>(iBegin); x < static_cast<int>(iEnd); x++)
            ReconstructColumn(ppfShape[x], pfEigenModes + static_cast<size_t>(x) * M, iPlane,
                              pfMeanShape + static_cast<size_t>(x) * M, pfCoefPca, K, M);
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
