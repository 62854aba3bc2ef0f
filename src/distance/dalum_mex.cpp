// Gateway of the distance plug-in dalum_mex: checks the four inputs, creates the signed distance
// image, runs SDF_FM and prints the timing; when memory runs out (the output's creation or
// SDF_FM's working memory) it raises dalum_mex:memory after the failure lines, with no output.
#include "mex.h"

#include "distance/sdf_fm.h"
#include "host/args.h"
#include "seam/seam.h"

#include <climits>
#include <cmath>

namespace {

const char kacPlugin[] = "dalum_mex";
const char kacUsage[] = "sdf = dalum_mex(phi, band, steps, quiet)";

enum { IN_PHI, IN_BAND_WIDTH, IN_REINIT_STEPS, IN_QUIET, IN_COUNT };
enum { OUT_SDF, OUT_COUNT };

const char *const kapcInputNames[IN_COUNT] = {"input 1 (phi)", "input 2 (band)",
                                              "input 3 (steps)", "input 4 (quiet)"};

// Counts, classes, sizes, values, in this order; raises the host's error on the first fault.
void CheckInputs(int nlhs, int nrhs, const mxArray *prhs[])
{
    HostCheckCounts(kacPlugin, nrhs, IN_COUNT, nlhs, OUT_COUNT, kacUsage);

    HostCheckSingle(kacPlugin, prhs[IN_PHI], kapcInputNames[IN_PHI]);
    HostCheckSingle(kacPlugin, prhs[IN_BAND_WIDTH], kapcInputNames[IN_BAND_WIDTH]);
    HostCheckInt32(kacPlugin, prhs[IN_REINIT_STEPS], kapcInputNames[IN_REINIT_STEPS]);
    HostCheckInt32(kacPlugin, prhs[IN_QUIET], kapcInputNames[IN_QUIET]);

    HostCheckMatrix(kacPlugin, prhs[IN_PHI], kapcInputNames[IN_PHI]);
    const size_t M = mxGetM(prhs[IN_PHI]), N = mxGetN(prhs[IN_PHI]);
    // the march indexes the image enlarged by a ring, (M+2) x (N+2) points, with ints
    if (M > static_cast<size_t>(INT_MAX) - 2 || N > static_cast<size_t>(INT_MAX) - 2 ||
        (M + 2) > static_cast<size_t>(INT_MAX) / (N + 2))
        HostArgError(kacPlugin, ERR_SIZE, "%s is too large (%zu x %zu)", kapcInputNames[IN_PHI], M,
                     N);
    for (int i = IN_BAND_WIDTH; i < IN_COUNT; i++)
        HostCheckMinNumel(kacPlugin, prhs[i], kapcInputNames[i], 1);

    const float fBandWidth = *static_cast<const float *>(mxGetData(prhs[IN_BAND_WIDTH]));
    if (std::isnan(fBandWidth) || fBandWidth < 0)
        HostArgError(kacPlugin, ERR_VALUE, "%s must be a non-negative number (Inf marches the "
                     "whole image)", kapcInputNames[IN_BAND_WIDTH]);
}

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    const double dStart = HostClock();
    CheckInputs(nlhs, nrhs, prhs);

    // read the inputs
    const float *pfPhi = static_cast<const float *>(mxGetData(prhs[IN_PHI]));
    const int piDims[2] = {static_cast<int>(mxGetM(prhs[IN_PHI])),
                           static_cast<int>(mxGetN(prhs[IN_PHI]))};
    const float fBandWidth = *static_cast<const float *>(mxGetData(prhs[IN_BAND_WIDTH]));
    const int iNbReinitSteps = *static_cast<const int *>(mxGetData(prhs[IN_REINIT_STEPS]));
    const int iQuiet = *static_cast<const int *>(mxGetData(prhs[IN_QUIET]));

    // the output, zero-filled by the host
    const mwSize aiDims[2] = {static_cast<mwSize>(piDims[0]), static_cast<mwSize>(piDims[1])};
    mxArray *paSdf = HostCreateArray(2, aiDims, mxSINGLE_CLASS);
    if (!paSdf)
        HostArgError(kacPlugin, ERR_MEMORY, "out of memory for output 1 (sdf, %d x %d single)",
                     piDims[0], piDims[1]);
    float *pfSDF = static_cast<float *>(mxGetData(paSdf));

    if (!SDF_FM(pfPhi, pfSDF, piDims, fBandWidth, iNbReinitSteps)) {
        HostPrintf("\n\nError in SDF_FM: return an Array with null elements\n");
        mxDestroyArray(paSdf);
        HostArgError(kacPlugin, ERR_MEMORY, "out of memory in SDF_FM (see the printed lines)");
    }
    const double dEnd = HostClock();
    if (iQuiet == 0)
        HostPrintf("\nCompute Signed Distance Function= %.5f sec\n\n",
                   (dEnd - dStart) / kdClockDivisor);
    plhs[OUT_SDF] = paSdf;
}
