// One-sided differences and the upwind gradient norm of phi on the Dirac band.
#ifndef OSTREL_SEGMENTATION_UPWIND_H
#define OSTREL_SEGMENTATION_UPWIND_H

#include "state/constants.h"
#include "state/ostrel_state.h"

// At every point with ppfDirac > 0.0001 writes ppfDxMinus = phi[x][y] - phi[x-1][y],
// ppfDxPlus = phi[x+1][y] - phi[x][y], ppfDyMinus, ppfDyPlus likewise along y (0 where the
// neighbour lies outside the grid), and ppfGradNorm = sqrt(ax^2 + ay^2) in double with
// ax = max(max(DxMinus, 0), -min(DxPlus, 0)) and ay likewise (Godunov norm for a positive speed).
// Points outside the band keep their values.
void UpwindGradient(int N, int M, const OstrelState *psOstrel);

#endif
