// One-sided differences and the upwind gradient norm of phi on the Dirac band.
#ifndef OSTREL_SEGMENTATION_UPWIND_H
#define OSTREL_SEGMENTATION_UPWIND_H

#include "segmentation/ostrel_state.h"

// Band threshold shared by every routine of the loop: a point moves when its Dirac exceeds it.
constexpr float kfDiracBand = 0.0001f;

// At every point with ppfDirac > 0.0001 writes ppfDxMinus = phi[x][y] - phi[x-1][y],
// ppfDxPlus = phi[x+1][y] - phi[x][y], ppfDyMinus, ppfDyPlus likewise along y (0 where the
// neighbour lies outside the grid), and ppfGradNorm = sqrt(ax^2 + ay^2) in double with
// ax = max(max(DxMinus, 0), -min(DxPlus, 0)) and ay likewise (Godunov norm for a positive speed).
// Points outside the band keep their values.
void UpwindGradient(int N, int M, const OstrelState *psOstrel);

#endif
