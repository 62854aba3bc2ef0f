// Gateway of the shape-model plug-in varnik_mex: input 0 selects the PCA decomposition of training
// shapes, the reconstruction of a shape from mode coefficients, or the projection of a shape onto
// the model. Every argument is checked before any work; the outputs of a mode are created only
// after it succeeded.
#include "mex.h"

#include "host/args.h"
#include "seam/seam.h"
#include "shapemodel/pca.h"

#include <climits>
#include <cstring>
#include <ctime>

namespace {

const char kacPlugin[] = "varnik_mex";
const char kacUsageAny[] =
    "varnik_mex(int32(mode), ...) with mode 0 (decomposition), 1 (reconstruction) or 2 (projection)";
const char kacUsageDecomposition[] =
    "[basis, eigenvalues, p, mean] = varnik_mex(int32(0), shapes, int32(N), int32(M), int32(K), "
    "single(goodness), int32(p), int32(quiet))";
const char kacUsageReconstruction[] =
    "[shape, probability] = varnik_mex(int32(1), basis, eigenvalues, mean, coefficients, "
    "int32(p), int32(N), int32(M), int32(quiet))";
const char kacUsageProjection[] =
    "[shape, coefficients, probability] = varnik_mex(int32(2), basis, eigenvalues, mean, shape, "
    "int32(p), int32(N), int32(M), int32(quiet))";

enum { IN_MODE = 0 };
enum { IN_D_SHAPES = 1, IN_D_N, IN_D_M, IN_D_K, IN_D_GOODNESS, IN_D_NBPC, IN_D_QUIET, IN_D_COUNT };
enum { IN_R_BASIS = 1, IN_R_EIGENVALUES, IN_R_MEAN, IN_R_DATA, IN_R_P, IN_R_N, IN_R_M, IN_R_QUIET,
       IN_R_COUNT };
enum { OUT_D_BASIS, OUT_D_EIGENVALUES, OUT_D_NBPC, OUT_D_MEAN, OUT_D_COUNT };
enum { OUT_R_SHAPE, OUT_R_PROBABILITY, OUT_R_COUNT };
enum { OUT_P_SHAPE, OUT_P_COEF, OUT_P_PROBABILITY, OUT_P_COUNT };

// ---- argument checks (each raises the host's error and does not return on failure) ----

void CheckInt32Scalar(const mxArray *pa, const char *pcName)
{
    HostCheckInt32(kacPlugin, pa, pcName);
    HostCheckSize2D(kacPlugin, pa, pcName, 1, 1);
}

int iInt32Value(const mxArray *pa)
{
    return *static_cast<const int *>(mxGetData(pa));
}

void CheckPositive(const mxArray *pa, const char *pcName)
{
    if (iInt32Value(pa) < 1)
        HostArgError(kacPlugin, ERR_VALUE, "%s must be positive, got %d", pcName, iInt32Value(pa));
}

// M*N as an int (the tables are indexed by int), refused when it does not fit.
int iPixelCount(const mxArray *paM, const mxArray *paN)
{
    long long iMN = static_cast<long long>(iInt32Value(paM)) * iInt32Value(paN);
    if (iMN > INT_MAX)
        HostArgError(kacPlugin, ERR_SIZE, "M*N = %lld pixels exceeds %d", iMN, INT_MAX);
    return static_cast<int>(iMN);
}

// An array of exactly iMN * iCount elements (bExact) or at least that many.
void CheckElements(const mxArray *pa, const char *pcName, int iMN, int iCount, bool bExact)
{
    size_t iNumel = HostNumel(pa);
    size_t iWhole = iNumel / static_cast<size_t>(iMN); // no product that could overflow
    bool bOk = bExact ? (iNumel % iMN == 0 && iWhole == static_cast<size_t>(iCount))
                      : iWhole >= static_cast<size_t>(iCount);
    if (!bOk)
        HostArgError(kacPlugin, ERR_SIZE, "%s must hold %s%d x %d elements, got %zu", pcName,
                     bExact ? "" : "at least ", iMN, iCount, iNumel);
}

int iCheckMode(int nrhs, const mxArray *prhs[])
{
    if (nrhs < 1)
        HostArgError(kacPlugin, ERR_NARGIN, "varnik_mex takes at least 1 input, got 0. Usage: %s",
                     kacUsageAny);
    CheckInt32Scalar(prhs[IN_MODE], "mode (input 0)");
    int iMode = iInt32Value(prhs[IN_MODE]);
    if (iMode != MODE_PCA_DECOMPOSITION && iMode != MODE_PCA_RECONSTRUCTION &&
        iMode != MODE_PCA_PROJECTION)
        HostArgError(kacPlugin, ERR_VALUE,
                     "mode (input 0) must be 0 (MODE_PCA_DECOMPOSITION), 1 "
                     "(MODE_PCA_RECONSTRUCTION) or 2 (MODE_PCA_PROJECTION), got %d",
                     iMode);
    return iMode;
}

void CheckDecompositionArgs(int nlhs, int nrhs, const mxArray *prhs[])
{
    HostCheckCounts(kacPlugin, nrhs, IN_D_COUNT, nlhs, OUT_D_COUNT, kacUsageDecomposition);
    HostCheckSingle(kacPlugin, prhs[IN_D_SHAPES], "training shapes (input 1)");
    HostCheckInt32(kacPlugin, prhs[IN_D_N], "N (input 2)");
    HostCheckInt32(kacPlugin, prhs[IN_D_M], "M (input 3)");
    HostCheckInt32(kacPlugin, prhs[IN_D_K], "K (input 4)");
    HostCheckSingle(kacPlugin, prhs[IN_D_GOODNESS], "fFittingGoodness (input 5)");
    HostCheckInt32(kacPlugin, prhs[IN_D_NBPC], "iNbPrincipalComponents (input 6)");
    HostCheckInt32(kacPlugin, prhs[IN_D_QUIET], "iQuiet (input 7)");
    CheckInt32Scalar(prhs[IN_D_N], "N (input 2)");
    CheckInt32Scalar(prhs[IN_D_M], "M (input 3)");
    CheckInt32Scalar(prhs[IN_D_K], "K (input 4)");
    HostCheckSize2D(kacPlugin, prhs[IN_D_GOODNESS], "fFittingGoodness (input 5)", 1, 1);
    CheckInt32Scalar(prhs[IN_D_NBPC], "iNbPrincipalComponents (input 6)");
    CheckInt32Scalar(prhs[IN_D_QUIET], "iQuiet (input 7)");
    CheckPositive(prhs[IN_D_N], "N (input 2)");
    CheckPositive(prhs[IN_D_M], "M (input 3)");
    CheckPositive(prhs[IN_D_K], "K (input 4)");
    HostCheckFinite(kacPlugin, prhs[IN_D_GOODNESS], "fFittingGoodness (input 5)", 1);
    int iK = iInt32Value(prhs[IN_D_K]);
    if (iInt32Value(prhs[IN_D_NBPC]) > iK)
        HostArgError(kacPlugin, ERR_VALUE,
                     "iNbPrincipalComponents (input 6) must not exceed K = %d, got %d", iK,
                     iInt32Value(prhs[IN_D_NBPC]));
    int iMN = iPixelCount(prhs[IN_D_M], prhs[IN_D_N]);
    CheckElements(prhs[IN_D_SHAPES], "training shapes (input 1)", iMN, iK, true);
}

// Reconstruction and projection share their inputs but for input 4.
void CheckModelArgs(int iMode, int nlhs, int nrhs, const mxArray *prhs[])
{
    bool bProjection = iMode == MODE_PCA_PROJECTION;
    const char *pcData = bProjection ? "shape to project (input 4)" : "coefficients (input 4)";
    HostCheckCounts(kacPlugin, nrhs, IN_R_COUNT, nlhs, bProjection ? int(OUT_P_COUNT) : int(OUT_R_COUNT),
                    bProjection ? kacUsageProjection : kacUsageReconstruction);
    HostCheckSingle(kacPlugin, prhs[IN_R_BASIS], "basis (input 1)");
    HostCheckSingle(kacPlugin, prhs[IN_R_EIGENVALUES], "eigenvalues (input 2)");
    HostCheckSingle(kacPlugin, prhs[IN_R_MEAN], "mean (input 3)");
    HostCheckSingle(kacPlugin, prhs[IN_R_DATA], pcData);
    HostCheckInt32(kacPlugin, prhs[IN_R_P], "p (input 5)");
    HostCheckInt32(kacPlugin, prhs[IN_R_N], "N (input 6)");
    HostCheckInt32(kacPlugin, prhs[IN_R_M], "M (input 7)");
    HostCheckInt32(kacPlugin, prhs[IN_R_QUIET], "iQuiet (input 8)");
    CheckInt32Scalar(prhs[IN_R_P], "p (input 5)");
    CheckInt32Scalar(prhs[IN_R_N], "N (input 6)");
    CheckInt32Scalar(prhs[IN_R_M], "M (input 7)");
    CheckInt32Scalar(prhs[IN_R_QUIET], "iQuiet (input 8)");
    CheckPositive(prhs[IN_R_P], "p (input 5)");
    CheckPositive(prhs[IN_R_N], "N (input 6)");
    CheckPositive(prhs[IN_R_M], "M (input 7)");
    int iP = iInt32Value(prhs[IN_R_P]);
    int iMN = iPixelCount(prhs[IN_R_M], prhs[IN_R_N]);
    CheckElements(prhs[IN_R_BASIS], "basis (input 1)", iMN, iP, false);
    HostCheckMinNumel(kacPlugin, prhs[IN_R_EIGENVALUES], "eigenvalues (input 2)",
                      static_cast<size_t>(iP));
    CheckElements(prhs[IN_R_MEAN], "mean (input 3)", iMN, 1, true);
    if (bProjection)
        CheckElements(prhs[IN_R_DATA], pcData, iMN, 1, true);
    else
        HostCheckMinNumel(kacPlugin, prhs[IN_R_DATA], pcData, static_cast<size_t>(iP));
}

// ---- outputs ----

mxArray *paNewSingle(int iRows, int iCols, int iPages)
{
    mwSize aDims[3] = {static_cast<mwSize>(iRows), static_cast<mwSize>(iCols),
                       static_cast<mwSize>(iPages)};
    return mxCreateNumericArray(iPages == 1 ? 2 : 3, aDims, mxSINGLE_CLASS, mxREAL);
}

float *pfData(mxArray *pa)
{
    return static_cast<float *>(mxGetData(pa));
}

// Hands the first max(nlhs, 1) of the iCount created outputs to the host (its table has room for
// that many only) and destroys the others.
void HandOver(int nlhs, mxArray *plhs[], mxArray *apaOut[], int iCount)
{
    int iRoom = nlhs > 1 ? nlhs : 1;
    for (int k = 0; k < iCount; k++) {
        if (k < iRoom)
            plhs[k] = apaOut[k];
        else
            mxDestroyArray(apaOut[k]);
    }
}

// Seconds as the plug-ins print them.
double fElapsed(clock_t iStart)
{
    return difftime(clock(), iStart) / kdClockDivisor;
}

void RunDecomposition(int nlhs, mxArray *plhs[], const mxArray *prhs[], clock_t iStart)
{
    int iN = iInt32Value(prhs[IN_D_N]);
    int iM = iInt32Value(prhs[IN_D_M]);
    int iK = iInt32Value(prhs[IN_D_K]);
    int iNbPc = iInt32Value(prhs[IN_D_NBPC]);
    int iQuiet = iInt32Value(prhs[IN_D_QUIET]);
    float fGoodness = *static_cast<const float *>(mxGetData(prhs[IN_D_GOODNESS]));
    int piDims3[3] = {iM, iN, iK};
    int iMN = iM * iN;
    if (!iQuiet)
        HostPrintf("\nStart PCA program\nMODE_PCA_DECOMPOSITION\n");

    PcaWorkData sData = {};
    if (!iPcaDecomposition(static_cast<const float *>(mxGetData(prhs[IN_D_SHAPES])), piDims3,
                           fGoodness, &iNbPc, &sData, iQuiet)) {
        HostPrintf("Error in PCA: MODE_PCA_DECOMPOSITION\n");
        PcaWorkDataFree(&sData, piDims3);
        return;
    }

    mxArray *apaOut[OUT_D_COUNT];
    apaOut[OUT_D_BASIS] = paNewSingle(iM, iN, iNbPc);
    float *pfBasis = pfData(apaOut[OUT_D_BASIS]);
    for (int k = 0; k < iNbPc; k++)
        for (int i = 0; i < iMN; i++)
            pfBasis[i + static_cast<size_t>(k) * iMN] = sData.ppfEVecTemp[i][k];
    apaOut[OUT_D_EIGENVALUES] = paNewSingle(iNbPc, 1, 1);
    for (int k = 0; k < iNbPc; k++)
        pfData(apaOut[OUT_D_EIGENVALUES])[k] = sData.ppfEValTem[k][0];
    mwSize aOne[2] = {1, 1};
    apaOut[OUT_D_NBPC] = mxCreateNumericArray(2, aOne, mxINT32_CLASS, mxREAL);
    std::memcpy(mxGetData(apaOut[OUT_D_NBPC]), &iNbPc, sizeof iNbPc);
    apaOut[OUT_D_MEAN] = paNewSingle(iM, iN, 1);
    for (int i = 0; i < iMN; i++)
        pfData(apaOut[OUT_D_MEAN])[i] = sData.ppfMeanValueTemp[i][0];
    PcaWorkDataFree(&sData, piDims3);
    HandOver(nlhs, plhs, apaOut, OUT_D_COUNT);

    if (!iQuiet)
        HostPrintf("Computing Time for PCA program: %.5f sec \n   for an image %ix%i and %i "
                   "training data\n",
                   fElapsed(iStart), iM, iN, iK);
}

// The inputs shared by the reconstruction and the projection.
struct ModelCall {
    int iP, iN, iM, iQuiet;
    int piDims3[3];
    const float *pfBasis, *pfEigenValues, *pfMean, *pfData;
};

ModelCall sReadModelCall(const mxArray *prhs[])
{
    ModelCall c;
    c.iP = iInt32Value(prhs[IN_R_P]);
    c.iN = iInt32Value(prhs[IN_R_N]);
    c.iM = iInt32Value(prhs[IN_R_M]);
    c.iQuiet = iInt32Value(prhs[IN_R_QUIET]);
    c.piDims3[0] = c.iM;
    c.piDims3[1] = c.iN;
    c.piDims3[2] = c.iP;
    c.pfBasis = static_cast<const float *>(mxGetData(prhs[IN_R_BASIS]));
    c.pfEigenValues = static_cast<const float *>(mxGetData(prhs[IN_R_EIGENVALUES]));
    c.pfMean = static_cast<const float *>(mxGetData(prhs[IN_R_MEAN]));
    c.pfData = static_cast<const float *>(mxGetData(prhs[IN_R_DATA]));
    return c;
}

// The rebuilt shape of the work data as an M x N single array.
mxArray *paRebuiltShape(const ModelCall &c, const PcaWorkData &sData)
{
    mxArray *pa = paNewSingle(c.iM, c.iN, 1);
    for (int i = 0; i < c.iM * c.iN; i++)
        pfData(pa)[i] = sData.ppfuTemp[i][0];
    return pa;
}

// A single 1 x 1 array holding f.
mxArray *paSingleScalar(float f)
{
    mxArray *pa = paNewSingle(1, 1, 1);
    pfData(pa)[0] = f;
    return pa;
}

void RunReconstruction(int nlhs, mxArray *plhs[], const mxArray *prhs[], clock_t iStart)
{
    const ModelCall c = sReadModelCall(prhs);
    if (!c.iQuiet)
        HostPrintf("\nStart PCA program\nMODE_PCA_RECONSTRUCTION\n");

    PcaWorkData sData = {};
    if (!iPcaReconstruction(c.pfBasis, c.pfMean, c.pfData, c.piDims3, &sData, c.iQuiet)) {
        HostPrintf("Error in PCA: MODE_PCA_RECONSTRUCTION\n");
    } else {
        mxArray *apaOut[OUT_R_COUNT];
        apaOut[OUT_R_SHAPE] = paRebuiltShape(c, sData);
        const float fProbability = fPcaProbability(c.pfData, c.pfEigenValues, c.iP);
        apaOut[OUT_R_PROBABILITY] = paSingleScalar(fProbability);
        HandOver(nlhs, plhs, apaOut, OUT_R_COUNT);
        if (!c.iQuiet)
            HostPrintf("Probability of the reconstructed data: %.4f\n", fProbability);
    }

    PcaWorkDataFree(&sData, c.piDims3);
    if (!c.iQuiet)
        HostPrintf("Computing Time for PCA program: %.5f sec \n   for an image %ix%i and %i "
                   "principal components\n",
                   fElapsed(iStart), c.iM, c.iN, c.iP);
}

void RunProjection(int nlhs, mxArray *plhs[], const mxArray *prhs[], clock_t iStart)
{
    const ModelCall c = sReadModelCall(prhs);
    if (!c.iQuiet)
        HostPrintf("\nStart PCA program\nMODE_PCA_PROJECTION\n\n");

    PcaWorkData sData = {};
    if (!iPcaProjection(c.pfBasis, c.pfEigenValues, c.pfMean, c.pfData, c.piDims3, &sData,
                        c.iQuiet)) {
        HostPrintf("Error in PCA: MODE_PCA_PROJECTION\n");
    } else {
        mxArray *apaOut[OUT_P_COUNT];
        apaOut[OUT_P_SHAPE] = paRebuiltShape(c, sData);
        apaOut[OUT_P_COEF] = paNewSingle(c.iP, 1, 1);
        float *pfCoef = pfData(apaOut[OUT_P_COEF]);
        for (int k = 0; k < c.iP; k++)
            pfCoef[k] = sData.ppfVcoefTemp[k][0];
        const float fProbability = fPcaProbability(pfCoef, c.pfEigenValues, c.iP);
        apaOut[OUT_P_PROBABILITY] = paSingleScalar(fProbability);
        HandOver(nlhs, plhs, apaOut, OUT_P_COUNT);
        if (!c.iQuiet)
            HostPrintf("Probability of the projected data: %.4f\n", fProbability);
    }

    PcaWorkDataFree(&sData, c.piDims3);
    if (!c.iQuiet)
        HostPrintf("Computing Time for PCA program: %.2f sec \n   for an image %ix%i and %i "
                   "principal components\n\n",
                   fElapsed(iStart), c.iM, c.iN, c.iP);
}

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    clock_t iStart = clock();
    int iMode = iCheckMode(nrhs, prhs);
    if (iMode == MODE_PCA_DECOMPOSITION)
        CheckDecompositionArgs(nlhs, nrhs, prhs);
    else
        CheckModelArgs(iMode, nlhs, nrhs, prhs);

    int iQuiet = iInt32Value(prhs[iMode == MODE_PCA_DECOMPOSITION ? int(IN_D_QUIET) : int(IN_R_QUIET)]);
    if (iMode == MODE_PCA_DECOMPOSITION)
        RunDecomposition(nlhs, plhs, prhs, iStart);
    else if (iMode == MODE_PCA_RECONSTRUCTION)
        RunReconstruction(nlhs, plhs, prhs, iStart);
    else
        RunProjection(nlhs, plhs, prhs, iStart);
    if (!iQuiet)
        HostPrintf("End PCA program\n\n");
}
