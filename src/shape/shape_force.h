// The shape force on phi and the final shape prior.
//
// The band: interior points (1 <= x <= N-2, 1 <= y <= M-2) where ppfDirac > 0.0001. Shape
// parameters: [0] wS, [1] wAV (weight of the attraction valley), [2] iShearing.
#ifndef OSTREL_SHAPE_SHAPE_FORCE_H
#define OSTREL_SHAPE_SHAPE_FORCE_H

#include "state/ostrel_state.h"

// Valley weight of |psi| = fAbsPsi, a smoothed step from 0 at 0 through 0.5 at 5 to 1 from 10 on:
// 1 above 10, else ((a - 5)/5 + 1 + sin(pi (a - 5)/5)/pi) / 2, in double.
double ShapeValleyWeight(float fAbsPsi);

// At band points, A = delta * (upwind advection of phi along 2 sign(psi) h(|psi|) grad psi):
// forward differences with a positive component, backward with a negative one. Does nothing when
// wAV is not above 0. With iQuiet 0 prints the signed A of largest magnitude times wS * wAV.
void AttractionValleyShapeTerm(int N, int M, const OstrelState *psOstrel,
                               const float *pfShapeParameters, int iQuiet);

// ppfShapeTerm = wAV * ppfAttractionValleyShapeTerm at band points; with iQuiet 0 prints its
// signed value of largest magnitude.
void ShapeTerm(int N, int M, const OstrelState *psOstrel, const float *pfShapeParameters,
               int iQuiet);

#endif
