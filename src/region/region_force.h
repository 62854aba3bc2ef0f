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

#include "state/ostrel_state.h"

// The region step of one iteration. In iterations 0 and 1 and every iUinUoutPeriod-th (a period
// below 1 counts as 1) prints "Compute New Uin and Uout in RegionTerm.\n" and runs UpdateUinUout,
// ExtensionUinUout and RegionForce; otherwise the grids keep their values. Then returns
// LengthShapePrior, printed as "fLengthShapePrior = %.2f\n". Prints only when iQuiet is 0.
float UpdateRegionForce(int N, int M, const OstrelState *psOstrel, const float *pfImage,
                        const float *pfRegionParameters, int iQuiet);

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
void ExtensionUinUout(int N, int M, const OstrelState *psOstrel, int iQuiet);

// Writes F into the interior of ppfRegionTerm. With iQuiet 0 prints the weighted maxima of the
// fidelity part, the gradient part and F over the interior.
void RegionForce(int N, int M, const OstrelState *psOstrel, const float *pfImage,
                 float fWeightRegionTerm, float fWeightGradTerm, int iQuiet);

// Number of interior points in the shape prior's Dirac band (ppfDiracShapePrior > 0.0001) with
// psi <= 0 and at least one axis neighbour with psi > 0: the length of the prior's contour.
float LengthShapePrior(int N, int M, const OstrelState *psOstrel);

#endif
