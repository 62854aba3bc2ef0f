// Reconstruction of a shape from mode coefficients, projection of a shape onto the modes, and the
// probability of a coefficient vector.
#include "shapemodel/pca_projection.h"

#include "seam/seam.h"

#include <cmath>
#include <cstddef>

namespace {

// Obtains one table, or prints pcFailure and returns 0.
int iObtain(float ***pppf, int iRows, int iCols, const char *pcFailure)
{
    if (iArrayMemoryAllocation(pppf, iRows, iCols))
        return 1;
    HostPrintf("%s", pcFailure);
    return 0;
}

// Obtains ppfEVecTemp, ppfMeanValueTemp and ppfuTemp, and copies the basis and the mean in.
int iLoadModel(const float *pfBasis, const float *pfMean, int iMN, int iP,
               PcaWorkData *psDataTemp)
{
    if (!iObtain(&psDataTemp->ppfEVecTemp, iMN, iP,
                 "Memory allocation failure for psDataTemp->ppfEVecTemp\n"))
        return 0;
    for (int k = 0; k < iP; k++)
        for (int i = 0; i < iMN; i++)
            psDataTemp->ppfEVecTemp[i][k] = pfBasis[i + static_cast<size_t>(k) * iMN];
    if (!iObtain(&psDataTemp->ppfMeanValueTemp, iMN, 1,
                 "Memory allocation failure for psDataTemp->ppfMeanValueTemp\n"))
        return 0;
    for (int i = 0; i < iMN; i++)
        psDataTemp->ppfMeanValueTemp[i][0] = pfMean[i];
    return iObtain(&psDataTemp->ppfuTemp, iMN, 1,
                   "Memory allocation failure for psDataTemp->ppfuTemp\n");
}

// ppfuTemp[i] = sum over k of ppfEVecTemp[i][k]*pfCoef[k], plus the mean.
void Rebuild(PcaWorkData *psDataTemp, const float *pfCoef, int iMN, int iP)
{
    for (int i = 0; i < iMN; i++) {
        const float *pfModes = psDataTemp->ppfEVecTemp[i];
        float fSum = 0.0f;
        for (int k = 0; k < iP; k++)
            fSum += pfModes[k] * pfCoef[k];
        psDataTemp->ppfuTemp[i][0] = fSum + psDataTemp->ppfMeanValueTemp[i][0];
    }
}

} // namespace

int iPcaReconstruction(const float *pfBasis, const float *pfMean, const float *pfCoef,
                       const int *piDims3, PcaWorkData *psDataTemp, int iQuiet)
{
    int iMN = piDims3[0] * piDims3[1];
    int iP = piDims3[2];
    if (!iQuiet)
        HostPrintf("Construction of a new data using the basis of the principal components\n");
    if (!iLoadModel(pfBasis, pfMean, iMN, iP, psDataTemp))
        return 0;
    Rebuild(psDataTemp, pfCoef, iMN, iP);
    return 1;
}

int iPcaProjection(const float *pfBasis, const float *pfEigenValues, const float *pfMean,
                   const float *pfShape, const int *piDims3, PcaWorkData *psDataTemp, int iQuiet)
{
    (void)pfEigenValues;
    int iMN = piDims3[0] * piDims3[1];
    int iP = piDims3[2];
    if (!iQuiet)
        HostPrintf("Projection of a data\n");
    if (!iLoadModel(pfBasis, pfMean, iMN, iP, psDataTemp) ||
        !iObtain(&psDataTemp->ppfVcoefTemp, iP, 1,
                 "Memory allocation failure for psDataTemp->ppfVcoefTemp\n"))
        return 0;

    // centre, then one coefficient per mode summed over the pixels in ascending order
    float **ppfU = psDataTemp->ppfuTemp;
    for (int i = 0; i < iMN; i++)
        ppfU[i][0] = pfShape[i] - psDataTemp->ppfMeanValueTemp[i][0];
    for (int k = 0; k < iP; k++) {
        float fSum = 0.0f;
        for (int i = 0; i < iMN; i++)
            fSum += psDataTemp->ppfEVecTemp[i][k] * ppfU[i][0];
        psDataTemp->ppfVcoefTemp[k][0] = fSum;
    }

    // rebuild over the centred values
    for (int i = 0; i < iMN; i++) {
        float fSum = 0.0f;
        for (int k = 0; k < iP; k++)
            fSum += psDataTemp->ppfEVecTemp[i][k] * psDataTemp->ppfVcoefTemp[k][0];
        ppfU[i][0] = fSum + psDataTemp->ppfMeanValueTemp[i][0];
    }
    return 1;
}

float fPcaProbability(const float *pfCoef, const float *pfEigenValues, int iNbModes)
{
    float fSum = 0.0f;
    // the threshold as a float: an eigenvalue stored as single(0.001) counts as 0.001
    for (int k = 0; k < iNbModes; k++)
        if (pfEigenValues[k] > 0.001f)
            fSum += pfCoef[k] * pfCoef[k] / pfEigenValues[k];
    return static_cast<float>(std::exp(-fSum / 2.0));
}
