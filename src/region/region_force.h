// The piecewise-smooth region term: smooth approximations Uin and Uout of the image inside and
// outside the shape prior, extended across its contour, and the region force
//   F = (Uin - I)^2 - (Uout - I)^2 + fWeightGradTerm * (G2Uin - G2Uout)
// at every interior point, where G2U is the squared gradient norm of U.
//
// All routines take N (columns), M (rows) and the run state first; they write only into the grids
// of the run state. The image is a flat host-order array, I(x, y) at y + x*M. Region parameters
// (pfRegionParameters): fWeightRegionTerm, fWeightGradTerm, iUinUoutPeriod (truncated),
// fTimeStepUinUout. Inside means ppfHeavisideIn >= fHeavisideZero.
#ifndef OSTREL_REGION_REGION_FORCE_H
#define OSTREL_REGION_REGION_FORCE_H

#include "kernel/march_workspace.h"
#include "state/ostrel_state.h"
#include "state/side_work.h"

// Most extensions ExtensionUinUout runs at one time.
constexpr int kiExtensionsAtOnce = 4;

// The blocks besides the run's march workspace on which the four extensions of a region
// recomputation run side by side, one group of them on each block (the workspace's included).
struct ExtensionBlocks {
    MarchWorkspace asBlocks[kiExtensionsAtOnce - 1];
    int nBlocks; // blocks obtained; with the workspace's, nBlocks + 1 groups
};

// Groups the four extensions run in with iThreads threads: 4 from 4 threads on, 2 with 2 or 3
// (the four marches cost about alike, so a third group would not end sooner), else 1.
int iExtensionGroups(int iThreads);

// Obtains, for grids of M rows and N columns, the blocks of iExtensionGroups(parallel_threads())
// groups (each as iMarchWorkspaceObtain does, printing nothing). Returns 1 when every block was
// obtained and there is at least one; otherwise 0 with nothing held (a refused request included:
// the extensions then run one after another on the workspace, with the same values).
int iExtensionBlocksObtain(ExtensionBlocks *psBlocks, int M, int N);

// Releases the blocks; a record left empty by a failed obtain is fine.
void ExtensionBlocksRelease(ExtensionBlocks *psBlocks);

// The side works given to the region step may run beside the extensions, on another thread: each
// reads nothing the region step writes (Uin, Uout and their old copies, G2Uin, G2Uout, the region
// term, the march blocks), writes nothing the region step or another side work reads, and prints
// nothing. ExtensionUinUout takes at most this many.
constexpr int kiRegionSideWorks = 4;

// 1 when ExtensionUinUout on this run state and grid size runs the extensions side by side with
// threads to spare (more than its groups), so that works given to it run beside them; else 0.
int iExtensionsLeaveThreads(int N, int M, const OstrelState *psOstrel);

// 1 when UpdateRegionForce recomputes Uin and Uout in the run state's iteration and runs the
// extensions with threads to spare (iExtensionsLeaveThreads); else 0.
int iRegionStepLeavesThreads(int N, int M, const OstrelState *psOstrel,
                             const float *pfRegionParameters);

// The region step of one iteration. In iterations 0 and 1 and every iUinUoutPeriod-th (a period
// below 1 counts as 1) prints "Compute New Uin and Uout in RegionTerm.\n" and runs UpdateUinUout,
// ExtensionUinUout and RegionForce; otherwise the grids keep their values. Then returns
// LengthShapePrior, printed as "fLengthShapePrior = %.2f\n". Prints only when iQuiet is 0.
// The side works (nSide of them, at most kiRegionSideWorks - 1) are run once each before it
// returns: beside the extensions when iRegionStepLeavesThreads, else on the calling thread.
float UpdateRegionForce(int N, int M, const OstrelState *psOstrel, const float *pfImage,
                        const float *pfRegionParameters, int iQuiet,
                        const SideWork *pasSide = nullptr, int nSide = 0);

// 1 when iteration iIteration recomputes Uin and Uout (as UpdateRegionForce decides), else 0.
int iRecomputesUinUout(int N, int M, const float *pfRegionParameters, int iIteration);

// One explicit gradient-descent step, from ppfUinOld and ppfUoutOld, of
//   1/2 int Hc ((u - I)^2 + mu |grad u|^2),  Hc = Hin for Uin and Hout for Uout,
// with mu = fWeightGradTerm and step fTimeStepUinUout, at interior points whose four axis
// neighbours lie on the same side; those next to the contour and the other side get -1024.0.
// The border rings of ppfUin and ppfUout are then copied from their inner rings.
void UpdateUinUout(int N, int M, const OstrelState *psOstrel, const float *pfImage,
                   float fWeightGradTerm, float fTimeStepUinUout);

// Squared gradient norms G2Uin and G2Uout on their sides (central differences, one-sided next to
// undefined neighbours), then the four extensions with their timing lines, and the copies of the
// extended Uin and Uout into ppfUinOld and ppfUoutOld. A failed extension prints
// "\n\nError in extensionFMnHnData\n" and leaves its grid unextended; the others still run.
// When the run state holds extension blocks that serve this size besides a march workspace that
// does, the extensions run side by side on them, one group per block, on the threads of the pool;
// each march and its values are those of the run one after another, and the calling thread prints
// the lines afterwards, in the same order, each timing line with its own extension's time.
// The side works (nSide, at most kiRegionSideWorks) are run once each before it returns: beside
// the extensions when iExtensionsLeaveThreads, else on the calling thread after them.
void ExtensionUinUout(int N, int M, const OstrelState *psOstrel, int iQuiet,
                      const SideWork *pasSide = nullptr, int nSide = 0);

// Writes F into the interior of ppfRegionTerm. With iQuiet 0 prints the weighted maxima of the
// fidelity part, the gradient part and F over the interior.
void RegionForce(int N, int M, const OstrelState *psOstrel, const float *pfImage,
                 float fWeightRegionTerm, float fWeightGradTerm, int iQuiet);

// Number of interior points in the shape prior's Dirac band (ppfDiracShapePrior > 0.0001) with
// psi <= 0 and at least one axis neighbour with psi > 0: the length of the prior's contour.
float LengthShapePrior(int N, int M, const OstrelState *psOstrel);

#endif
