// Gateway of the shape-model plug-in varnik_mex: input 1 selects the PCA decomposition of training
// shapes, the reconstruction of a shape from mode coefficients, or the projection of a shape onto
// the model. Every argument is checked before any work; the outputs asked for are created only
// after the mode succeeded. A mode that runs out of memory, or a decomposition that cannot be
// computed, prints its lines and then raises varnik_mex:memory or varnik_mex:failed with nothing
// left behind.
#include "mex.h"

#include "host/args.h"
#include "seam/seam.h"
#include "shapemodel/pca.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Control runs straight down from mexFunction: the mode is read, the check functions for that mode
// raise a host error on bad input, and one sRun function does the work. The checks come first
// because the sRun functions read scalars and sizes without testing them again. Once work tables
// are held, failures travel as an Outcome returned by value instead of being raised, since a host
// error does not return and would skip PcaWorkDataFree. mexFunction alone turns a failed Outcome
// into an error, after the tables are released.
const char kacPlugin[] = "varnik_mex";
const char kacUsageAny[] =
    "varnik_mex(int32(mode), ...) with mode 0 (build), 1 (rebuild) or 2 (project)";
const char kacUsageDecomposition[] =
    "[basis, eigenvalues, p, meanShape] = varnik_mex(int32(0), shapes, int32(N), int32(M), "
    "int32(K), single(goodness), int32(nbModes), int32(quiet))";
const char kacUsageReconstruction[] =
    "[shape, probability] = varnik_mex(int32(1), basis, eigenvalues, meanShape, coefficients, "
    "int32(p), int32(N), int32(M), int32(quiet))";
const char kacUsageProjection[] =
    "[shape, coefficients, probability] = varnik_mex(int32(2), basis, eigenvalues, meanShape, "
    "shapeIn, int32(p), int32(N), int32(M), int32(quiet))";

// These enums index prhs from 0, while the error messages count from 1, so IN_D_SHAPES = 1 is
// reported as input 2. Each COUNT includes the mode argument: 8 inputs for the decomposition, 9
// for the two model modes.
enum { IN_MODE = 0 };
enum { IN_D_SHAPES = 1, IN_D_N, IN_D_M, IN_D_K, IN_D_GOODNESS, IN_D_NBPC, IN_D_QUIET, IN_D_COUNT };
enum { IN_R_BASIS = 1, IN_R_EIGENVALUES, IN_R_MEAN, IN_R_DATA, IN_R_P, IN_R_N, IN_R_M, IN_R_QUIET,
       IN_R_COUNT };
// OUT_D_COUNT is 4, the largest of the three output counts (the others are 2 and 3), which is why
// Outputs can size its array by it for every mode.
enum { OUT_D_BASIS, OUT_D_EIGENVALUES, OUT_D_NBPC, OUT_D_MEAN, OUT_D_COUNT };
enum { OUT_R_SHAPE, OUT_R_PROBABILITY, OUT_R_COUNT };
enum { OUT_P_SHAPE, OUT_P_COEF, OUT_P_PROBABILITY, OUT_P_COUNT };

// ---- argument checks (each raises the host's error and does not return on failure) ----

void CheckInt32Scalar(const mxArray *pa, const char *pcName)
{
    // The type is tested before the size. After both pass, iInt32Value may read the single element
    // as an int.
    HostCheckInt32(kacPlugin, pa, pcName);
    HostCheckSize2D(kacPlugin, pa, pcName, 1, 1);
}

// Reads the first element with no test of type or size, so CheckInt32Scalar must have accepted the
// argument beforehand.
int iInt32Value(const mxArray *pa)
{
    return *static_cast<const int *>(mxGetData(pa));
}

// Refuses 0 as well as negative values. Later steps depend on this: CheckElements divides by M*N,
// and the tables need at least one row and one mode.
void CheckPositive(const mxArray *pa, const char *pcName)
{
    if (iInt32Value(pa) < 1)
        HostArgError(kacPlugin, ERR_VALUE, "%s must be positive, got %d", pcName, iInt32Value(pa));
}

// M*N as an int (the tables are indexed by int), refused when it does not fit.
int iPixelCount(const mxArray *paM, const mxArray *paN)
{
    // Both factors are ints, so the product is formed in 64 bits, where it cannot overflow. For
    // example 50000 x 50000 gives 2500000000, which is above INT_MAX = 2147483647 and is refused.
    // The sRun functions can therefore multiply M and N again as plain ints.
    long long iMN = static_cast<long long>(iInt32Value(paM)) * iInt32Value(paN);
    if (iMN > INT_MAX)
        HostArgError(kacPlugin, ERR_SIZE, "M*N = %lld pixels exceeds %d", iMN, INT_MAX);
    return static_cast<int>(iMN);
}

// An array of exactly iMN * iCount elements (bExact) or at least that many.
void CheckElements(const mxArray *pa, const char *pcName, int iMN, int iCount, bool bExact)
{
    // iMN must be at least 1, which iPixelCount gives once M and N are known to be positive. With
    // iMN = 100 and iCount = 5, an array of 550 elements has quotient 5 but remainder 50, so it
    // fails the exact test and passes the "at least" test. An array of 499 has quotient 4 and
    // fails both.
    size_t iNumel = HostNumel(pa);
    size_t iWhole = iNumel / static_cast<size_t>(iMN); // no product that could overflow
    bool bOk = bExact ? (iNumel % iMN == 0 && iWhole == static_cast<size_t>(iCount))
                      : iWhole >= static_cast<size_t>(iCount);
    if (!bOk)
        HostArgError(kacPlugin, ERR_SIZE, "%s must hold %s%d x %d elements, got %zu", pcName,
                     bExact ? "" : "at least ", iMN, iCount, iNumel);
}

// Tests the number of inputs before touching prhs[0], and returns only one of the three known
// modes. That lets mexFunction and CheckModelArgs treat whatever is not a decomposition, or not a
// projection, as the remaining case.
int iCheckMode(int nrhs, const mxArray *prhs[])
{
    if (nrhs < 1)
        HostArgError(kacPlugin, ERR_NARGIN, "varnik_mex takes at least 1 input, got 0. Usage: %s",
                     kacUsageAny);
    CheckInt32Scalar(prhs[IN_MODE], "input 1 (mode)");
    int iMode = iInt32Value(prhs[IN_MODE]);
    if (iMode != MODE_PCA_DECOMPOSITION && iMode != MODE_PCA_RECONSTRUCTION &&
        iMode != MODE_PCA_PROJECTION)
        HostArgError(kacPlugin, ERR_VALUE,
                     "input 1 (mode) must be 0 (MODE_PCA_DECOMPOSITION), 1 "
                     "(MODE_PCA_RECONSTRUCTION) or 2 (MODE_PCA_PROJECTION), got %d",
                     iMode);
    return iMode;
}

void CheckDecompositionArgs(int nlhs, int nrhs, const mxArray *prhs[])
{
    // The tests go in stages over all the inputs: counts, types, sizes, values, and finally the
    // relations between arguments. The count must come first because the following lines index
    // prhs up to IN_D_QUIET. When several arguments are wrong, the error names the one caught by
    // the earliest stage.
    HostCheckCounts(kacPlugin, nrhs, IN_D_COUNT, nlhs, OUT_D_COUNT, kacUsageDecomposition);
    HostCheckSingle(kacPlugin, prhs[IN_D_SHAPES], "input 2 (shapes)");
    HostCheckInt32(kacPlugin, prhs[IN_D_N], "input 3 (N)");
    HostCheckInt32(kacPlugin, prhs[IN_D_M], "input 4 (M)");
    HostCheckInt32(kacPlugin, prhs[IN_D_K], "input 5 (K)");
    HostCheckSingle(kacPlugin, prhs[IN_D_GOODNESS], "input 6 (goodness)");
    HostCheckInt32(kacPlugin, prhs[IN_D_NBPC], "input 7 (nbModes)");
    HostCheckInt32(kacPlugin, prhs[IN_D_QUIET], "input 8 (quiet)");
    // CheckInt32Scalar tests the type again, but what it adds here is the 1 x 1 size. The separate
    // type pass above makes a wrong type in a later input win over a wrong size in an earlier one.
    CheckInt32Scalar(prhs[IN_D_N], "input 3 (N)");
    CheckInt32Scalar(prhs[IN_D_M], "input 4 (M)");
    CheckInt32Scalar(prhs[IN_D_K], "input 5 (K)");
    HostCheckSize2D(kacPlugin, prhs[IN_D_GOODNESS], "input 6 (goodness)", 1, 1);
    CheckInt32Scalar(prhs[IN_D_NBPC], "input 7 (nbModes)");
    CheckInt32Scalar(prhs[IN_D_QUIET], "input 8 (quiet)");
    CheckPositive(prhs[IN_D_N], "input 3 (N)");
    CheckPositive(prhs[IN_D_M], "input 4 (M)");
    CheckPositive(prhs[IN_D_K], "input 5 (K)");
    HostCheckFinite(kacPlugin, prhs[IN_D_GOODNESS], "input 6 (goodness)", 1);
    int iK = iInt32Value(prhs[IN_D_K]);
    // Only the upper bound is enforced. A value below 1 is legal and asks iPcaDecomposition to
    // choose the number of modes from the goodness.
    if (iInt32Value(prhs[IN_D_NBPC]) > iK)
        HostArgError(kacPlugin, ERR_VALUE,
                     "input 7 (nbModes) must not exceed K = %d, got %d", iK,
                     iInt32Value(prhs[IN_D_NBPC]));
    int iMN = iPixelCount(prhs[IN_D_M], prhs[IN_D_N]);
    CheckElements(prhs[IN_D_SHAPES], "input 2 (shapes)", iMN, iK, true);
    // a NaN or an infinity would make every mode NaN, or the decomposition fail
    HostCheckFinite(kacPlugin, prhs[IN_D_SHAPES], "input 2 (shapes)", HostNumel(prhs[IN_D_SHAPES]));
}

// Reconstruction and projection share their inputs but for input 4.
void CheckModelArgs(int iMode, int nlhs, int nrhs, const mxArray *prhs[])
{
    bool bProjection = iMode == MODE_PCA_PROJECTION;
    const char *pcData = bProjection ? "input 5 (shapeIn)" : "input 5 (coefficients)";
    // The two counts belong to different unnamed enums, so both are cast to int to give the
    // conditional a single plain type.
    HostCheckCounts(kacPlugin, nrhs, IN_R_COUNT, nlhs, bProjection ? int(OUT_P_COUNT) : int(OUT_R_COUNT),
                    bProjection ? kacUsageProjection : kacUsageReconstruction);
    HostCheckSingle(kacPlugin, prhs[IN_R_BASIS], "input 2 (basis)");
    HostCheckSingle(kacPlugin, prhs[IN_R_EIGENVALUES], "input 3 (eigenvalues)");
    HostCheckSingle(kacPlugin, prhs[IN_R_MEAN], "input 4 (meanShape)");
    HostCheckSingle(kacPlugin, prhs[IN_R_DATA], pcData);
    HostCheckInt32(kacPlugin, prhs[IN_R_P], "input 6 (p)");
    HostCheckInt32(kacPlugin, prhs[IN_R_N], "input 7 (N)");
    HostCheckInt32(kacPlugin, prhs[IN_R_M], "input 8 (M)");
    HostCheckInt32(kacPlugin, prhs[IN_R_QUIET], "input 9 (quiet)");
    CheckInt32Scalar(prhs[IN_R_P], "input 6 (p)");
    CheckInt32Scalar(prhs[IN_R_N], "input 7 (N)");
    CheckInt32Scalar(prhs[IN_R_M], "input 8 (M)");
    CheckInt32Scalar(prhs[IN_R_QUIET], "input 9 (quiet)");
    CheckPositive(prhs[IN_R_P], "input 6 (p)");
    CheckPositive(prhs[IN_R_N], "input 7 (N)");
    CheckPositive(prhs[IN_R_M], "input 8 (M)");
    int iP = iInt32Value(prhs[IN_R_P]);
    int iMN = iPixelCount(prhs[IN_R_M], prhs[IN_R_N]);
    // The basis may hold more than p modes, because modes are stored one after the other and only
    // the first p are read. With 100 pixels, a 10-mode basis of 1000 elements is accepted for p =
    // 4, which needs 400. The eigenvalues and coefficients follow the same rule, while a mean or
    // an input shape must have exactly M*N elements.
    CheckElements(prhs[IN_R_BASIS], "input 2 (basis)", iMN, iP, false);
    HostCheckMinNumel(kacPlugin, prhs[IN_R_EIGENVALUES], "input 3 (eigenvalues)",
                      static_cast<size_t>(iP));
    CheckElements(prhs[IN_R_MEAN], "input 4 (meanShape)", iMN, 1, true);
    if (bProjection)
        CheckElements(prhs[IN_R_DATA], pcData, iMN, 1, true);
    else
        HostCheckMinNumel(kacPlugin, prhs[IN_R_DATA], pcData, static_cast<size_t>(iP));
}

// ---- outputs ----

// How a mode ended; for a failure, the message of the error raised after the closing line.
struct Outcome {
    // Written on success too, so that the record is fully set, but read only when bFailed is true.
    HostErrorKind eKind; // ERR_MEMORY or ERR_FAILED when bFailed
    bool bFailed;
    char acMessage[200];
};

// The starting value of each run. iCreate overwrites it through its pOutcome argument when an
// output cannot be made, so the caller finds out by looking at bFailed.
Outcome sSucceeded()
{
    Outcome o;
    o.bFailed = false;
    o.eKind = ERR_FAILED;
    o.acMessage[0] = '\0';
    return o;
}

// Declared apart from its definition because GCC does not take the attribute in this position on a
// definition. It makes the compiler check the arguments, from the third on, against the format in
// the second.
Outcome sFailed(HostErrorKind eKind, const char *pcFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
Outcome sFailed(HostErrorKind eKind, const char *pcFormat, ...)
{
    Outcome o;
    o.bFailed = true;
    o.eKind = eKind;
    va_list args;
    va_start(args, pcFormat);
    // The text is cut to 199 characters plus the terminator if it is longer. It is copied into the
    // record, so it stays valid after the caller's work tables and locals are gone.
    std::vsnprintf(o.acMessage, sizeof o.acMessage, pcFormat, args);
    va_end(args);
    return o;
}

// The outputs asked for (the first max(nlhs, 1)) of a mode, created after its work succeeded,
// while the work data are still held.
struct Outputs {
    // An entry of apa that is null was either not asked for or not created yet. The copying code
    // tests for null instead of comparing indices with iAsked.
    int iAsked;
    mxArray *apa[OUT_D_COUNT];
};

Outputs sOutputsAsked(int nlhs)
{
    Outputs o;
    // A call with no left-hand side still produces one output, which the host can keep as its
    // default answer, so nlhs = 0 gives iAsked = 1. The entries are nulled here because iCreate
    // walks over all of them when it cleans up.
    o.iAsked = nlhs > 1 ? nlhs : 1;
    for (mxArray *&pa : o.apa)
        pa = nullptr;
    return o;
}

// Output k (0-based) of iRows x iCols x iPages single, or int32 for bInt; 1 when it was not asked
// for or was created, 0 (every output made so far destroyed, *pOutcome set) when the host could
// not create it.
int iCreate(Outputs *psOut, int k, const char *pcName, int iRows, int iCols, int iPages,
            bool bInt, Outcome *pOutcome)
{
    // An output that was not asked for counts as success, so a chain of iCreate calls joined by &&
    // continues past it and stops only at a real failure.
    if (k >= psOut->iAsked)
        return 1;
    mwSize aDims[3] = {static_cast<mwSize>(iRows), static_cast<mwSize>(iCols),
                       static_cast<mwSize>(iPages)};
    psOut->apa[k] = HostCreateArray(iPages == 1 ? 2 : 3, aDims, bInt ? mxINT32_CLASS : mxSINGLE_CLASS);
    if (psOut->apa[k])
        return 1;
    // The whole array is swept, not just entry k, so outputs made by earlier calls of the same
    // chain go too. Nulling each entry leaves no pointer to a destroyed array behind.
    for (mxArray *&pa : psOut->apa) {
        mxDestroyArray(pa);
        pa = nullptr;
    }
    *pOutcome = sFailed(ERR_MEMORY, "out of memory for output %d (%s, %d x %d x %d %s)", k + 1,
                        pcName, iRows, iCols, iPages, bInt ? "int32" : "single");
    return 0;
}

// Suitable only for outputs created as single. The int32 output p is written through mxGetData
// instead.
float *pfData(mxArray *pa)
{
    return static_cast<float *>(mxGetData(pa));
}

// The outputs made into the host's table, which has room for exactly the ones asked for.
void HandOver(mxArray *plhs[], const Outputs &sOut)
{
    // With nlhs = 0 this still fills plhs[0]. The callers reach it only when all the requested
    // outputs exist, so plhs never receives a partial set.
    for (int k = 0; k < sOut.iAsked && k < OUT_D_COUNT; k++)
        plhs[k] = sOut.apa[k];
}

// Seconds as the plug-ins print them: monotonic clock difference over the divisor.
double fElapsed(double dStart)
{
    return (HostClock() - dStart) / kdClockDivisor;
}

// The memory cause does not belong here: sRunDecomposition handles it first with its own error
// kind. The default case stands for a solver that did not converge. The results are string
// literals, so the caller need not copy or free them.
const char *pcDecompositionCause(int iFailure)
{
    switch (iFailure) {
    case PCA_FAILURE_OVERFLOW_DUAL:
        return "the dual covariance matrix of the training shapes overflows single precision "
               "(values too large)";
    case PCA_FAILURE_OVERFLOW_MODES:
        return "the modes of the training shapes overflow single precision (values too large)";
    default:
        return "the eigen-decomposition of the dual covariance matrix did not converge";
    }
}

Outcome sRunDecomposition(int nlhs, mxArray *plhs[], const mxArray *prhs[], double dStart)
{
    int iN = iInt32Value(prhs[IN_D_N]);
    int iM = iInt32Value(prhs[IN_D_M]);
    int iK = iInt32Value(prhs[IN_D_K]);
    // Passed by address below, so it is both request and result. A value such as 0 comes back as
    // the number of modes chosen, and the basis and eigenvalue outputs are sized from it, which is
    // why they are created only afterwards.
    int iNbPc = iInt32Value(prhs[IN_D_NBPC]);
    int iQuiet = iInt32Value(prhs[IN_D_QUIET]);
    float fGoodness = *static_cast<const float *>(mxGetData(prhs[IN_D_GOODNESS]));
    // The inputs arrive as N then M, but the dimensions are stored as (M, N, K), with rows first
    // as the host lays out its arrays.
    int piDims3[3] = {iM, iN, iK};
    int iMN = iM * iN;
    if (!iQuiet)
        HostPrintf("\nStart PCA program\nMODE_PCA_DECOMPOSITION\n");

    // The empty initialiser nulls every table pointer. PcaWorkDataFree skips null tables, so it
    // can run on a record that was only partly filled.
    PcaWorkData sData = {};
    if (!iPcaDecomposition(static_cast<const float *>(mxGetData(prhs[IN_D_SHAPES])), piDims3,
                           fGoodness, &iNbPc, &sData, iQuiet)) {
        HostPrintf("Error in PCA: MODE_PCA_DECOMPOSITION\n");
        const int iFailure = sData.iFailure;
        PcaWorkDataFree(&sData, piDims3);
        if (iFailure == PCA_FAILURE_MEMORY)
            return sFailed(ERR_MEMORY, "out of memory in MODE_PCA_DECOMPOSITION (see the "
                           "printed lines)");
        return sFailed(ERR_FAILED, "MODE_PCA_DECOMPOSITION failed: %s",
                       pcDecompositionCause(iFailure));
    }

    Outcome o = sSucceeded();
    Outputs sOut = sOutputsAsked(nlhs);
    if (iCreate(&sOut, OUT_D_BASIS, "basis", iM, iN, iNbPc, false, &o) &&
        iCreate(&sOut, OUT_D_EIGENVALUES, "eigenvalues", iNbPc, 1, 1, false, &o) &&
        iCreate(&sOut, OUT_D_NBPC, "p", 1, 1, 1, true, &o) &&
        iCreate(&sOut, OUT_D_MEAN, "meanShape", iM, iN, 1, false, &o)) {
        // The work table holds one row per pixel, the output one page per mode, so pixel i of mode
        // k moves to i + k*iMN. With 6 pixels, pixel 3 of mode 2 lands at 3 + 2*6 = 15. The index
        // is formed in size_t because the product may exceed an int even when iMN does not.
        if (mxArray *pa = sOut.apa[OUT_D_BASIS])
            for (int k = 0; k < iNbPc; k++)
                for (int i = 0; i < iMN; i++)
                    pfData(pa)[i + static_cast<size_t>(k) * iMN] = sData.ppfEVecTemp[i][k];
        if (mxArray *pa = sOut.apa[OUT_D_EIGENVALUES])
            for (int k = 0; k < iNbPc; k++)
                pfData(pa)[k] = sData.ppfEValTem[k][0];
        if (mxArray *pa = sOut.apa[OUT_D_NBPC])
            std::memcpy(mxGetData(pa), &iNbPc, sizeof iNbPc);
        if (mxArray *pa = sOut.apa[OUT_D_MEAN])
            for (int i = 0; i < iMN; i++)
                pfData(pa)[i] = sData.ppfMeanValueTemp[i][0];
    }
    // Releasing before the test of bFailed lets one call serve both the success path and a failed
    // output. The outputs hold copies, so they do not depend on these tables.
    PcaWorkDataFree(&sData, piDims3);
    if (o.bFailed)
        return o;
    HandOver(plhs, sOut);

    // dStart was taken on entry to mexFunction, so the time printed includes the argument checks
    // and the copying of outputs.
    if (!iQuiet)
        HostPrintf("Computing Time for PCA program: %.5f sec \n   for an image %ix%i and %i "
                   "training data\n",
                   fElapsed(dStart), iM, iN, iK);
    return o;
}

// The inputs shared by the reconstruction and the projection.
struct ModelCall {
    // The pointers refer to the storage of the input arrays and are not owned, so nothing here is
    // released. pfData holds mode coefficients for the reconstruction but a shape for the
    // projection.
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

// The rebuilt shape of the work data into output k, when it was asked for.
void CopyRebuiltShape(const Outputs &sOut, int k, const ModelCall &c, const PcaWorkData &sData)
{
    if (mxArray *pa = sOut.apa[k])
        for (int i = 0; i < c.iM * c.iN; i++)
            pfData(pa)[i] = sData.ppfuTemp[i][0];
}

Outcome sRunReconstruction(int nlhs, mxArray *plhs[], const mxArray *prhs[], double dStart)
{
    const ModelCall c = sReadModelCall(prhs);
    if (!c.iQuiet)
        HostPrintf("\nStart PCA program\nMODE_PCA_RECONSTRUCTION\n");

    Outcome o = sSucceeded();
    PcaWorkData sData = {};
    // Running out of memory is the only way this call returns 0, so the error kind is fixed and
    // sData.iFailure is not consulted. The same holds for the projection.
    if (!iPcaReconstruction(c.pfBasis, c.pfMean, c.pfData, c.piDims3, &sData, c.iQuiet)) {
        HostPrintf("Error in PCA: MODE_PCA_RECONSTRUCTION\n");
        o = sFailed(ERR_MEMORY, "out of memory in MODE_PCA_RECONSTRUCTION (see the printed "
                    "lines)");
    } else {
        Outputs sOut = sOutputsAsked(nlhs);
        if (iCreate(&sOut, OUT_R_SHAPE, "shape", c.iM, c.iN, 1, false, &o) &&
            iCreate(&sOut, OUT_R_PROBABILITY, "probability", 1, 1, 1, false, &o)) {
            CopyRebuiltShape(sOut, OUT_R_SHAPE, c, sData);
            // Computed even when the output was not asked for, because the printed line below also
            // uses it. For coefficients 2 and 1 with eigenvalues 4 and 0.0005, the second mode is
            // skipped as too small, the sum is 2*2/4 = 1, and the result is exp(-0.5), about
            // 0.6065.
            const float fProbability = fPcaProbability(c.pfData, c.pfEigenValues, c.iP);
            if (sOut.apa[OUT_R_PROBABILITY])
                pfData(sOut.apa[OUT_R_PROBABILITY])[0] = fProbability;
            HandOver(plhs, sOut);
            if (!c.iQuiet)
                HostPrintf("Probability of the reconstructed data: %.4f\n", fProbability);
        }
    }

    // Reached from both branches. The third dimension must be the same p that filled the record.
    // Unlike the decomposition, the timing line below is also printed after a failure.
    PcaWorkDataFree(&sData, c.piDims3);
    if (!c.iQuiet)
        HostPrintf("Computing Time for PCA program: %.5f sec \n   for an image %ix%i and %i "
                   "principal components\n",
                   fElapsed(dStart), c.iM, c.iN, c.iP);
    return o;
}

Outcome sRunProjection(int nlhs, mxArray *plhs[], const mxArray *prhs[], double dStart)
{
    const ModelCall c = sReadModelCall(prhs);
    if (!c.iQuiet)
        HostPrintf("\nStart PCA program\nMODE_PCA_PROJECTION\n\n");

    Outcome o = sSucceeded();
    PcaWorkData sData = {};
    if (!iPcaProjection(c.pfBasis, c.pfEigenValues, c.pfMean, c.pfData, c.piDims3, &sData,
                        c.iQuiet)) {
        HostPrintf("Error in PCA: MODE_PCA_PROJECTION\n");
        o = sFailed(ERR_MEMORY, "out of memory in MODE_PCA_PROJECTION (see the printed lines)");
    } else {
        Outputs sOut = sOutputsAsked(nlhs);
        if (iCreate(&sOut, OUT_P_SHAPE, "shape", c.iM, c.iN, 1, false, &o) &&
            iCreate(&sOut, OUT_P_COEF, "coefficients", c.iP, 1, 1, false, &o) &&
            iCreate(&sOut, OUT_P_PROBABILITY, "probability", 1, 1, 1, false, &o)) {
            CopyRebuiltShape(sOut, OUT_P_SHAPE, c, sData);
            // the coefficients are one contiguous line of p floats (row k at k)
            const float *pfCoef = sData.ppfVcoefTemp[0];
            if (mxArray *pa = sOut.apa[OUT_P_COEF])
                for (int k = 0; k < c.iP; k++)
                    pfData(pa)[k] = sData.ppfVcoefTemp[k][0];
            // The coefficients come from the projection just made, not from c.pfData, which is the
            // input shape in this mode. Passing row 0 as a plain array works because the table has
            // one column, and p of at least 1 guarantees that the row exists.
            const float fProbability = fPcaProbability(pfCoef, c.pfEigenValues, c.iP);
            if (sOut.apa[OUT_P_PROBABILITY])
                pfData(sOut.apa[OUT_P_PROBABILITY])[0] = fProbability;
            HandOver(plhs, sOut);
            if (!c.iQuiet)
                HostPrintf("Probability of the projected data: %.4f\n", fProbability);
        }
    }

    PcaWorkDataFree(&sData, c.piDims3);
    if (!c.iQuiet)
        HostPrintf("Computing Time for PCA program: %.2f sec \n   for an image %ix%i and %i "
                   "principal components\n\n",
                   fElapsed(dStart), c.iM, c.iN, c.iP);
    return o;
}

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    const double dStart = HostClock();
    // The mode has to be known first, since it decides how many inputs there are and what each one
    // means.
    int iMode = iCheckMode(nrhs, prhs);
    if (iMode == MODE_PCA_DECOMPOSITION)
        CheckDecompositionArgs(nlhs, nrhs, prhs);
    else
        CheckModelArgs(iMode, nlhs, nrhs, prhs);

    // The quiet flag is the last input in both layouts, but at a different index: prhs[7] for the
    // decomposition and prhs[8] for the others. Reading it relies on the checks above having
    // accepted it.
    int iQuiet = iInt32Value(prhs[iMode == MODE_PCA_DECOMPOSITION ? int(IN_D_QUIET) : int(IN_R_QUIET)]);
    Outcome o;
    if (iMode == MODE_PCA_DECOMPOSITION)
        o = sRunDecomposition(nlhs, plhs, prhs, dStart);
    else if (iMode == MODE_PCA_RECONSTRUCTION)
        o = sRunReconstruction(nlhs, plhs, prhs, dStart);
    else
        o = sRunProjection(nlhs, plhs, prhs, dStart);
    // Printed for failed runs as well, and placed before the error is raised because nothing after
    // that call would run.
    if (!iQuiet)
        HostPrintf("End PCA program\n\n");
    // everything obtained is released by now; no output was handed over
    if (o.bFailed)
        HostArgError(kacPlugin, o.eKind, "%s", o.acMessage);
}
