// The run state of one segmentation call: every working grid and array of the enabled terms and
// the few scalars the term routines share. The driver owns the only instance; term routines get it
// read-only for its scalars and write into the grids it refers to. A grid of a disabled term is
// null and no routine touches it in that run.
#ifndef OSTREL_STATE_OSTREL_STATE_H
#define OSTREL_STATE_OSTREL_STATE_H

#include "kernel/grid.h"

struct MarchWorkspace;
struct BandLists;
struct ExtensionBlocks;

struct OstrelState {
    FloatGrid ppfPhi;                       // level-set function phi
    FloatGrid ppfDirac;                     // smoothed Dirac of phi, refreshed in a band
    FloatGrid ppfDxPlus;                    // forward difference along x      (wB > 0 or wS > 0)
    FloatGrid ppfDxMinus;                   // backward difference along x    (wB > 0 or wS > 0)
    FloatGrid ppfDyPlus;                    // forward difference along y      (wB > 0 or wS > 0)
    FloatGrid ppfDyMinus;                   // backward difference along y    (wB > 0 or wS > 0)
    FloatGrid ppfGradNorm;                  // upwind gradient norm            (wB > 0 or wS > 0)
    FloatGrid ppfCurvatureTerm;             // curvature part of the boundary term      (wB > 0)
    FloatGrid ppfAttractionValleyTerm;      // attraction-valley part of the boundary term (wB > 0)
    FloatGrid ppfBoundaryTerm;              // boundary force times the Dirac
    FloatGrid ppfAttractionValleyShapeTerm; // attraction part of the shape term        (wS > 0)
    FloatGrid ppfShapeTerm;                 // shape force
    FloatGrid ppfShapePrior;                // shape prior psi                 (wS > 0 or wR > 0)
    FloatGrid ppfShapePriorDx;              // x derivative of psi             (wS > 0 or wR > 0)
    FloatGrid ppfShapePriorDy;              // y derivative of psi             (wS > 0 or wR > 0)
    FloatGrid3 pppfEigenModes;              // K modes warped by the pose      (wS > 0 or wR > 0)
    float *pfSumPca;                        // per-mode coefficient update (K)
    float *pfMaxSumPca;                     // per-mode bound of pfSumPca (K)
    float *pfSpatialTransform;              // XCenter, YCenter, Scale, Angle, Tx, Ty, Shearing
    int iSplineDegree;                      // B-spline degree of every warp (3)
    float fEpsilon;                         // width of the smoothed Dirac and Heaviside (1.5)
    float fHeavisideZero;                   // smoothed Heaviside at 0 (0.5)
    float fXCenter;                         // shape centre, 0-based column
    float fYCenter;                         // shape centre, 0-based row
    float fLengthContour;                   // Dirac sum over the interior, set by ContourCenter
    float fMaxMeanShape;                    // signed mean-shape value of largest magnitude
    FloatGrid ppfDiracShapePrior;           // smoothed Dirac of psi                    (wR > 0)
    FloatGrid ppfHeavisideIn;               // H(psi)                                   (wR > 0)
    FloatGrid ppfHeavisideOut;              // 1 - H(psi)                               (wR > 0)
    FloatGrid ppfUin;                       // smooth approximation inside              (wR > 0)
    FloatGrid ppfUout;                      // smooth approximation outside             (wR > 0)
    FloatGrid ppfUinOld;                    // copy of Uin taken after its extension    (wR > 0)
    FloatGrid ppfUoutOld;                   // copy of Uout taken after its extension   (wR > 0)
    FloatGrid ppfRegionTerm;                // region term                              (wR > 0)
    float *pfSumPcaShape;                   // shape part of the per-mode update (K)    (wS > 0)
    float *pfSumPcaRegion;                  // region part of the per-mode update (K)   (wR > 0)
    int iIteration;                         // current iteration, from 0
    FloatGrid ppfG2Uin;                     // G2Uin of the region term                 (wR > 0)
    FloatGrid ppfG2Uout;                    // G2Uout of the region term                (wR > 0)
    float *pfWarpScratch;                   // room for the shared warp pass of the shape prior
                                            // (WarpGroupScratchFloats), or null; the loop
                                            // obtains it besides the run state
    float *pfModeCoefficients;              // B-spline coefficients of the K modes for the
                                            // whole call (pfShapeModeCoefficients), or null
    float *pfWarpPlanes;                    // kiShapePriorWarpPlanes coefficient planes, line
                                            // buffers for the prior's warps
                                            // (BsplineGroupPlanesFloats), or null: each warp
                                            // then obtains its own; the loop obtains it besides
                                            // the run state
    MarchWorkspace *psMarchWorkspace;       // working memory of the re-distancings and the
                                            // extensions, kept clean between them, or null;
                                            // the loop obtains it besides the run state
    BandLists *psBands;                     // the loop's band lists (state/band_lists.h), or
                                            // null: every band pass then tests every point;
                                            // the loop obtains them besides the run state
    ExtensionBlocks *psExtensionBlocks;     // blocks on which the region's extensions run side
                                            // by side with psMarchWorkspace's
                                            // (region/region_force.h), or null: they then run
                                            // one after another on psMarchWorkspace; the loop
                                            // obtains them besides the run state
    MarchWorkspace *psPhiMarchWorkspace;    // a block phi's re-distancing marches on beside the
                                            // extensions, or null: it then marches after them
                                            // on psMarchWorkspace; the loop obtains it besides
                                            // the run state
};

// The arrays above, with the weights that make each exist, are listed once more in one table
// (ostrel_state.cpp) that drives obtaining, releasing and clearing them.

// Obtains, zero-filled and in the fixed order, exactly the grids and arrays of the terms whose
// weights (entry 0 of pfBoundaryWeights, pfShapeParameters, pfRegionParameters) are positive.
// piDims = {M, N}; piDims3 = {M, N, K}. Sets no scalar field. On a failed request prints
// "Memory allocation failure\n" (after the allocator's own line), releases what it obtained and
// returns 0.
int iOstrelMemoryAllocation(OstrelState *psOstrel, const int *piDims, const int *piDims3,
                            const float *pfBoundaryWeights, const float *pfShapeParameters,
                            const float *pfRegionParameters);

// Releases exactly what iOstrelMemoryAllocation obtained under the same weights.
void OstrelMemoryFree(OstrelState *psOstrel, const int *piDims, const int *piDims3,
                      const float *pfBoundaryWeights, const float *pfShapeParameters,
                      const float *pfRegionParameters);

#endif
