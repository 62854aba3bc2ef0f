// Dirac-weighted centre and length of the contour of phi.
#include "shape/contour_center.h"

#include "state/band_lists.h"
#include "state/constants.h"

void ContourCenter(int N, int M, const OstrelState *psOstrel, float *pfXCenter, float *pfYCenter,
                   float *pfLengthContour, int iQuiet)
{
    (void)iQuiet;
    float fSum = 0.0f, fSx = 0.0f, fSy = 0.0f;
    const BandList *psList = psOstrel->psBands ? &psOstrel->psBands->sDirac : nullptr;
    FloatGrid ppfDirac = psOstrel->ppfDirac;
    ForEachBandPoint(psList, ppfDirac, N, M, true, [&](int x, int y) {
        const float fDelta = ppfDirac[x][y];
        fSum += fDelta;
        fSx += fDelta * static_cast<float>(x);
        fSy += fDelta * static_cast<float>(y);
    });
    // no band point: no centre to compute, the previous one stays
    if (fSum > 0.0f) {
        *pfXCenter = fSx / fSum;
        *pfYCenter = fSy / fSum;
    }
    *pfLengthContour = fSum;
}
