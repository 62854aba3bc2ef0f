// Piecewise-smooth region term: smoothing step, extension step, force and contour length.
#include "region/region_force.h"

#include <climits>
#include <cmath>
#include <cstddef>

#include "parallel/parallel_for.h"
#include "seam/seam.h"
#include "region/extension.h"
#include "state/band_lists.h"
#include "state/constants.h"

namespace {


inline float fImage(const float *pfImage, int M, int x, int y)
{
    return pfImage[static_cast<size_t>(x) * static_cast<size_t>(M) + static_cast<size_t>(y)];
}

// Recomputation period: entry 2 truncated toward zero; below 1 (or not a number) it counts as 1.
int iPeriod(float fPeriod)
{
    if (!(fPeriod >= 1.0f))
        return 1;
    if (fPeriod >= 2147483520.0f) // largest float below 2^31
        return INT_MAX;
    return static_cast<int>(fPeriod);
}

// One explicit step at (x, y) of 1/2 int W ((u - I)^2 + mu |grad u|^2) from U, with the
// half-sum conductances of W on the four axis links.
inline float fSmoothingStep(FloatGrid U, FloatGrid W, int x, int y, float fImageValue,
                            float fWeightGradTerm, float fTimeStep)
{
    float u = U[x][y];
    float w = W[x][y];
    float tXPlus = (w + W[x + 1][y]) * (U[x + 1][y] - u) / 2.0f;
    float tXMinus = (w + W[x - 1][y]) * (u - U[x - 1][y]) / 2.0f;
    float tYPlus = (w + W[x][y + 1]) * (U[x][y + 1] - u) / 2.0f;
    float tYMinus = (w + W[x][y - 1]) * (u - U[x][y - 1]) / 2.0f;
    float fDiv = tXPlus - tXMinus + tYPlus - tYMinus;
    return u - fTimeStep * (w * (u - fImageValue) - fWeightGradTerm * fDiv);
}

// Derivative of U along one axis: central when both neighbours are usable, else forward when
// the upper one is, else backward (the point's own value is not tested).
inline float fOneSidedDerivative(float fLower, float fSelf, float fUpper)
{
    int iUpper = std::fabs(fUpper) < kfFarValue;
    int iLower = std::fabs(fLower) < kfFarValue;
    if (iUpper && iLower)
        return (fUpper - fLower) / 2.0f;
    if (iUpper)
        return fUpper - fSelf;
    return fSelf - fLower;
}

// G2Uin and G2Uout at interior points, each on its own side, -1024.0 on the other.
void SquaredGradientNorms(int N, int M, const OstrelState *psOstrel)
{
    const float h = psOstrel->fHeavisideZero;
    // every point on its own: the interior columns are shared among the threads
    parallel_for_chunks(N - 2, parallel_line_grain(M), [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        for (int x = 1 + static_cast<int>(iBegin); x <= static_cast<int>(iEnd); x++)
            for (int y = 1; y <= M - 2; y++) {
                int iInside = psOstrel->ppfHeavisideIn[x][y] >= h;
                FloatGrid U = iInside ? psOstrel->ppfUin : psOstrel->ppfUout;
                float gx = fOneSidedDerivative(U[x - 1][y], U[x][y], U[x + 1][y]);
                float gy = fOneSidedDerivative(U[x][y - 1], U[x][y], U[x][y + 1]);
                float g2 = gx * gx + gy * gy;
                psOstrel->ppfG2Uin[x][y] = iInside ? g2 : kfUndefined;
                psOstrel->ppfG2Uout[x][y] = iInside ? kfUndefined : g2;
            }
    });
}

// One extension with its error line and, when not quiet, its timing line (pcFormat).
void TimedExtension(const int *piDims, FloatGrid g, int iWorkingCopy, const char *pcFormat,
                    int iQuiet, MarchWorkspace *psWorkspace)
{
    const double dStart = HostClock();
    if (!extensionFMnHnData(piDims, g, iWorkingCopy, psWorkspace))
        HostPrintf("\n\nError in extensionFMnHnData\n");
    const double dEnd = HostClock();
    if (!iQuiet)
        HostPrintf(pcFormat, (dEnd - dStart) / kdClockDivisor);
}

void CopyGrid(FloatGrid ppfTo, FloatGrid ppfFrom, int N, int M)
{
    for (int x = 0; x < N; x++)
        for (int y = 0; y < M; y++)
            ppfTo[x][y] = ppfFrom[x][y];
}

} // namespace

void UpdateUinUout(int N, int M, const OstrelState *psOstrel, const float *pfImage,
                   float fWeightGradTerm, float fTimeStepUinUout)
{
    if (N < 3 || M < 3)
        return;
    const float h = psOstrel->fHeavisideZero;
    FloatGrid Hin = psOstrel->ppfHeavisideIn;
    FloatGrid Uin = psOstrel->ppfUin;
    FloatGrid Uout = psOstrel->ppfUout;
    // each point reads the old values only: the interior columns are shared among the threads
    parallel_for_chunks(N - 2, parallel_line_grain(M), [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        for (int x = 1 + static_cast<int>(iBegin); x <= static_cast<int>(iEnd); x++)
            for (int y = 1; y <= M - 2; y++) {
                int iInside = Hin[x][y] >= h;
                int nInside = (Hin[x - 1][y] >= h) + (Hin[x + 1][y] >= h) +
                              (Hin[x][y - 1] >= h) + (Hin[x][y + 1] >= h);
                Uin[x][y] = kfUndefined;
                Uout[x][y] = kfUndefined;
                float I = fImage(pfImage, M, x, y);
                if (iInside && nInside == 4)
                    Uin[x][y] = fSmoothingStep(psOstrel->ppfUinOld, Hin, x, y, I,
                                               fWeightGradTerm, fTimeStepUinUout);
                else if (!iInside && nInside == 0) // outside: the fidelity weight is Hout
                    Uout[x][y] = fSmoothingStep(psOstrel->ppfUoutOld, psOstrel->ppfHeavisideOut,
                                                x, y, I, fWeightGradTerm, fTimeStepUinUout);
            }
    });
    GridCopyBorderRing(Uin, M, N);
    GridCopyBorderRing(Uout, M, N);
}

void ExtensionUinUout(int N, int M, const OstrelState *psOstrel, int iQuiet)
{
    const int piDims[2] = {M, N};
    const OstrelState &s = *psOstrel;
    MarchWorkspace *psWork = s.psMarchWorkspace; // shared by the four marches
    SquaredGradientNorms(N, M, psOstrel);
    TimedExtension(piDims, s.ppfUin, EXTENSION_COPY,
                   "\nComputing Time for Uin extension = %.2f sec\n", iQuiet, psWork);
    TimedExtension(piDims, s.ppfUout, EXTENSION_COPY,
                   "Computing Time for Uout extension = %.2f sec\n", iQuiet, psWork);
    CopyGrid(s.ppfUinOld, s.ppfUin, N, M);
    CopyGrid(s.ppfUoutOld, s.ppfUout, N, M);
    TimedExtension(piDims, s.ppfG2Uin, EXTENSION_IN_PLACE,
                   "Computing Time for G2Uin extension = %.2f sec\n", iQuiet, psWork);
    TimedExtension(piDims, s.ppfG2Uout, EXTENSION_IN_PLACE,
                   "Computing Time for G2Uout extension = %.2f sec\n\n", iQuiet, psWork);
}

void RegionForce(int N, int M, const OstrelState *psOstrel, const float *pfImage,
                 float fWeightRegionTerm, float fWeightGradTerm, int iQuiet)
{
    float fMaxFid = 0.0f, fMaxGrad = 0.0f, fMaxForce = 0.0f;
    for (int x = 1; x <= N - 2; x++)
        for (int y = 1; y <= M - 2; y++) {
            float I = fImage(pfImage, M, x, y);
            float fIn = psOstrel->ppfUin[x][y] - I;
            float fOut = psOstrel->ppfUout[x][y] - I;
            float fFid = fIn * fIn - fOut * fOut;
            float fGrad = psOstrel->ppfG2Uin[x][y] - psOstrel->ppfG2Uout[x][y];
            float fForce = fFid + fWeightGradTerm * fGrad;
            psOstrel->ppfRegionTerm[x][y] = fForce;
            if (!iQuiet) {
                fMaxFid = std::fabs(fFid) > fMaxFid ? std::fabs(fFid) : fMaxFid;
                fMaxGrad = std::fabs(fGrad) > fMaxGrad ? std::fabs(fGrad) : fMaxGrad;
                fMaxForce = std::fabs(fForce) > fMaxForce ? std::fabs(fForce) : fMaxForce;
            }
        }
    if (iQuiet)
        return;
    HostPrintf("\nfMaxFidelityTermMS*fWeight (RegionTerm)= %.3f\n", fWeightRegionTerm * fMaxFid);
    HostPrintf("fMaxGradTerm*fWeight (RegionTerm)= %.3f\n",
               fWeightRegionTerm * fWeightGradTerm * fMaxGrad);
    HostPrintf("fMaxMSTerm (RegionTerm)= %.3f\n\n", fWeightRegionTerm * fMaxForce);
}

float LengthShapePrior(int N, int M, const OstrelState *psOstrel)
{
    FloatGrid psi = psOstrel->ppfShapePrior;
    const BandLists *psB = psOstrel->psBands;
    const BandList *psList = psB && psB->bPsiCurrent ? &psB->sPsi : nullptr;
    int iCount = 0;
    ForEachBandPoint(psList, psOstrel->ppfDiracShapePrior, N, M, true, [&](int x, int y) {
        if (psi[x][y] <= 0.0f && (psi[x - 1][y] > 0.0f || psi[x + 1][y] > 0.0f ||
                                  psi[x][y - 1] > 0.0f || psi[x][y + 1] > 0.0f))
            iCount++;
    });
    return static_cast<float>(iCount);
}

int iRecomputesUinUout(int N, int M, const float *pfRegionParameters, int iIteration)
{
    const int iUinUoutPeriod = iPeriod(pfRegionParameters[2]);
    return (iIteration == 1 || iIteration % iUinUoutPeriod == 0) && N >= 3 && M >= 3;
}

float UpdateRegionForce(int N, int M, const OstrelState *psOstrel, const float *pfImage,
                        const float *pfRegionParameters, int iQuiet)
{
    const float fWeightRegionTerm = pfRegionParameters[0];
    const float fWeightGradTerm = pfRegionParameters[1];
    const float fTimeStepUinUout = pfRegionParameters[3];

    if (iRecomputesUinUout(N, M, pfRegionParameters, psOstrel->iIteration)) {
        if (!iQuiet)
            HostPrintf("Compute New Uin and Uout in RegionTerm.\n");
        UpdateUinUout(N, M, psOstrel, pfImage, fWeightGradTerm, fTimeStepUinUout);
        ExtensionUinUout(N, M, psOstrel, iQuiet);
        RegionForce(N, M, psOstrel, pfImage, fWeightRegionTerm, fWeightGradTerm, iQuiet);
    }

    float fLengthShapePrior = LengthShapePrior(N, M, psOstrel);
    if (!iQuiet)
        HostPrintf("fLengthShapePrior = %.2f\n", fLengthShapePrior);
    return fLengthShapePrior;
}
