// Gateway of the segmentation plug-in ostrel_mex: checks the fourteen inputs, creates the outputs
// asked for, runs the evolution loop and prints the timing; when memory runs out it prints the
// failure lines and raises ostrel_mex:memory with nothing left behind. The run works in outputs 1
// to 7; those not asked for are working copies in the plug-in's own memory, and output 8, which no
// computation writes, exists only when asked for. An optional fifteenth input, a function handle,
// observes the run and can end it early.
#include "mex.h"

#include "host/args.h"
#include "parallel/parallel_for.h"
#include "seam/seam.h"
#include "segmentation/evolution.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

const char kacPlugin[] = "ostrel_mex";
const char kacUsage[] =
    "[phi, prior, pose, coef, approx, uin, uout, unused] = ostrel_mex(params, phi0, image, "
    "boundaryWeights, edge, shapeParams, pose0, coef0, modes, eigenvalues, meanShape, "
    "regionParams, uin0, uout0)";

enum {
    IN_PARAMETERS, IN_PHI, IN_IMAGE, IN_BOUNDARY_WEIGHTS, IN_EDGE, IN_SHAPE_PARAMETERS, IN_POSE,
    IN_COEF_PCA, IN_EIGEN_MODES, IN_EIGEN_VALUES, IN_MEAN_SHAPE, IN_REGION_PARAMETERS, IN_UIN,
    IN_UOUT, IN_COUNT
};
enum {
    OUT_PHI, OUT_SHAPE_PRIOR, OUT_POSE, OUT_COEF_PCA, OUT_APPROXIMATION, OUT_UIN, OUT_UOUT,
    OUT_UNUSED, OUT_COUNT
};

// Planes of output 8, which the call never writes: M x N x 15 zeros.
constexpr int kiUnusedPlanes = 15;

const char *const kapcInputNames[IN_COUNT] = {
    "input 1 (params)",       "input 2 (phi0)",      "input 3 (image)",
    "input 4 (boundaryWeights)", "input 5 (edge)",   "input 6 (shapeParams)",
    "input 7 (pose0)",        "input 8 (coef0)",     "input 9 (modes)",
    "input 10 (eigenvalues)", "input 11 (meanShape)", "input 12 (regionParams)",
    "input 13 (uin0)",        "input 14 (uout0)"};

// Least lengths of the parameter vectors; all their entries are read.
struct VectorLength {
    int iInput;
    size_t iLength;
};
const VectorLength kasVectors[] = {{IN_PARAMETERS, 4}, {IN_BOUNDARY_WEIGHTS, 3},
                                   {IN_SHAPE_PARAMETERS, 3}, {IN_POSE, 7},
                                   {IN_REGION_PARAMETERS, 4}};

// What the checks have learnt about the call.
struct CallShape {
    size_t M, N, K;
    bool bBoundary;      // wB > 0: the edge indicator is read
    bool bShapeOrRegion; // wS > 0 or wR > 0: model, pose, coefficients and image are read
    bool bRegion;        // wR > 0: the region term runs
};

const float *Data(const mxArray *pa) { return static_cast<const float *>(mxGetData(pa)); }

void CheckClasses(const mxArray *prhs[])
{
    for (int i = 0; i < IN_COUNT; i++)
        HostCheckSingle(kacPlugin, prhs[i], kapcInputNames[i]);
}

// Sizes, in the order: image, parameter vectors, eigenvalues, then the grids that the call reads.
CallShape CheckSizes(const mxArray *prhs[])
{
    CallShape c{};
    HostCheckMatrix(kacPlugin, prhs[IN_IMAGE], kapcInputNames[IN_IMAGE]);
    c.M = mxGetM(prhs[IN_IMAGE]);
    c.N = mxGetN(prhs[IN_IMAGE]);
    if (c.M < 3 || c.N < 3)
        HostArgError(kacPlugin, ERR_SIZE, "%s must be at least 3 x 3, got %zu x %zu",
                     kapcInputNames[IN_IMAGE], c.M, c.N);
    if (c.M > INT_MAX / kiUnusedPlanes / c.N) // output 8 must be addressable
        HostArgError(kacPlugin, ERR_SIZE, "%s is too large", kapcInputNames[IN_IMAGE]);
    for (const VectorLength &v : kasVectors)
        HostCheckMinNumel(kacPlugin, prhs[v.iInput], kapcInputNames[v.iInput], v.iLength);

    const mxArray *paEigen = prhs[IN_EIGEN_VALUES];
    c.K = HostNumel(paEigen);
    if (mxGetNumberOfDimensions(paEigen) != 2 || (c.K > 0 && mxGetN(paEigen) != 1) ||
        c.K > INT_MAX / (c.M * c.N))
        HostArgError(kacPlugin, ERR_SIZE, "%s must be a K x 1 column (empty for no modes)",
                     kapcInputNames[IN_EIGEN_VALUES]);
    HostCheckMinNumel(kacPlugin, prhs[IN_COEF_PCA], kapcInputNames[IN_COEF_PCA], c.K);

    // a NaN weight counts as not positive here and is refused with the values
    c.bBoundary = Data(prhs[IN_BOUNDARY_WEIGHTS])[0] > 0.0f;
    c.bRegion = Data(prhs[IN_REGION_PARAMETERS])[0] > 0.0f;
    c.bShapeOrRegion = Data(prhs[IN_SHAPE_PARAMETERS])[0] > 0.0f || c.bRegion;
    for (int i : {IN_PHI, IN_UIN, IN_UOUT})
        HostCheckSize2D(kacPlugin, prhs[i], kapcInputNames[i], c.M, c.N);
    if (c.bBoundary)
        HostCheckSize2D(kacPlugin, prhs[IN_EDGE], kapcInputNames[IN_EDGE], c.M, c.N);
    if (c.bShapeOrRegion) {
        HostCheckSize2D(kacPlugin, prhs[IN_MEAN_SHAPE], kapcInputNames[IN_MEAN_SHAPE], c.M, c.N);
        if (c.K > 0 && HostNumel(prhs[IN_EIGEN_MODES]) != c.M * c.N * c.K)
            HostArgError(kacPlugin, ERR_SIZE, "%s must hold M x N x K = %zu elements, got %zu",
                         kapcInputNames[IN_EIGEN_MODES], c.M * c.N * c.K,
                         HostNumel(prhs[IN_EIGEN_MODES]));
    }
    return c;
}

// Values: finite parameters, int conversions in range, the shearing switch and the pose's scale.
// The grids, the coefficients and the model are taken as they are: the loop ends on non-finite
// values in them as on any others.
void CheckValues(const mxArray *prhs[], const CallShape &c)
{
    for (const VectorLength &v : kasVectors)
        HostCheckFinite(kacPlugin, prhs[v.iInput], kapcInputNames[v.iInput], v.iLength);
    const float *pfParameters = Data(prhs[IN_PARAMETERS]);
    HostCheckIntRange(kacPlugin, pfParameters[0], "input 1 (params) entry 1 (quiet)");
    HostCheckIntRange(kacPlugin, pfParameters[1], "input 1 (params) entry 2 (iterations)");
    HostCheckIntRange(kacPlugin, pfParameters[2], "input 1 (params) entry 3 (reinitPeriod)");
    const float fShearing = Data(prhs[IN_SHAPE_PARAMETERS])[2];
    HostCheckIntRange(kacPlugin, fShearing, "input 6 (shapeParams) entry 3 (shearing)");
    HostCheckIntRange(kacPlugin, Data(prhs[IN_REGION_PARAMETERS])[2],
                      "input 12 (regionParams) entry 3 (uinUoutPeriod)");
    const int iShearing = static_cast<int>(fShearing);
    if (iShearing != 0 && iShearing != 1)
        HostArgError(kacPlugin, ERR_VALUE, "input 6 (shapeParams) entry 3 (shearing) must be 0 or 1");
    if (c.bShapeOrRegion && !(Data(prhs[IN_POSE])[2] > 0.0f))
        HostArgError(kacPlugin, ERR_VALUE, "input 7 (pose0) entry 3 (Scale) must be above 0");
}

float *Data(mxArray *pa) { return static_cast<float *>(mxGetData(pa)); }

// Outputs 1 to 8 of one call: those asked for as host arrays, the working copies of the others
// (outputs 1 to 7; the run writes into all of them) in one block of the plug-in's own memory.
struct Outputs {
    mxArray *apa[OUT_COUNT]; // null where not asked for (or not yet made)
    float *apf[OUT_COUNT];   // where the run reads and writes each; null for output 8 not asked
    float *pfScratch;        // the working copies not asked for
};

// Elements of output k.
size_t iElements(int k, const CallShape &c)
{
    switch (k) {
    case OUT_POSE: return 9;
    case OUT_COEF_PCA: return c.K;
    case OUT_UNUSED: return c.M * c.N * kiUnusedPlanes;
    default: return c.M * c.N;
    }
}

void Release(Outputs *psOut)
{
    for (mxArray *&pa : psOut->apa) {
        mxDestroyArray(pa);
        pa = nullptr;
    }
    ZeroFree(psOut->pfScratch);
    psOut->pfScratch = nullptr;
}

// The outputs (the first max(nlhs, 1) asked for) and the working copies, with the copies of the
// pose, the coefficients, Uin and Uout. Returns 1, or 0 with everything released and the error's
// message in acWhat when the host cannot create an output or the working copies cannot be had.
int iMakeOutputs(int nlhs, Outputs *psOut, const mxArray *prhs[], const CallShape &c,
                 char *acWhat, size_t iWhat)
{
    const int iAsked = nlhs > 1 ? nlhs : 1;
    *psOut = Outputs{};
    size_t iScratch = 0;
    for (int k = 0; k < OUT_COUNT; k++) {
        if (k >= iAsked) {
            if (k != OUT_UNUSED)
                iScratch += iElements(k, c);
            continue;
        }
        const size_t iRows = k == OUT_POSE ? 9 : (k == OUT_COEF_PCA ? c.K : c.M);
        const size_t iCols = (k == OUT_POSE || k == OUT_COEF_PCA) ? 1 : c.N;
        const mwSize aDims[3] = {static_cast<mwSize>(iRows), static_cast<mwSize>(iCols),
                                 kiUnusedPlanes};
        psOut->apa[k] = HostCreateArray(k == OUT_UNUSED ? 3 : 2, aDims, mxSINGLE_CLASS);
        if (!psOut->apa[k]) {
            std::snprintf(acWhat, iWhat, "out of memory for output %d (%zu x %zu%s single)", k + 1,
                          iRows, iCols, k == OUT_UNUSED ? " x 15" : "");
            Release(psOut);
            return 0;
        }
        psOut->apf[k] = Data(psOut->apa[k]);
    }
    if (iScratch > 0) {
        psOut->pfScratch = static_cast<float *>(ZeroAlloc(iScratch, sizeof(float)));
        if (!psOut->pfScratch) {
            HostPrintf("Memory allocation failure for the working copies of the outputs not "
                       "asked for\n");
            std::snprintf(acWhat, iWhat, "out of memory for the working copies of outputs %d to 7",
                          iAsked + 1);
            Release(psOut);
            return 0;
        }
        float *pf = psOut->pfScratch;
        for (int k = iAsked; k < OUT_UNUSED; k++) {
            psOut->apf[k] = pf;
            pf += iElements(k, c);
        }
    }
    std::memcpy(psOut->apf[OUT_POSE], Data(prhs[IN_POSE]), 7 * sizeof(float));
    if (c.K > 0)
        std::memcpy(psOut->apf[OUT_COEF_PCA], Data(prhs[IN_COEF_PCA]), c.K * sizeof(float));
    std::memcpy(psOut->apf[OUT_UIN], Data(prhs[IN_UIN]), c.M * c.N * sizeof(float));
    std::memcpy(psOut->apf[OUT_UOUT], Data(prhs[IN_UOUT]), c.M * c.N * sizeof(float));
    return 1;
}

// The observer of a run: the function handle of input 15, called after every iteration as
// stop = observer(iterations done, phi, pose, coef), with pose 7 x 1 (centre 1-based).
struct Observer {
    const mxArray *paHandle;
    size_t M, N, K;
    bool bZeroBasedPose; // the loop holds the pose centre 0-based (shape or region force on)
    mxArray *paError;    // the error the observer raised, raised again once the run is released
    bool bFailed;        // the host could not call it
    int iLastCall;       // iterations done at the last call
};

mxArray *ObserverSingle(size_t iRows, size_t iCols)
{
    const mwSize aDims[2] = {static_cast<mwSize>(iRows), static_cast<mwSize>(iCols)};
    return HostCreateArray(2, aDims, mxSINGLE_CLASS);
}

int iObserve(void *pvContext, int iDone, const float *const *ppfPhi, const float *pfPose,
             const float *pfCoefPca)
{
    Observer *po = static_cast<Observer *>(pvContext);
    po->iLastCall = iDone;
    mxArray *apIn[5] = {const_cast<mxArray *>(po->paHandle), nullptr, nullptr, nullptr, nullptr};
    mxArray *paStop = nullptr;
    int iStop = 1;
    try {
        const mwSize aOne[2] = {1, 1};
        apIn[1] = HostCreateArray(2, aOne, mxDOUBLE_CLASS);
        apIn[2] = ObserverSingle(po->M, po->N);
        apIn[3] = ObserverSingle(7, 1);
        apIn[4] = ObserverSingle(po->K, 1);
        if (apIn[1] && apIn[2] && apIn[3] && apIn[4]) {
            static_cast<double *>(mxGetData(apIn[1]))[0] = iDone;
            float *pfPhi = Data(apIn[2]);
            for (size_t x = 0; x < po->N; x++)
                std::memcpy(pfPhi + x * po->M, ppfPhi[x], po->M * sizeof(float));
            float *pfPoseOut = Data(apIn[3]);
            std::memcpy(pfPoseOut, pfPose, 7 * sizeof(float));
            if (po->bZeroBasedPose) {
                pfPoseOut[0] += 1.0f;
                pfPoseOut[1] += 1.0f;
            }
            if (po->K > 0)
                std::memcpy(Data(apIn[4]), pfCoefPca, po->K * sizeof(float));
            po->paError = mexCallMATLABWithTrap(1, &paStop, 5, apIn, "feval");
            if (!po->paError)
                iStop = paStop && mxGetNumberOfElements(paStop) > 0 && mxGetScalar(paStop) != 0.0;
        } else {
            po->bFailed = true;
        }
    } catch (...) {
        po->bFailed = true;
    }
    for (int i = 1; i < 5; i++)
        mxDestroyArray(apIn[i]);
    mxDestroyArray(paStop);
    return iStop;
}

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    const double dStart = HostClock();

    // checks, all before anything is obtained: the host's error call does not return
    const bool bObserved = nrhs == IN_COUNT + 1 && HostNumel(prhs[IN_COUNT]) > 0;
    HostCheckCounts(kacPlugin, nrhs == IN_COUNT + 1 ? IN_COUNT : nrhs, IN_COUNT, nlhs, OUT_COUNT,
                    kacUsage);
    CheckClasses(prhs);
    const CallShape c = CheckSizes(prhs);
    CheckValues(prhs, c);
    if (bObserved && !mxIsFunctionHandle(prhs[IN_COUNT]))
        HostArgError(kacPlugin, ERR_CLASS,
                     "input 15 (observer) must be a function handle (or empty for none)");

    Outputs sOut;
    char acWhat[160];
    if (!iMakeOutputs(nlhs, &sOut, prhs, c, acWhat, sizeof acWhat))
        HostArgError(kacPlugin, ERR_MEMORY, "%s", acWhat);
    const int piDims[2] = {static_cast<int>(c.M), static_cast<int>(c.N)};
    const int piDims3[3] = {piDims[0], piDims[1], static_cast<int>(c.K)};

    float *const *apf = sOut.apf;
    Observer sObserver = {bObserved ? prhs[IN_COUNT] : nullptr, c.M, c.N, c.K, c.bShapeOrRegion,
                          nullptr, false, 0};
    int iDone = static_cast<int>(Data(prhs[IN_PARAMETERS])[1]);
    // the threads of this call's loops, from the environment as it is now; none outlives the call
    parallel_set_threads(parallel_threads_from_text(std::getenv("OSTREL_NUM_THREADS")));
    const int iOk = iLevelSetEvolutionObserved(
        piDims, piDims3, Data(prhs[IN_PARAMETERS]), Data(prhs[IN_PHI]), apf[OUT_PHI],
        Data(prhs[IN_IMAGE]), Data(prhs[IN_BOUNDARY_WEIGHTS]), Data(prhs[IN_EDGE]),
        Data(prhs[IN_SHAPE_PARAMETERS]), apf[OUT_SHAPE_PRIOR], apf[OUT_POSE], apf[OUT_COEF_PCA],
        Data(prhs[IN_EIGEN_MODES]), Data(prhs[IN_EIGEN_VALUES]), Data(prhs[IN_MEAN_SHAPE]),
        Data(prhs[IN_REGION_PARAMETERS]), apf[OUT_APPROXIMATION], apf[OUT_UIN], apf[OUT_UOUT],
        apf[OUT_UNUSED], bObserved ? iObserve : nullptr, &sObserver,
        bObserved ? &iDone : nullptr);
    parallel_release();
    if (sObserver.paError || sObserver.bFailed) {
        // the run is released; the outputs go, then the observer's error is raised again (what
        // it carries is the host's: Octave's trap keeps only that there was one)
        Release(&sOut);
        if (sObserver.paError)
            mexCallMATLAB(0, nullptr, 1, &sObserver.paError, "rethrow");
        HostArgError(kacPlugin, ERR_FAILED,
                     "input 15 (observer) could not be called after iteration %d; the run was "
                     "ended", sObserver.iLastCall);
    }

    if (!iOk) {
        HostPrintf("Error in ostrel_mex: return an array with null elements\n");
        Release(&sOut);
        HostArgError(kacPlugin, ERR_MEMORY, "out of memory in the segmentation (see the printed "
                     "lines)");
    }
    const double dEnd = HostClock();
    HostPrintf("\nComputing Time Ostrel= %.5f sec\n", (dEnd - dStart) / kdClockDivisor);
    HostPrintf("# iterations= %i, Image size = %i x %i.\n\n", iDone, piDims[1], piDims[0]);

    // the host's table has room for the max(nlhs, 1) outputs made
    for (int k = 0; k < OUT_COUNT; k++)
        if (sOut.apa[k])
            plhs[k] = sOut.apa[k];
    ZeroFree(sOut.pfScratch);
}
