// The centre and length of the contour of phi, from its smoothed Dirac.
#ifndef OSTREL_SHAPE_CONTOUR_CENTER_H
#define OSTREL_SHAPE_CONTOUR_CENTER_H

#include "state/ostrel_state.h"

// Dirac-weighted centre and length of the contour of phi over the grid interior:
// *pfLengthContour = sum of delta, centre = sum of delta*(x, y) / that sum, over the points with
// ppfDirac > 0.0001. With no such point the centre keeps its value and the length becomes 0.
// iQuiet is not used.
void ContourCenter(int N, int M, const OstrelState *psOstrel, float *pfXCenter, float *pfYCenter,
                   float *pfLengthContour, int iQuiet);

#endif
