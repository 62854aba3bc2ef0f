// The boundary force of the loop: a curvature part and an attraction-valley part on the Dirac
// band, and their weighted sum.
//
// g is the edge indicator (host order, M x N, element (x, y) at y + x*M); pfBoundaryWeights holds
// w0 = fWeightBoundaryTerm, w1 = fWeightCurvatureTerm, w2 = fWeightAttractionValleyTerm. The
// curvature and attraction-valley parts are written only at interior band points (1 <= x <= N-2,
// 1 <= y <= M-2, Dirac > 0.0001), so they stay 0 on the border. With iQuiet 0 each routine prints
// its weighted signed maximum (first value of largest magnitude over the interior band).
#ifndef OSTREL_SEGMENTATION_BOUNDARY_TERM_H
#define OSTREL_SEGMENTATION_BOUNDARY_TERM_H

#include "state/ostrel_state.h"

// ppfAttractionValleyTerm = (max(gx,0) DxPlus + min(gx,0) DxMinus + max(gy,0) DyPlus +
// min(gy,0) DyMinus) * (Dirac / GradNorm), with central differences gx, gy of g. Where GradNorm is
// 0 the quotient has no finite value and 0 is stored. Does nothing when w2 <= 0. Needs the
// differences of UpwindGradient.
void AttractionValleyTerm(int N, int M, const OstrelState *psOstrel, const float *pfEdge,
                          const float *pfBoundaryWeights, int iQuiet);

// ppfCurvatureTerm = kappa * Dirac * g, kappa the curvature of phi by central differences, 0 where
// the central gradient norm is 0.0001 or less, clamped to [-2, 2]. Does nothing when w1 <= 0.
void CurvatureTerm(int N, int M, const OstrelState *psOstrel, const float *pfEdge,
                   const float *pfBoundaryWeights, int iQuiet);

// ppfBoundaryTerm = w1 * CurvatureTerm + w2 * AttractionValleyTerm at every band point.
void BoundaryTerm(int N, int M, const OstrelState *psOstrel, const float *pfBoundaryWeights,
                  int iQuiet);

// UpwindGradient, AttractionValleyTerm, CurvatureTerm and BoundaryTerm in one visit of the band,
// with the same values and the same printed lines in the same order.
void BoundaryForce(int N, int M, const OstrelState *psOstrel, const float *pfEdge,
                   const float *pfBoundaryWeights, int iQuiet);

#endif
