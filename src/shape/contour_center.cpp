// Dirac-weighted centre and length of the contour of phi.
#include "shape/contour_center.h"

#include "state/constants.h"

void ContourCenter(int N, int M, const OstrelState *psOstrel, float *pfXCenter, float *pfYCenter,
                   float *pfLengthContour, int iQuiet)
{
    (void)iQuiet;
    float fSum = 0.0f, fSx = 0.0f, fSy = 0.0f;
    for (int x = 1; x < N - 1; x++) {
        const float *pfDirac = psOstrel->ppfDirac[x];
        for (int y = 1; y < M - 1; y++) {
            const float fDelta = pfDirac[y];
            if (fDelta > kfDiracBand) {
                fSum += fDelta;
                fSx += fDelta * static_cast<float>(x);
                fSy += fDelta * static_cast<float>(y);
            }
        }
    }
    // no band point: no centre to compute, the previous one stays
    if (fSum > 0.0f) {
        *pfXCenter = fSx / fSum;
        *pfYCenter = fSy / fSum;
    }
    *pfLengthContour = fSum;
}
