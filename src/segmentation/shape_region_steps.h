// The three places of the evolution loop where the shape prior and the region term do their work:
// a start-up step before the loop, a step in every iteration and an output step after the loop.
// Each routine tests the shape weight wS and the region weight wR of the settings itself and does
// nothing when both are 0 or less. Inputs and outputs as in loop_settings.h.
#ifndef OSTREL_SEGMENTATION_SHAPE_REGION_STEPS_H
#define OSTREL_SEGMENTATION_SHAPE_REGION_STEPS_H

#include "segmentation/loop_settings.h"
#include "state/ostrel_state.h"
#include "state/side_work.h"

// Before the loop. With wR > 0 copies Uin (output 5) into ppfUin and ppfUinOld and Uout
// (output 6) into ppfUout and ppfUoutOld. With wS > 0 or wR > 0 makes the pose centre 0-based in
// the pose, sets fMaxMeanShape (signed mean-shape value of largest magnitude, first met on ties),
// fXCenter and fYCenter.
void ShapeRegionStartUp(const LoopSettings *psSettings, const LoopInputs *psIn,
                        const LoopOutputs *psOut, OstrelState *psOstrel);

// One iteration, after the boundary term and before the update of phi: the centre of the contour
// (ContourCenter, which sets psOstrel->fXCenter, fYCenter and fLengthContour), the shape prior,
// the pose and mode update and the shape force, in the sequences chosen by wS and wR
// (ShapeRegionBranchOf).
void ShapeRegionIteration(const LoopSettings *psSettings, const LoopInputs *psIn,
                          const LoopOutputs *psOut, OstrelState *psOstrel);

// ShapeRegionIteration doing psSteps (null: none) first: phi's steps of an iteration that come
// before this one (the Dirac refresh and the boundary force or upwind gradient), which print
// nothing and obtain nothing. They run with the contour centre that follows them, beside the
// shape prior's conversions where it can (ShapePriorWith), else before everything. The results
// are those of the steps and then ShapeRegionIteration.
//
// psTail (null: none) are phi's steps that follow this one (the update in the band and what
// comes after it). They read the shape force's term and phi's band and write phi, its lists and
// a march block of their own, nothing the region step reads. When the shape force runs beside the
// region's extensions (branch SR alone), the tail follows it in the same item; psTail->pfnRun
// then records that it ran, and otherwise the caller runs it afterwards.
void ShapeRegionIterationAfter(const LoopSettings *psSettings, const LoopInputs *psIn,
                               const LoopOutputs *psOut, OstrelState *psOstrel,
                               const SideWork *psSteps, const SideWork *psTail = nullptr);

// After the loop. With wS > 0 or wR > 0 writes the final shape prior into output 1 and makes the
// pose centre 1-based again. With wR > 0 writes Uin, Uout and Uin*Hin + Uout*Hout into outputs
// 5, 6 and 4.
void ShapeRegionOutput(const LoopSettings *psSettings, const LoopInputs *psIn,
                       const LoopOutputs *psOut, const OstrelState *psOstrel);

#endif
