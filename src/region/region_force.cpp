// Piecewise-smooth region term: smoothing step, extension step, force and contour length.
#if defined(__GNUC__) && !defined(__clang__)
// Eight-float vectors are passed by value here only between routines of this file that are
// inlined into one another (and into each clone), never across a call between code built for
// different registers, which is what GCC's note on their passing is about.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#include "region/region_force.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "kernel/float4.h"
#include "kernel/float8.h"
#include "parallel/parallel_for.h"
#include "seam/seam.h"
#include "region/extension.h"
#include "state/band_lists.h"
#include "state/constants.h"

namespace {

#if defined(__GNUC__)
// Eight lanes of floats and of their masks (the AVX2 clones hold them in one register each).
typedef float Lanes8 __attribute__((vector_size(32)));
typedef int32_t Masks8 __attribute__((vector_size(32)));
// The lambdas that take or give them are always inlined into the routine (or clone) using them.
#define OSTREL_LAMBDA_INLINE __attribute__((always_inline))
OSTREL_INLINE Lanes8 LoadLanes8(const float *pf)
{
    Lanes8 v;
    std::memcpy(&v, pf, sizeof v);
    return v;
}
#endif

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
// half-sum conductances of W on the four axis links; pfUm, pfU0, pfUp are the columns x - 1, x,
// x + 1 of U, likewise for W.
inline float fSmoothingStepAt(const float *pfUm, const float *pfU0, const float *pfUp,
                              const float *pfWm, const float *pfW0, const float *pfWp, int y,
                              float fImageValue, float fWeightGradTerm, float fTimeStep)
{
    float u = pfU0[y];
    float w = pfW0[y];
    float tXPlus = (w + pfWp[y]) * (pfUp[y] - u) / 2.0f;
    float tXMinus = (w + pfWm[y]) * (u - pfUm[y]) / 2.0f;
    float tYPlus = (w + pfW0[y + 1]) * (pfU0[y + 1] - u) / 2.0f;
    float tYMinus = (w + pfW0[y - 1]) * (u - pfU0[y - 1]) / 2.0f;
    float fDiv = tXPlus - tXMinus + tYPlus - tYMinus;
    return u - fTimeStep * (w * (u - fImageValue) - fWeightGradTerm * fDiv);
}

// The smoothing step of Uin and Uout on the interior of one column (rows 1 .. M - 2) from the
// columns x - 1, x, x + 1 of Hin (pfH*), Hout (pfO*), UinOld (pfI*) and UoutOld (pfU*): Uin where
// the point and its four neighbours are inside, Uout where none of them is, kfUndefined
// elsewhere. Both steps are made at every point and the one that applies is kept, so the loop
// runs without branches; each value is the point's own formula.
OSTREL_WIDE_CLONES
void SmoothingColumn(const float *__restrict pfHm, const float *__restrict pfH0,
                     const float *__restrict pfHp, const float *__restrict pfOm,
                     const float *__restrict pfO0, const float *__restrict pfOp,
                     const float *__restrict pfIm, const float *__restrict pfI0,
                     const float *__restrict pfIp, const float *__restrict pfUm,
                     const float *__restrict pfU0, const float *__restrict pfUp,
                     const float *__restrict pfImg, float *__restrict pfIn,
                     float *__restrict pfOut, int M, float h, float fWeightGradTerm,
                     float fTimeStep)
{
    int y = 1;
#if defined(__GNUC__)
    // eight rows at a time in vector registers: the same operations on each lane
    typedef Lanes8 VL;
    typedef Masks8 ML;
    auto load = [](const float *pf) OSTREL_LAMBDA_INLINE { return LoadLanes8(pf); };
    auto step = [&](const float *pfUm_, const float *pfU0_, const float *pfUp_,
                    const float *pfWm_, const float *pfW0_, const float *pfWp_, int i,
                    const VL &vI) OSTREL_LAMBDA_INLINE {
        const VL u = load(pfU0_ + i), w = load(pfW0_ + i);
        const VL tXPlus = (w + load(pfWp_ + i)) * (load(pfUp_ + i) - u) / 2.0f;
        const VL tXMinus = (w + load(pfWm_ + i)) * (u - load(pfUm_ + i)) / 2.0f;
        const VL tYPlus = (w + load(pfW0_ + i + 1)) * (load(pfU0_ + i + 1) - u) / 2.0f;
        const VL tYMinus = (w + load(pfW0_ + i - 1)) * (u - load(pfU0_ + i - 1)) / 2.0f;
        const VL fDiv = tXPlus - tXMinus + tYPlus - tYMinus;
        return u - fTimeStep * (w * (u - vI) - fWeightGradTerm * fDiv);
    };
    const VL vH = VL{} + h;
    const ML iUndefined = (ML)(VL{} + kfUndefined);
    for (; y + 7 <= M - 2; y += 8) {
        const ML b0 = load(pfH0 + y) >= vH, b1 = load(pfHm + y) >= vH,
                 b2 = load(pfHp + y) >= vH, b3 = load(pfH0 + y - 1) >= vH,
                 b4 = load(pfH0 + y + 1) >= vH;
        const ML bIn = b0 & b1 & b2 & b3 & b4;
        const ML bOut = ~(b0 | b1 | b2 | b3 | b4);
        const VL vI = load(pfImg + y);
        const ML iIn = (ML)step(pfIm, pfI0, pfIp, pfHm, pfH0, pfHp, y, vI);
        const ML iOut = (ML)step(pfUm, pfU0, pfUp, pfOm, pfO0, pfOp, y, vI);
        const VL vIn = (VL)((iIn & bIn) | (iUndefined & ~bIn));
        const VL vOut = (VL)((iOut & bOut) | (iUndefined & ~bOut));
        std::memcpy(pfIn + y, &vIn, sizeof vIn);
        std::memcpy(pfOut + y, &vOut, sizeof vOut);
    }
#endif
    for (; y <= M - 2; y++) {
        const bool b0 = pfH0[y] >= h, b1 = pfHm[y] >= h, b2 = pfHp[y] >= h,
                   b3 = pfH0[y - 1] >= h, b4 = pfH0[y + 1] >= h;
        const bool bIn = b0 & b1 & b2 & b3 & b4;
        const bool bOut = !(b0 | b1 | b2 | b3 | b4);
        const float I = pfImg[y];
        const float fIn =
            fSmoothingStepAt(pfIm, pfI0, pfIp, pfHm, pfH0, pfHp, y, I, fWeightGradTerm, fTimeStep);
        // outside: the fidelity weight is Hout
        const float fOut =
            fSmoothingStepAt(pfUm, pfU0, pfUp, pfOm, pfO0, pfOp, y, I, fWeightGradTerm, fTimeStep);
        pfIn[y] = bIn ? fIn : kfUndefined;
        pfOut[y] = bOut ? fOut : kfUndefined;
    }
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

// G2Uin and G2Uout on the interior of one column (rows 1 .. M - 2), each on its own side (Hin at
// or above h: inside), -1024.0 on the other; pfIm, pfI0, pfIp are the columns x - 1, x, x + 1 of
// Uin, pfUm, pfU0, pfUp those of Uout.
OSTREL_WIDE_CLONES
void GradientColumn(const float *__restrict pfH0, const float *__restrict pfIm,
                    const float *__restrict pfI0, const float *__restrict pfIp,
                    const float *__restrict pfUm, const float *__restrict pfU0,
                    const float *__restrict pfUp, float *__restrict pfG2In,
                    float *__restrict pfG2Out, int M, float h)
{
    int y = 1;
#if defined(__GNUC__)
    // eight rows at a time: both sides' derivatives in every form, the one that applies kept
    // (fOneSidedDerivative lane by lane)
    typedef Lanes8 VL;
    typedef Masks8 ML;
    auto load = [](const float *pf) OSTREL_LAMBDA_INLINE { return LoadLanes8(pf); };
    auto pick = [](const ML &m, const VL &a, const VL &b) OSTREL_LAMBDA_INLINE {
        return (VL)(((ML)a & m) | ((ML)b & ~m));
    };
    auto absv = [](const VL &v) OSTREL_LAMBDA_INLINE { return (VL)((ML)v & (ML{} + 0x7fffffff)); };
    const VL vFar = VL{} + kfFarValue, vH = VL{} + h, vUndefined = VL{} + kfUndefined;
    auto derivative = [&](const VL &fLower, const VL &fSelf,
                          const VL &fUpper) OSTREL_LAMBDA_INLINE {
        const ML iUpper = absv(fUpper) < vFar;
        const ML iLower = absv(fLower) < vFar;
        return pick(iUpper & iLower, (fUpper - fLower) / 2.0f,
                    pick(iUpper, fUpper - fSelf, fSelf - fLower));
    };
    for (; y + 7 <= M - 2; y += 8) {
        const ML iInside = load(pfH0 + y) >= vH;
        const VL vM = pick(iInside, load(pfIm + y), load(pfUm + y));
        const VL v0 = pick(iInside, load(pfI0 + y), load(pfU0 + y));
        const VL vP = pick(iInside, load(pfIp + y), load(pfUp + y));
        const VL vDown = pick(iInside, load(pfI0 + y - 1), load(pfU0 + y - 1));
        const VL vUp = pick(iInside, load(pfI0 + y + 1), load(pfU0 + y + 1));
        const VL gx = derivative(vM, v0, vP);
        const VL gy = derivative(vDown, v0, vUp);
        const VL g2 = gx * gx + gy * gy;
        const VL vIn = pick(iInside, g2, vUndefined), vOut = pick(iInside, vUndefined, g2);
        std::memcpy(pfG2In + y, &vIn, sizeof vIn);
        std::memcpy(pfG2Out + y, &vOut, sizeof vOut);
    }
#endif
    for (; y <= M - 2; y++) {
        const bool bInside = pfH0[y] >= h;
        const float *pfM = bInside ? pfIm : pfUm, *pf0 = bInside ? pfI0 : pfU0,
                    *pfP = bInside ? pfIp : pfUp;
        float gx = fOneSidedDerivative(pfM[y], pf0[y], pfP[y]);
        float gy = fOneSidedDerivative(pf0[y - 1], pf0[y], pf0[y + 1]);
        float g2 = gx * gx + gy * gy;
        pfG2In[y] = bInside ? g2 : kfUndefined;
        pfG2Out[y] = bInside ? kfUndefined : g2;
    }
}

// G2Uin and G2Uout at interior points, each on its own side, -1024.0 on the other.
void SquaredGradientNorms(int N, int M, const OstrelState *psOstrel)
{
    const float h = psOstrel->fHeavisideZero;
    const OstrelState &s = *psOstrel;
    // every point on its own: the interior columns are shared among the threads
    parallel_for_chunks(N - 2, parallel_line_grain(M), [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        for (int x = 1 + static_cast<int>(iBegin); x <= static_cast<int>(iEnd); x++)
            GradientColumn(s.ppfHeavisideIn[x], s.ppfUin[x - 1], s.ppfUin[x], s.ppfUin[x + 1],
                           s.ppfUout[x - 1], s.ppfUout[x], s.ppfUout[x + 1], s.ppfG2Uin[x],
                           s.ppfG2Uout[x], M, h);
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

// One of the four extensions: its grid, working-copy choice and timing line, and the grid its
// extended values are copied into (null: none).
struct ExtensionJob {
    FloatGrid g;
    int iWorkingCopy;
    const char *pcFormat;
    FloatGrid ppfCopyTo;
};

void CopyGrid(FloatGrid ppfTo, FloatGrid ppfFrom, int N, int M)
{
    for (int x = 0; x < N; x++)
        std::memcpy(ppfTo[x], ppfFrom[x], static_cast<size_t>(M) * sizeof(float));
}

} // namespace

void UpdateUinUout(int N, int M, const OstrelState *psOstrel, const float *pfImage,
                   float fWeightGradTerm, float fTimeStepUinUout)
{
    if (N < 3 || M < 3)
        return;
    const float h = psOstrel->fHeavisideZero;
    const OstrelState &s = *psOstrel;
    // each point reads the old values only: the interior columns are shared among the threads
    parallel_for_chunks(N - 2, parallel_line_grain(M), [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        for (int x = 1 + static_cast<int>(iBegin); x <= static_cast<int>(iEnd); x++) {
            const float *__restrict pfHm = s.ppfHeavisideIn[x - 1];
            const float *__restrict pfH0 = s.ppfHeavisideIn[x];
            const float *__restrict pfHp = s.ppfHeavisideIn[x + 1];
            const float *__restrict pfOm = s.ppfHeavisideOut[x - 1];
            const float *__restrict pfO0 = s.ppfHeavisideOut[x];
            const float *__restrict pfOp = s.ppfHeavisideOut[x + 1];
            const float *__restrict pfIm = s.ppfUinOld[x - 1];
            const float *__restrict pfI0 = s.ppfUinOld[x];
            const float *__restrict pfIp = s.ppfUinOld[x + 1];
            const float *__restrict pfUm = s.ppfUoutOld[x - 1];
            const float *__restrict pfU0 = s.ppfUoutOld[x];
            const float *__restrict pfUp = s.ppfUoutOld[x + 1];
            const float *__restrict pfImg = pfImage + static_cast<size_t>(x) * static_cast<size_t>(M);
            float *__restrict pfIn = s.ppfUin[x];
            float *__restrict pfOut = s.ppfUout[x];
            SmoothingColumn(pfHm, pfH0, pfHp, pfOm, pfO0, pfOp, pfIm, pfI0, pfIp, pfUm, pfU0,
                            pfUp, pfImg, pfIn, pfOut, M, h, fWeightGradTerm, fTimeStepUinUout);
        }
    });
    GridCopyBorderRing(s.ppfUin, M, N);
    GridCopyBorderRing(s.ppfUout, M, N);
}

int iExtensionGroups(int iThreads)
{
    if (iThreads >= kiExtensionsAtOnce)
        return kiExtensionsAtOnce;
    return iThreads >= 2 ? 2 : 1;
}

int iExtensionBlocksObtain(ExtensionBlocks *psBlocks, int M, int N)
{
    *psBlocks = ExtensionBlocks{};
    const int nBlocks = iExtensionGroups(parallel_threads()) - 1;
    for (int b = 0; b < nBlocks; b++) {
        if (!iMarchWorkspaceObtain(&psBlocks->asBlocks[b], M, N)) {
            ExtensionBlocksRelease(psBlocks);
            return 0;
        }
        psBlocks->nBlocks = b + 1;
    }
    return nBlocks > 0;
}

void ExtensionBlocksRelease(ExtensionBlocks *psBlocks)
{
    for (MarchWorkspace &sBlock : psBlocks->asBlocks)
        MarchWorkspaceRelease(&sBlock);
    psBlocks->nBlocks = 0;
}

namespace {

// The blocks of the groups the extensions run in side by side on this run state and grid size
// (the workspace's, then the extension blocks, each serving this size); their count, 0 when the
// extensions run one after another.
int iGroupBlocks(int N, int M, const OstrelState &s, MarchWorkspace **apsBlocks)
{
    int nGroups = 0;
    if (s.psExtensionBlocks && psMarchWorkspaceFor(s.psMarchWorkspace, M, N)) {
        apsBlocks[nGroups++] = s.psMarchWorkspace;
        for (int b = 0; b < s.psExtensionBlocks->nBlocks; b++)
            if (psMarchWorkspaceFor(&s.psExtensionBlocks->asBlocks[b], M, N))
                apsBlocks[nGroups++] = &s.psExtensionBlocks->asBlocks[b];
    }
    return nGroups == 2 || nGroups == kiExtensionsAtOnce ? nGroups : 0;
}

} // namespace

int iExtensionsLeaveThreads(int N, int M, const OstrelState *psOstrel)
{
    MarchWorkspace *apsBlocks[kiExtensionsAtOnce] = {};
    const int nGroups = iGroupBlocks(N, M, *psOstrel, apsBlocks);
    return nGroups > 0 && parallel_threads() > nGroups;
}

void ExtensionUinUout(int N, int M, const OstrelState *psOstrel, int iQuiet,
                      const SideWork *pasSide, int nSide)
{
    const int piDims[2] = {M, N};
    const OstrelState &s = *psOstrel;
    SquaredGradientNorms(N, M, psOstrel);
    const ExtensionJob asJobs[kiExtensionsAtOnce] = {
        {s.ppfUin, EXTENSION_COPY, "\nComputing Time for Uin extension = %.2f sec\n", s.ppfUinOld},
        {s.ppfUout, EXTENSION_COPY, "Computing Time for Uout extension = %.2f sec\n", s.ppfUoutOld},
        {s.ppfG2Uin, EXTENSION_IN_PLACE, "Computing Time for G2Uin extension = %.2f sec\n",
         nullptr},
        {s.ppfG2Uout, EXTENSION_IN_PLACE, "Computing Time for G2Uout extension = %.2f sec\n\n",
         nullptr}};
    if (nSide < 0 || !pasSide)
        nSide = 0;
    if (nSide > kiRegionSideWorks)
        nSide = kiRegionSideWorks;

    MarchWorkspace *apsBlocks[kiExtensionsAtOnce] = {};
    const int nGroups = iGroupBlocks(N, M, s, apsBlocks);
    if (nGroups == 0) {
        // one after another on the workspace (or on per-call memory)
        MarchWorkspace *psWork = s.psMarchWorkspace;
        for (int e = 0; e < 2; e++)
            TimedExtension(piDims, asJobs[e].g, asJobs[e].iWorkingCopy, asJobs[e].pcFormat, iQuiet,
                           psWork);
        CopyGrid(s.ppfUinOld, s.ppfUin, N, M);
        CopyGrid(s.ppfUoutOld, s.ppfUout, N, M);
        for (int e = 2; e < kiExtensionsAtOnce; e++)
            TimedExtension(piDims, asJobs[e].g, asJobs[e].iWorkingCopy, asJobs[e].pcFormat, iQuiet,
                           psWork);
        for (int w = 0; w < nSide; w++)
            pasSide[w].pfnRun(pasSide[w].pvContext);
        return;
    }
    // Side by side: each extension reads and writes its own grid alone (G2Uin and G2Uout were
    // taken from Uin and Uout above), and each copy reads the grid its group has just extended
    // and writes a grid none of the others reads. Extension e runs in group e of four, or of two
    // in group aiOfTwo[e]: Uin with G2Uout and Uout with G2Uin, a march from the inside with
    // one from the outside, as their costs follow the side they start from. A group runs on its
    // block, which every extension leaves clean; on a block lent for this size nothing is
    // obtained or printed. With threads to spare the side works are further items of the same
    // loop, else they follow it. The lines are printed here afterwards, in the order above.
    const int nBeside = parallel_threads() > nGroups ? nSide : 0;
    const int aiOfTwo[kiExtensionsAtOnce] = {0, 1, 1, 0};
    int aiDone[kiExtensionsAtOnce] = {};
    double adSeconds[kiExtensionsAtOnce] = {};
    parallel_for_chunks(nGroups + nBeside, 1, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        for (ptrdiff_t iItem = iBegin; iItem < iEnd; iItem++) {
            if (iItem >= nGroups) {
                const SideWork &w = pasSide[iItem - nGroups];
                w.pfnRun(w.pvContext);
                continue;
            }
            for (int e = 0; e < kiExtensionsAtOnce; e++) {
                if ((nGroups == kiExtensionsAtOnce ? e : aiOfTwo[e]) != iItem)
                    continue;
                const ExtensionJob &j = asJobs[e];
                const double dStart = HostClock();
                aiDone[e] = extensionFMnHnData(piDims, j.g, j.iWorkingCopy, apsBlocks[iItem]);
                adSeconds[e] = (HostClock() - dStart) / kdClockDivisor;
                if (j.ppfCopyTo)
                    CopyGrid(j.ppfCopyTo, j.g, N, M);
            }
        }
    });
    for (int w = nBeside; w < nSide; w++)
        pasSide[w].pfnRun(pasSide[w].pvContext);
    for (int e = 0; e < kiExtensionsAtOnce; e++) {
        if (!aiDone[e])
            HostPrintf("\n\nError in extensionFMnHnData\n");
        if (!iQuiet)
            HostPrintf(asJobs[e].pcFormat, adSeconds[e]);
    }
}

namespace {

// The force of the interior rows 1 .. M - 2 of one column, and (bMaxima) the largest magnitudes
// of its fidelity, gradient and force terms kept in eight lanes each (afMax[3][8], NaN left out,
// so that the lanes' maxima are those of a pass point by point).
OSTREL_WIDE_CLONES
void RegionForceColumn(const float *__restrict pfImg, const float *__restrict pfUin,
                       const float *__restrict pfUout, const float *__restrict pfG2In,
                       const float *__restrict pfG2Out, float *__restrict pfForce, int M,
                       float fWeightGradTerm, bool bMaxima, float (*afMax)[8])
{
    // the point's terms: fidelity (Uin - I)^2 - (Uout - I)^2, gradient |grad Uin|^2 -
    // |grad Uout|^2, and the force from them
    auto terms = [&](int y, float *pfFid, float *pfGrad) {
        const float I = pfImg[y];
        const float fIn = pfUin[y] - I;
        const float fOut = pfUout[y] - I;
        *pfFid = fIn * fIn - fOut * fOut;
        *pfGrad = pfG2In[y] - pfG2Out[y];
        return *pfFid + fWeightGradTerm * *pfGrad;
    };
    if (!bMaxima) {
        for (int y = 1; y <= M - 2; y++) {
            float fFid, fGrad;
            pfForce[y] = terms(y, &fFid, &fGrad);
        }
        return;
    }
    for (int y = 1; y <= M - 2; y++) {
        float fFid, fGrad;
        const float fForce = terms(y, &fFid, &fGrad);
        pfForce[y] = fForce;
        const int j = y & 7;
        afMax[0][j] = std::fabs(fFid) > afMax[0][j] ? std::fabs(fFid) : afMax[0][j];
        afMax[1][j] = std::fabs(fGrad) > afMax[1][j] ? std::fabs(fGrad) : afMax[1][j];
        afMax[2][j] = std::fabs(fForce) > afMax[2][j] ? std::fabs(fForce) : afMax[2][j];
    }
}

} // namespace

void RegionForce(int N, int M, const OstrelState *psOstrel, const float *pfImage,
                 float fWeightRegionTerm, float fWeightGradTerm, int iQuiet)
{
    float afMax[3][8] = {};
    auto columns = [&](int x0, int x1) {
        for (int x = x0; x <= x1; x++)
            RegionForceColumn(pfImage + static_cast<size_t>(x) * static_cast<size_t>(M),
                              psOstrel->ppfUin[x], psOstrel->ppfUout[x], psOstrel->ppfG2Uin[x],
                              psOstrel->ppfG2Uout[x], psOstrel->ppfRegionTerm[x], M,
                              fWeightGradTerm, !iQuiet, afMax);
    };
    if (iQuiet) {
        // every point on its own: the interior columns are shared among the threads, on a small
        // grid kept on this thread (a few operations per point: handing the columns out costs
        // more there, and the sums that follow read the force here)
        if (N > 2)
            parallel_for_chunks(N - 2, parallel_cheap_grain(N - 2, static_cast<ptrdiff_t>(N) * M),
                                [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
                columns(1 + static_cast<int>(iBegin), static_cast<int>(iEnd));
            });
        return;
    }
    columns(1, N - 2); // the maxima on this thread
    float fMaxFid = 0.0f, fMaxGrad = 0.0f, fMaxForce = 0.0f;
    for (int j = 0; j < 8; j++) {
        fMaxFid = afMax[0][j] > fMaxFid ? afMax[0][j] : fMaxFid;
        fMaxGrad = afMax[1][j] > fMaxGrad ? afMax[1][j] : fMaxGrad;
        fMaxForce = afMax[2][j] > fMaxForce ? afMax[2][j] : fMaxForce;
    }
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

int iRegionStepLeavesThreads(int N, int M, const OstrelState *psOstrel,
                             const float *pfRegionParameters)
{
    return iRecomputesUinUout(N, M, pfRegionParameters, psOstrel->iIteration) &&
           iExtensionsLeaveThreads(N, M, psOstrel);
}

namespace {

struct LengthWork {
    int N, M;
    const OstrelState *psOstrel;
    float fLength;
};

void RunLengthWork(void *pv)
{
    LengthWork *ps = static_cast<LengthWork *>(pv);
    ps->fLength = LengthShapePrior(ps->N, ps->M, ps->psOstrel);
}

} // namespace

float UpdateRegionForce(int N, int M, const OstrelState *psOstrel, const float *pfImage,
                        const float *pfRegionParameters, int iQuiet,
                        const SideWork *pasSide, int nSide)
{
    const float fWeightRegionTerm = pfRegionParameters[0];
    const float fWeightGradTerm = pfRegionParameters[1];
    const float fTimeStepUinUout = pfRegionParameters[3];
    if (nSide < 0 || !pasSide)
        nSide = 0;
    if (nSide > kiRegionSideWorks - 1)
        nSide = kiRegionSideWorks - 1;

    // the prior's contour length reads psi and its Dirac alone: with threads to spare it is taken
    // beside the extensions
    LengthWork sLength = {N, M, psOstrel, 0.0f};
    bool bLengthBeside = false;
    if (iRecomputesUinUout(N, M, pfRegionParameters, psOstrel->iIteration)) {
        if (!iQuiet)
            HostPrintf("Compute New Uin and Uout in RegionTerm.\n");
        UpdateUinUout(N, M, psOstrel, pfImage, fWeightGradTerm, fTimeStepUinUout);
        SideWork asSide[kiRegionSideWorks];
        for (int w = 0; w < nSide; w++)
            asSide[w] = pasSide[w];
        bLengthBeside = iExtensionsLeaveThreads(N, M, psOstrel) != 0;
        const int nAll = nSide + (bLengthBeside ? 1 : 0);
        if (bLengthBeside)
            asSide[nSide] = {RunLengthWork, &sLength};
        ExtensionUinUout(N, M, psOstrel, iQuiet, asSide, nAll);
        RegionForce(N, M, psOstrel, pfImage, fWeightRegionTerm, fWeightGradTerm, iQuiet);
    } else {
        for (int w = 0; w < nSide; w++)
            pasSide[w].pfnRun(pasSide[w].pvContext);
    }

    float fLengthShapePrior = bLengthBeside ? sLength.fLength : LengthShapePrior(N, M, psOstrel);
    if (!iQuiet)
        HostPrintf("fLengthShapePrior = %.2f\n", fLengthShapePrior);
    return fLengthShapePrior;
}
