// Construction of the shape prior psi in every iteration: the PCA reconstruction for the current
// coefficients, warped by the current pose, with its derivatives, the warped modes and, when the
// region term is on, its smoothed Dirac and Heaviside.
//
// All term routines take N (columns), M (rows) and the run state first and write only into the
// grids and arrays the run state refers to. Host arrays are flat in host order, element (x, y) at
// y + x*M; the PCA modes (input 8) hold mode k at offset k*M*N. piDims3 = {M, N, K}. pfPose holds
// XCenter, YCenter (0-based during a run), Scale, Angle (radians), Tx, Ty, Shearing. A model has
// no modes when K is 0 or the first element of the modes is exactly 0; the modes are then never
// read beyond that element (and not at all when K is 0).
#ifndef OSTREL_SHAPE_SHAPE_PRIOR_H
#define OSTREL_SHAPE_SHAPE_PRIOR_H

#include "state/ostrel_state.h"
#include "state/side_work.h"

// Rebuilds psi (ppfShapePrior), ppfShapePriorDx, ppfShapePriorDy, pppfEigenModes and
// pfSpatialTransform for the current pose and coefficients, and with a region weight above 0 also
// ppfDiracShapePrior, ppfHeavisideIn and ppfHeavisideOut. The branch follows the weights wS
// (pfShapeParameters[0]) and wR (pfRegionParameters[0]): shape only, region only, or both; a
// weight that is positive but below 1e-6 runs two branches. A scale s with 1/s <= 0.8 re-distances
// the warped reconstruction and multiplies it by s. iShearing is pfShapeParameters[2] truncated.
// Warps under the same transform and mask are made in one pass (cubic splines), each grid
// getting what its own warp gives it.
// Failed warps and a failed re-distancing print their lines and the routine goes on.
void ShapePrior(int N, int M, const OstrelState *psOstrel, const int *piDims3,
                const float *pfEigenModes, const float *pfEigenValues, const float *pfMeanShape,
                int K, const float *pfCoefPca, int iShearing, const float *pfPose,
                const float *pfShapeParameters, const float *pfRegionParameters,
                const float *pfParameters);

// ShapePrior with psWork's work (null: none) done as well, once. The work reads nothing the prior
// writes, writes nothing the prior reads before it (the reconstruction, psi's conversion and the
// derivatives), prints nothing and obtains nothing; phi's Dirac band list, which the prior reads
// afterwards, it may rewrite. It runs in branch SR alone with band lists and no enlarging, as one
// more item beside psi's conversion and its derivatives (in turn before them where they do not
// run side by side), else first of all. The results are those of the work and then ShapePrior.
void ShapePriorWith(int N, int M, const OstrelState *psOstrel, const int *piDims3,
                    const float *pfEigenModes, const float *pfEigenValues,
                    const float *pfMeanShape, int K, const float *pfCoefPca, int iShearing,
                    const float *pfPose, const float *pfShapeParameters,
                    const float *pfRegionParameters, const float *pfParameters,
                    const SideWork *psWork);

// Degree-3 B-spline coefficients of the K modes (mode k at k*M*N), made once for a whole run:
// the modes never change during one, so every warp of a mode can start from them. Null when the
// model has no modes or memory is short; the warps then convert the modes themselves, with the
// same values. Obtains one block (release it with ZeroFree) and prints nothing.
float *pfShapeModeCoefficients(int N, int M, const float *pfEigenModes, int K);

// Coefficient planes the prior's warps convert psi and its derivatives in, when the run state
// holds them (pfWarpPlanes): the most grids one warp pass converts itself.
constexpr int kiShapePriorWarpPlanes = 3;

// Obtains the block of pfWarpPlanes for grids of M x N as a reusable block (ZeroAllocReusable),
// or null: the warps then obtain their coefficients per call, with the same values and lines.
float *pfShapePriorWarpPlanes(int N, int M);

// The smoothed Dirac and Heaviside of psi with width epsilon' = fEpsilon * s, in double:
// Dirac (0.5/e')(1 + cos(pi psi/e')) where |psi| <= e', 0 where e' < |psi| < 2e', untouched
// farther out; H = 1 above e', 0 below -e', else (psi/e' + 1 + sin(pi psi/e')/pi) / 2; the
// outside Heaviside is 1 - H.
void ShapePriorDiracHeaviside(int N, int M, const OstrelState *psOstrel, float fScale);

#endif
