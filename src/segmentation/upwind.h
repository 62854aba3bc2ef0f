// One-sided differences and the upwind gradient norm of phi on the Dirac band.
#ifndef OSTREL_SEGMENTATION_UPWIND_H
#define OSTREL_SEGMENTATION_UPWIND_H

#include "state/constants.h"
#include "state/ostrel_state.h"

#include <cmath>

// At every point with ppfDirac > 0.0001 writes ppfDxMinus = phi[x][y] - phi[x-1][y],
// ppfDxPlus = phi[x+1][y] - phi[x][y], ppfDyMinus, ppfDyPlus likewise along y (0 where the
// neighbour lies outside the grid), and ppfGradNorm = sqrt(ax^2 + ay^2) in double with
// ax = max(max(DxMinus, 0), -min(DxPlus, 0)) and ay likewise (Godunov norm for a positive speed).
// Points outside the band keep their values.
void UpwindGradient(int N, int M, const OstrelState *psOstrel);

// The same at the one point (x, y).
inline void UpwindGradientAt(const OstrelState &s, int N, int M, int x, int y)
{
    const float *pfPhi = s.ppfPhi[x];
    const float fPhi = pfPhi[y];
    const float fDxMinus = x > 0 ? fPhi - s.ppfPhi[x - 1][y] : 0.0f;
    const float fDxPlus = x < N - 1 ? s.ppfPhi[x + 1][y] - fPhi : 0.0f;
    const float fDyMinus = y > 0 ? fPhi - pfPhi[y - 1] : 0.0f;
    const float fDyPlus = y < M - 1 ? pfPhi[y + 1] - fPhi : 0.0f;
    s.ppfDxMinus[x][y] = fDxMinus;
    s.ppfDxPlus[x][y] = fDxPlus;
    s.ppfDyMinus[x][y] = fDyMinus;
    s.ppfDyPlus[x][y] = fDyPlus;
    const float fAx = fDxMinus > 0.0f ? fDxMinus : 0.0f, fBx = fDxPlus < 0.0f ? fDxPlus : 0.0f;
    const float fAy = fDyMinus > 0.0f ? fDyMinus : 0.0f, fBy = fDyPlus < 0.0f ? fDyPlus : 0.0f;
    const double dAx = fAx > -fBx ? fAx : -fBx;
    const double dAy = fAy > -fBy ? fAy : -fBy;
    s.ppfGradNorm[x][y] = static_cast<float>(std::sqrt(dAx * dAx + dAy * dAy));
}

#endif
