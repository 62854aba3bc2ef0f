// Gateway of the segmentation plug-in ostrel_mex: checks the fourteen inputs, creates the eight
// outputs, runs the evolution loop and prints the timing or the failure.
#include "mex.h"

#include "host/args.h"
#include "seam/seam.h"
#include "segmentation/evolution.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

const char kacPlugin[] = "ostrel_mex";
const char kacUsage[] =
    "[phi, prior, pose, coef, approx, uin, uout, unused] = ostrel_mex(params, phi0, image, "
    "boundaryWeights, edge, shapeParams, pose0, coef0, modes, eigenValues, meanShape, "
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
    "input 0 (parameters)",       "input 1 (initial phi)",       "input 2 (image)",
    "input 3 (boundary weights)", "input 4 (edge indicator)",    "input 5 (shape parameters)",
    "input 6 (initial pose)",     "input 7 (initial coefficients)", "input 8 (PCA modes)",
    "input 9 (eigenvalues)",      "input 10 (mean shape)",       "input 11 (region parameters)",
    "input 12 (initial Uin)",     "input 13 (initial Uout)"};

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
    HostCheckIntRange(kacPlugin, pfParameters[0], "input 0 entry 0 (iQuiet)");
    HostCheckIntRange(kacPlugin, pfParameters[1], "input 0 entry 1 (iNbIterations)");
    HostCheckIntRange(kacPlugin, pfParameters[2], "input 0 entry 2 (iReinitPeriod)");
    const float fShearing = Data(prhs[IN_SHAPE_PARAMETERS])[2];
    HostCheckIntRange(kacPlugin, fShearing, "input 5 entry 2 (iShearing)");
    HostCheckIntRange(kacPlugin, Data(prhs[IN_REGION_PARAMETERS])[2],
                      "input 11 entry 2 (iUinUoutPeriod)");
    const int iShearing = static_cast<int>(fShearing);
    if (iShearing != 0 && iShearing != 1)
        HostArgError(kacPlugin, ERR_VALUE, "input 5 entry 2 (iShearing) must be 0 or 1");
    if (c.bShapeOrRegion && !(Data(prhs[IN_POSE])[2] > 0.0f))
        HostArgError(kacPlugin, ERR_VALUE, "input 6 entry 2 (Scale) must be above 0");
}

mxArray *CreateSingle(mwSize iRows, mwSize iCols, mwSize iPages = 1)
{
    mwSize aDims[3] = {iRows, iCols, iPages};
    return mxCreateNumericArray(iPages == 1 ? 2 : 3, aDims, mxSINGLE_CLASS, mxREAL);
}

float *Data(mxArray *pa) { return static_cast<float *>(mxGetData(pa)); }

// The eight outputs, with the copies of the pose, the coefficients, Uin and Uout.
void CreateOutputs(mxArray *apOut[], const mxArray *prhs[], const CallShape &c)
{
    const mwSize M = static_cast<mwSize>(c.M), N = static_cast<mwSize>(c.N);
    apOut[OUT_PHI] = CreateSingle(M, N);
    apOut[OUT_SHAPE_PRIOR] = CreateSingle(M, N);
    apOut[OUT_POSE] = CreateSingle(9, 1);
    std::memcpy(Data(apOut[OUT_POSE]), Data(prhs[IN_POSE]), 7 * sizeof(float));
    apOut[OUT_COEF_PCA] = CreateSingle(static_cast<mwSize>(c.K), 1);
    if (c.K > 0)
        std::memcpy(Data(apOut[OUT_COEF_PCA]), Data(prhs[IN_COEF_PCA]), c.K * sizeof(float));
    apOut[OUT_APPROXIMATION] = CreateSingle(M, N);
    apOut[OUT_UIN] = CreateSingle(M, N);
    apOut[OUT_UOUT] = CreateSingle(M, N);
    std::memcpy(Data(apOut[OUT_UIN]), Data(prhs[IN_UIN]), c.M * c.N * sizeof(float));
    std::memcpy(Data(apOut[OUT_UOUT]), Data(prhs[IN_UOUT]), c.M * c.N * sizeof(float));
    apOut[OUT_UNUSED] = CreateSingle(M, N, kiUnusedPlanes);
}

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    const clock_t start = clock();

    // checks, all before anything is obtained: the host's error call does not return
    HostCheckCounts(kacPlugin, nrhs, IN_COUNT, nlhs, OUT_COUNT, kacUsage);
    CheckClasses(prhs);
    const CallShape c = CheckSizes(prhs);
    CheckValues(prhs, c);

    // all eight outputs exist during the run; the host's table has room for max(nlhs, 1)
    mxArray *apOut[OUT_COUNT];
    CreateOutputs(apOut, prhs, c);
    const int piDims[2] = {static_cast<int>(c.M), static_cast<int>(c.N)};
    const int piDims3[3] = {piDims[0], piDims[1], static_cast<int>(c.K)};

    const int iOk = iLevelSetEvolution(
        piDims, piDims3, Data(prhs[IN_PARAMETERS]), Data(prhs[IN_PHI]), Data(apOut[OUT_PHI]),
        Data(prhs[IN_IMAGE]), Data(prhs[IN_BOUNDARY_WEIGHTS]), Data(prhs[IN_EDGE]),
        Data(prhs[IN_SHAPE_PARAMETERS]), Data(apOut[OUT_SHAPE_PRIOR]), Data(apOut[OUT_POSE]),
        Data(apOut[OUT_COEF_PCA]), Data(prhs[IN_EIGEN_MODES]), Data(prhs[IN_EIGEN_VALUES]),
        Data(prhs[IN_MEAN_SHAPE]), Data(prhs[IN_REGION_PARAMETERS]),
        Data(apOut[OUT_APPROXIMATION]), Data(apOut[OUT_UIN]), Data(apOut[OUT_UOUT]),
        Data(apOut[OUT_UNUSED]));

    if (iOk) {
        const clock_t end = clock();
        HostPrintf("\nComputing Time Ostrel= %.5f sec\n",
                   difftime(static_cast<time_t>(end), static_cast<time_t>(start)) / kdClockDivisor);
        HostPrintf("# iterations= %i, Image size = %i x %i.\n\n",
                   static_cast<int>(Data(prhs[IN_PARAMETERS])[1]), piDims[1], piDims[0]);
    } else {
        HostPrintf("Error in ostrel_mex: return an array with null elements\n");
        std::memset(Data(apOut[OUT_PHI]), 0, c.M * c.N * sizeof(float));
    }

    // hand over what the caller asked for, destroy the rest
    const int iHanded = nlhs > 1 ? nlhs : 1;
    for (int i = 0; i < OUT_COUNT; i++) {
        if (i < iHanded)
            plhs[i] = apOut[i];
        else
            mxDestroyArray(apOut[i]);
    }
}
