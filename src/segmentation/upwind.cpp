// Upwind differences and gradient norm on the Dirac band.
#include "segmentation/upwind.h"

#include "state/band_lists.h"

void UpwindGradient(int N, int M, const OstrelState *psOstrel)
{
    const OstrelState &s = *psOstrel;
    // one visit per point computes all four differences and the norm: each value depends only on
    // phi, so the result is that of separate passes
    const BandList *psList = s.psBands ? &s.psBands->sDirac : nullptr;
    ForEachBandPoint(psList, s.ppfDirac, N, M, false,
                     [&](int x, int y) { UpwindGradientAt(s, N, M, x, y); });
}
