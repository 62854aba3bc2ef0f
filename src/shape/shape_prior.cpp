// The shape prior of one iteration: reconstruction, warp by the pose, re-distancing on the
// enlarging path, derivatives, warped modes, Dirac and Heaviside.
#include "shape/shape_prior.h"
#include "shape/pca_reconstruction.h"
#include "shape/shape_warp.h"
#include "bspline/bspline_group.h"

#include "bspline/bspline_images.h"
#include "kernel/float4.h"
#include "parallel/parallel_for.h"
#include "seam/seam.h"
#include "kernel/sdf.h"
#include "state/band_lists.h"
#include "state/branch.h"
#include "state/constants.h"
#include "state/smoothed_step.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

constexpr float kfEnlargeTest = 0.8f;      // 1/s at or below it: the prior is enlarged

constexpr int kiGroupMax = kiBsplineGroupMax; // warps made in one pass at most

// Everything one call of ShapePrior works with.
struct PriorCall {
    int N, M, K, iShearing, iQuiet;
    const OstrelState *ps;
    const float *pfEigenModes, *pfPose;
    bool bModes;
    bool bBoth; // branch SR follows branch S in this call and reads the prior at every point
    bool bNearLevel; // branch SR alone with band lists: psi is needed exactly only near its
                     // zero level and at the bands' points, its Heaviside elsewhere by sign
    const SideWork *psWork = nullptr; // the caller's work beside psi's conversion, or null
};

// One warp: the grid, its source (mode k of the model, or the grid's own content when pfMode is
// null), its fill value, when its error line is printed, and the mode's coefficients when the
// run holds them (null otherwise).
struct WarpJob {
    FloatGrid ppfGrid;
    const float *pfMode;
    float fFill;
    WarpErrorLine eError;
    const float *pfCoefficients;
    BsplineNearLevel *psNear = nullptr; // null: every point
    bool bBorderRing = true; // at listed points: false leaves the border ring's out
};

// Warp of psi under the transform already loaded, centre printed from it.
void WarpGrid(const PriorCall &c, FloatGrid ppfGrid, int iShearing, float fFill,
              WarpErrorLine eError)
{
    const float *pfT = c.ps->pfSpatialTransform;
    TimedWarp(ppfGrid, nullptr, c.N, c.M, c.ps, iShearing, fFill, c.iQuiet, eError, pfT[0],
              pfT[1]);
}

// The warps one by one (a degree other than 3).
void WarpJobsInTurn(const PriorCall &c, const WarpJob *asJobs, int iCount, FloatGrid ppfMask)
{
    const float *pfT = c.ps->pfSpatialTransform;
    for (int j = 0; j < iCount; j++) {
        if (asJobs[j].pfMode)
            GridFromHost(asJobs[j].ppfGrid, asJobs[j].pfMode, c.M, c.N);
        TimedWarp(asJobs[j].ppfGrid, ppfMask, c.N, c.M, c.ps, c.iShearing, asJobs[j].fFill,
                  c.iQuiet, asJobs[j].eError, pfT[0], pfT[1]);
    }
}

// The caller's side of a group of warps: the jobs, and the lines each prints when finished.
struct GroupJobs {
    const PriorCall *pc;
    const WarpJob *asJobs;
};

void GroupWarpDone(void *pvCaller, int iWarp, int iOk, double dSeconds)
{
    const GroupJobs *psG = static_cast<const GroupJobs *>(pvCaller);
    const PriorCall &c = *psG->pc;
    const float *pfT = c.ps->pfSpatialTransform;
    if (!iOk)
        PrintWarpError(psG->asJobs[iWarp].eError, c.iQuiet);
    else if (c.iQuiet == 0)
        PrintWarpLine(c.N, c.M, pfT, c.iShearing, dSeconds, pfT[0], pfT[1]);
}

// Up to kiGroupMax cubic warps sharing positions, supports and weights (bspline_images_group):
// the lines come in the order the warps made one by one print them, and a mode whose warp fails
// keeps its copy from the model.
void WarpJobGroup(const PriorCall &c, const WarpJob *asJobs, int iCount, FloatGrid ppfMask,
                  const BsplinePoints *psPoints, const BsplineBeside *psBeside)
{
    BsplineGroupWarp asWarps[kiGroupMax];
    for (int j = 0; j < iCount; j++)
        asWarps[j] = {asJobs[j].ppfGrid, asJobs[j].pfMode, asJobs[j].pfCoefficients,
                      asJobs[j].fFill, asJobs[j].psNear, asJobs[j].bBorderRing};
    const int piDims[2] = {c.M, c.N};
    GroupJobs sG = {&c, asJobs};
    const BsplineGroupPlanes sPlanes = {c.ps->pfWarpPlanes, kiShapePriorWarpPlanes};
    bspline_images_group_beside(asWarps, iCount, ppfMask, psPoints, piDims,
                                c.ps->pfSpatialTransform, c.iShearing, c.ps->pfWarpScratch,
                                &sPlanes, GroupWarpDone, &sG, psBeside);
}

// The jobs under the loaded transform and the mask, in groups of at most kiGroupMax; with
// psPoints (cubic splines) made at those points alone. psBeside's work (null: none) is done
// first, or beside the first group's conversions (bspline_images_group_beside).
void WarpJobs(const PriorCall &c, const WarpJob *asJobs, int iCount, FloatGrid ppfMask,
              const BsplinePoints *psPoints, const BsplineBeside *psBeside = nullptr)
{
    if (c.ps->iSplineDegree != 3) {
        for (int i = 0; psBeside && i < psBeside->iItems; i++)
            psBeside->fnWork(psBeside->pvWork, i, nullptr);
        WarpJobsInTurn(c, asJobs, iCount, ppfMask);
        return;
    }
    for (int j = 0; j < iCount; j += kiGroupMax)
        WarpJobGroup(c, asJobs + j, iCount - j < kiGroupMax ? iCount - j : kiGroupMax, ppfMask,
                     psPoints, j == 0 ? psBeside : nullptr);
}

// The derivatives of the unwarped psi (CentralDerivatives undivided) as work beside psi's
// conversion, which reads psi alone as they do. Side by side, item g makes derivative g and
// converts it whole in plane 1 + g of the warp planes (psi's conversion takes plane 0), where
// their own warps take their coefficients from (the columns their listed points read are the same
// as a conversion of those alone gives); in turn, item 0 makes both and their warps convert them.
// With the caller's work (c.psWork) item 2 does it, and then, near the level, lists in psAlso
// the points psi is made exact at: phi's Dirac band, which that work may rewrite, and psi's last
// band (the resampling after the conversions reads them).
struct PsiBeside {
    const PriorCall *pc;
    const float *apfCoefficients[2]; // set: derivative g's coefficients, or null
    BsplinePoints *psAlso = nullptr; // null: made before the conversions
};

// The points psi is made exact at near its level: phi's Dirac band and psi's last band.
void AlsoPointsOf(const OstrelState *ps, BsplinePoints *psAlso)
{
    BandLists *psB = ps->psBands;
    BandList sAlsoList = {psB->piAlso, 0};
    BandListUnion(psB->sDirac, psB->sPsi, &sAlsoList);
    *psAlso = {sAlsoList.piPoints, sAlsoList.iCount};
}

static_assert(kiShapePriorWarpPlanes >= 3, "psi's plane and the derivatives' planes");

void DerivativesBeside(void *pvWork, int iItem, float *pfLineBuffers)
{
    PsiBeside &b = *static_cast<PsiBeside *>(pvWork);
    const PriorCall &c = *b.pc;
    if (iItem == 2) {
        c.psWork->pfnRun(c.psWork->pvContext);
        if (b.psAlso)
            AlsoPointsOf(c.ps, b.psAlso);
        return;
    }
    if (!pfLineBuffers) {
        if (iItem == 0)
            CentralDerivatives(c.N, c.M, c.ps, false, 1.0f);
        return;
    }
    CentralDerivative(c.N, c.M, c.ps, iItem);
    float *pfPlane = c.ps->pfWarpPlanes +
                     static_cast<size_t>(c.M) * static_cast<size_t>(c.N) * (1 + iItem);
    bspline_coefficients_from_columns(iItem == 0 ? c.ps->ppfShapePriorDx : c.ps->ppfShapePriorDy,
                                      pfPlane, c.N, c.M, 3, pfLineBuffers);
    b.apfCoefficients[iItem] = pfPlane;
}

// Appends to asJobs (room for kiGroupMax) the warps of the first grids, then those of the K
// modes in chunks, and makes them all; the first grids go with the first chunk.
void WarpWithModes(const PriorCall &c, WarpJob *asJobs, int iFirst, bool bModes,
                   FloatGrid ppfMask, const BsplinePoints *psPoints)
{
    const size_t iPlane = static_cast<size_t>(c.M) * static_cast<size_t>(c.N);
    int iCount = iFirst;
    for (int k = 0; bModes && k < c.K; k++) {
        const float *pfCoefficients = c.ps->pfModeCoefficients;
        // the warped modes are read at interior band points alone (the pose's mode sums), and
        // their next warp starts from the model again: the border ring is left out
        asJobs[iCount++] = {c.ps->pppfEigenModes[k], c.pfEigenModes + iPlane * k, 0.0f,
                            ERROR_ALWAYS, pfCoefficients ? pfCoefficients + iPlane * k : nullptr,
                            nullptr, false};
        if (iCount == kiGroupMax) {
            WarpJobs(c, asJobs, iCount, ppfMask, psPoints);
            iCount = 0;
        }
    }
    if (iCount > 0)
        WarpJobs(c, asJobs, iCount, ppfMask, psPoints);
}

// Warp, re-distancing over the whole grid, scaling by s, shearing, derivatives divided by s.
void EnlargingPath(const PriorCall &c, float fScale)
{
    const OstrelState *ps = c.ps;
    FloatGrid ppfPsi = ps->ppfShapePrior;
    LoadTransform(ps->pfSpatialTransform, c.pfPose, c.iShearing, TRANSFORM_NO_SHEARING);
    WarpGrid(c, ppfPsi, c.iShearing, ps->fMaxMeanShape, ERROR_ALWAYS);

    const int piDims[2] = {c.M, c.N};
    const double dStart = HostClock();
    if (!iFM2D_SDF(ppfPsi, piDims, 3.0f * static_cast<float>(c.M), ps->psMarchWorkspace)) {
        HostPrintf("\n\nError in SDF_FM\n");
        for (int x = 0; x < c.N; x++)
            std::memset(ppfPsi[x], 0, static_cast<size_t>(c.M) * sizeof(float));
    } else if (c.iQuiet == 0) {
        HostPrintf("Computing Time Fast Marching=  %.3f sec\n",
                   (HostClock() - dStart) / kdClockDivisor);
    }

    for (int x = 0; x < c.N; x++)
        for (int y = 0; y < c.M; y++)
            ppfPsi[x][y] = ppfPsi[x][y] * fScale;
    if (c.iShearing == 1) {
        LoadTransform(ps->pfSpatialTransform, c.pfPose, c.iShearing, TRANSFORM_SHEARING_ONLY);
        WarpGrid(c, ppfPsi, 1, ps->fMaxMeanShape, ERROR_ALWAYS);
    }
    CentralDerivatives(c.N, c.M, ps, true, fScale);
}

// The points at which the derivatives and the modes are read until the next call: the band
// lists' warp points (phi's Dirac band, psi's when it is current, the border ring, which the next
// prefilter of the derivatives reads), or null without band lists: every point.
const BsplinePoints *WarpPointsOf(const PriorCall &c, BsplinePoints *psPoints)
{
    BandLists *psB = c.ps->psBands;
    if (!psB)
        return nullptr;
    BandListsWarpPoints(psB);
    *psPoints = {psB->sWarp.piPoints, psB->sWarp.iCount};
    return psPoints;
}

// The Dirac and Heaviside of psi, and with band lists the list of psi's Dirac band.
void DiracHeavisideWithList(const PriorCall &c, float fScale)
{
    ShapePriorDiracHeaviside(c.N, c.M, c.ps, fScale);
    if (BandLists *psB = c.ps->psBands) {
        BandListsPsiFromGrid(psB, c.ps->ppfDiracShapePrior);
        psB->bPsiCurrent = true;
    }
}

// epsilon' = epsilon * s of the prior's Dirac and Heaviside, in double.
double PriorEpsilon(const PriorCall &c, float fScale)
{
    return static_cast<double>(c.ps->fEpsilon) * static_cast<double>(fScale);
}

// The Dirac of psi after a warp near its level: its band |psi| < 2 epsilon' holds only points of
// sNear's list, so only they are refreshed; psi's Dirac band is the last one with those points
// re-tested. The Heaviside is not made: nothing reads it in this iteration.
void DiracNearLevel(const PriorCall &c, float fScale, const BsplineNearLevel &sNear)
{
    const double dEps = PriorEpsilon(c, fScale);
    FloatGrid ppfPsi = c.ps->ppfShapePrior, ppfDirac = c.ps->ppfDiracShapePrior;
    const int M = c.M;
    for (int i = 0; i < sNear.iNear; i++) {
        const int p = sNear.piNear[i];
        const int x = p / M, y = p - x * M;
        ppfDirac[x][y] = fSmoothedDirac(ppfPsi[x][y], dEps);
    }
    BandLists *psB = c.ps->psBands;
    BandList sAll = {psB->piScratch, 0};
    BandListUnion(psB->sPsi, BandList{sNear.piNear, sNear.iNear}, &sAll);
    int n = 0;
    for (int i = 0; i < sAll.iCount; i++) {
        const int p = sAll.piPoints[i];
        const int x = p / M, y = p - x * M;
        if (ppfDirac[x][y] > kfDiracBand)
            psB->sPsi.piPoints[n++] = p;
    }
    psB->sPsi.iCount = n;
    psB->bPsiCurrent = true;
}

// DiracNearLevel in parts of the flat index range, cut at points of sNear's list: part k
// refreshes the near points of [aiFirst[k], aiFirst[k + 1]) and re-tests there the points of psi's
// last band and the near list, merged ascending as they are read, writing the points that stay
// from psB->piScratch + aiFirst[k] on (a part of that range lists at most its length, so the
// parts' lists do not overlap); the parts' lists are then moved together in their order into psi's
// band. Each point gets its Dirac and its place in the band as in DiracNearLevel.
constexpr int kiNearParts = 64; // most parts

struct NearParts {
    int nParts;
    double dEps;
    int aiFirst[kiNearParts + 1];
    int aiCount[kiNearParts];
};

// The parts for this call: more than one only with more than one thread and enough near points.
void NearPartsOf(const PriorCall &c, float fScale, const BsplineNearLevel &sNear, NearParts *psP)
{
    // about the points of a band chunk of the loop's passes a part
    const int iGrain = static_cast<int>(parallel_min_points() / 8) + 1;
    int nParts = parallel_threads() > 1 ? sNear.iNear / iGrain : 1;
    nParts = nParts < kiNearParts ? nParts : kiNearParts;
    psP->nParts = nParts;
    psP->dEps = PriorEpsilon(c, fScale);
    if (nParts <= 1)
        return;
    psP->aiFirst[0] = 0;
    for (int k = 1; k < nParts; k++)
        psP->aiFirst[k] = sNear.piNear[static_cast<size_t>(sNear.iNear) * k / nParts];
    psP->aiFirst[nParts] = c.M * c.N;
}

void NearPart(const PriorCall &c, const BsplineNearLevel &sNear, NearParts *psP, int k)
{
    BandLists *psB = c.ps->psBands;
    FloatGrid ppfPsi = c.ps->ppfShapePrior, ppfDirac = c.ps->ppfDiracShapePrior;
    const int M = c.M, p0 = psP->aiFirst[k], p1 = psP->aiFirst[k + 1];
    const int *piA = psB->sPsi.piPoints, *piB = sNear.piNear;
    const int nA = psB->sPsi.iCount, nB = sNear.iNear;
    int iA = static_cast<int>(std::lower_bound(piA, piA + nA, p0) - piA);
    int iB = static_cast<int>(std::lower_bound(piB, piB + nB, p0) - piB);
    int *piOut = psB->piScratch + p0;
    const int kiPast = 2147483647; // beyond every flat index
    int n = 0;
    for (;;) {
        const int a = iA < nA ? piA[iA] : kiPast;
        const int b = iB < nB ? piB[iB] : kiPast;
        const int q = a < b ? a : b;
        if (q >= p1)
            break;
        iA += a == q;
        iB += b == q;
        const int x = q / M, y = q - x * M;
        if (b == q)
            ppfDirac[x][y] = fSmoothedDirac(ppfPsi[x][y], psP->dEps);
        if (ppfDirac[x][y] > kfDiracBand)
            piOut[n++] = q;
    }
    psP->aiCount[k] = n;
}

void NearPartsJoin(const PriorCall &c, const NearParts &sP)
{
    BandLists *psB = c.ps->psBands;
    int n = 0;
    for (int k = 0; k < sP.nParts; k++) {
        std::memcpy(psB->sPsi.piPoints + n, psB->piScratch + sP.aiFirst[k],
                    static_cast<size_t>(sP.aiCount[k]) * sizeof(int));
        n += sP.aiCount[k];
    }
    psB->sPsi.iCount = n;
    psB->bPsiCurrent = true;
}

// The Heaviside of psi at every point after a warp near its level: where psi was not made its
// support lies beyond the band, above or below, so the Heaviside is 1 or 0 there.
// The largest float at or below d (d not NaN): a float f lies above d exactly when it lies above
// it, and below -d exactly when it lies below its negative.
float fFloatAtOrBelow(double d)
{
    const float f = static_cast<float>(d);
    return static_cast<double>(f) > d ? std::nextafter(f, -HUGE_VALF) : f;
}

// One column of the Heaviside of DiracHeavisideNearLevel. Runs of eight points that are all settled (far by their
// sign code, or psi beyond epsilon' either way) take 1 or 0 without the smoothed step; the
// others are made point by point.
void HeavisideNearLevelColumn(const float *__restrict pfPsi,
                              const unsigned char *__restrict pcSign, float *__restrict pfIn,
                              float *__restrict pfOut, int M, double dEps, bool bSettle,
                              float fAbove)
{
    int y = 0;
    constexpr int kiRun = 8;
    for (; bSettle && y + kiRun <= M; y += kiRun) {
        // as fSmoothedHeaviside decides: above epsilon' first, then below -epsilon'
#if defined(__GNUC__)
        // four points a lane vector
        const Float4 vAbove = Splat4(fAbove), vBelow = Splat4(-fAbove);
        const Int4 vZero = Int4{}, vOne = vZero + 1, vTwo = vZero + 2;
        Int4 avHigh[kiRun / 4];
        Int4 vAll = vZero - 1;
        for (int q = 0; q < kiRun / 4; q++) {
            const unsigned char *pc = pcSign + y + 4 * q;
            const Int4 vSign = {pc[0], pc[1], pc[2], pc[3]};
            const Float4 vPsi = Load4(pfPsi + y + 4 * q);
            const Int4 bZero = vSign == vZero;
            const Int4 bHigh = (vSign == vOne) | (bZero & (vPsi > vAbove));
            const Int4 bLow = (vSign == vTwo) | (bZero & (vPsi < vBelow));
            avHigh[q] = bHigh;
            vAll &= bHigh | bLow;
        }
        if (iAll4(vAll)) {
            const Int4 vOneBits = (Int4)Splat4(1.0f);
            for (int q = 0; q < kiRun / 4; q++) {
                const Float4 vH = (Float4)(avHigh[q] & vOneBits);
                const Float4 vOut = Splat4(1.0f) - vH;
                std::memcpy(pfIn + y + 4 * q, &vH, sizeof vH);
                std::memcpy(pfOut + y + 4 * q, &vOut, sizeof vOut);
            }
            continue;
        }
#else
        bool abHigh[kiRun];
        bool bAll = true;
        for (int r = 0; r < kiRun; r++) {
            const unsigned char s = pcSign[y + r];
            const float f = pfPsi[y + r];
            const bool bHigh = s == 1 || (s == 0 && f > fAbove);
            const bool bLow = s == 2 || (s == 0 && f < -fAbove);
            abHigh[r] = bHigh;
            bAll = bAll && (bHigh || bLow);
        }
        if (bAll) {
            for (int r = 0; r < kiRun; r++) {
                const float fH = abHigh[r] ? 1.0f : 0.0f;
                pfIn[y + r] = fH;
                pfOut[y + r] = 1.0f - fH;
            }
            continue;
        }
#endif
        for (int r = 0; r < kiRun; r++) {
            const float fH = pcSign[y + r] == 1   ? 1.0f
                             : pcSign[y + r] == 2 ? 0.0f
                                                  : fSmoothedHeaviside(pfPsi[y + r], dEps);
            pfIn[y + r] = fH;
            pfOut[y + r] = 1.0f - fH;
        }
    }
    for (; y < M; y++) {
        const float fH = pcSign[y] == 1   ? 1.0f
                         : pcSign[y] == 2 ? 0.0f
                                          : fSmoothedHeaviside(pfPsi[y], dEps);
        pfIn[y] = fH;
        pfOut[y] = 1.0f - fH;
    }
}

// DiracNearLevel and, with bHeaviside, the Heaviside of psi at every point after the warp near
// its level. The Dirac's refresh reads psi and writes the Dirac and psi's band list, the
// Heaviside reads psi and the sign codes and writes its two grids: the Dirac is one item of the
// loop that shares the Heaviside's columns among the threads.
void DiracHeavisideNearLevel(const PriorCall &c, float fScale, const BsplineNearLevel &sNear,
                             bool bHeaviside)
{
    NearParts sParts;
    NearPartsOf(c, fScale, sNear, &sParts);
    const int nDirac = sParts.nParts > 1 ? sParts.nParts : 1;
    if (!bHeaviside) {
        if (nDirac == 1) {
            DiracNearLevel(c, fScale, sNear);
            return;
        }
        parallel_for_chunks(nDirac, 1, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
            for (ptrdiff_t k = iBegin; k < iEnd; k++)
                NearPart(c, sNear, &sParts, static_cast<int>(k));
        });
        NearPartsJoin(c, sParts);
        return;
    }
    const double dEps = PriorEpsilon(c, fScale);
    const OstrelState *ps = c.ps;
    const int M = c.M;
    // with epsilon' not a number every point takes the smoothed step
    const bool bSettle = dEps == dEps;
    const float fAbove = bSettle ? fFloatAtOrBelow(dEps) : 0.0f;
    const ptrdiff_t iGrain = parallel_line_grain(M) / 4 + 1;
    // items 0 to nDirac - 1 the Dirac (in parts, or whole), item nDirac + h the columns of chunk h
    // of the Heaviside's columns
    const ptrdiff_t iMost = 4 * static_cast<ptrdiff_t>(parallel_threads());
    ptrdiff_t iChunks = c.N / iGrain;
    iChunks = iChunks < 1 ? 1 : (iChunks > iMost ? iMost : iChunks);
    parallel_for_chunks(nDirac + iChunks, 1, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        for (ptrdiff_t i = iBegin; i < iEnd; i++) {
            if (i < nDirac) {
                if (nDirac == 1)
                    DiracNearLevel(c, fScale, sNear);
                else
                    NearPart(c, sNear, &sParts, static_cast<int>(i));
                continue;
            }
            const ptrdiff_t h = i - nDirac;
            const int x0 = static_cast<int>(h * c.N / iChunks);
            const int x1 = static_cast<int>((h + 1) * c.N / iChunks);
            for (int x = x0; x < x1; x++)
                HeavisideNearLevelColumn(ps->ppfShapePrior[x],
                                         sNear.pcSign + static_cast<size_t>(x) * M,
                                         ps->ppfHeavisideIn[x], ps->ppfHeavisideOut[x], M, dEps,
                                         bSettle, fAbove);
        }
    });
    if (nDirac > 1)
        NearPartsJoin(c, sParts);
}

WarpJob PsiJob(const PriorCall &c)
{
    return {c.ps->ppfShapePrior, nullptr, c.ps->fMaxMeanShape, ERROR_IF_VERBOSE, nullptr};
}

// Derivatives of the unwarped psi, then psi, both derivatives and (bModes) the modes warped
// under the full transform with the mask. With band lists psi is warped at every point only
// when a later reader needs it there (bPsiWhole; else at the warp points), the others at the
// warp points; the lines are those of one pass.
void PlainPath(const PriorCall &c, FloatGrid ppfMask, bool bModes, bool bPsiWhole)
{
    const OstrelState *ps = c.ps;
    LoadTransform(ps->pfSpatialTransform, c.pfPose, c.iShearing, TRANSFORM_FULL);
    CentralDerivatives(c.N, c.M, ps, false, 1.0f);
    WarpJob asJobs[kiGroupMax] = {
        PsiJob(c),
        {ps->ppfShapePriorDx, nullptr, 0.0f, ERROR_IF_VERBOSE, nullptr},
        {ps->ppfShapePriorDy, nullptr, 0.0f, ERROR_ALWAYS, nullptr}};
    BsplinePoints sPoints;
    const BsplinePoints *psPoints = WarpPointsOf(c, &sPoints);
    if (!psPoints || !bPsiWhole) {
        WarpWithModes(c, asJobs, 3, bModes, ppfMask, psPoints);
        return;
    }
    WarpJobs(c, asJobs, 1, ppfMask, nullptr);
    WarpJob asRest[kiGroupMax] = {asJobs[1], asJobs[2]};
    WarpWithModes(c, asRest, 2, bModes, ppfMask, psPoints);
}

// Branch S. The warped modes use the mask of the plain path under the same transform, so on
// that path they are made in the same pass.
void BranchShape(const PriorCall &c, float fScale)
{
    WarpJob asJobs[kiGroupMax];
    if (1.0f / fScale > kfEnlargeTest) {
        // branch SR, when it follows, warps psi again from every point
        PlainPath(c, c.ps->ppfDirac, c.bModes, c.bBoth);
        return;
    }
    EnlargingPath(c, fScale);
    LoadTransform(c.ps->pfSpatialTransform, c.pfPose, c.iShearing, TRANSFORM_FULL);
    BsplinePoints sPoints;
    WarpWithModes(c, asJobs, 0, c.bModes, c.ps->ppfDirac, WarpPointsOf(c, &sPoints));
}

void BranchRegion(const PriorCall &c, float fScale)
{
    const OstrelState *ps = c.ps;
    CentralDerivatives(c.N, c.M, ps, false, 1.0f);
    LoadTransform(ps->pfSpatialTransform, c.pfPose, c.iShearing, TRANSFORM_FULL);
    WarpGrid(c, ps->ppfShapePrior, c.iShearing, ps->fMaxMeanShape, ERROR_ALWAYS);
    DiracHeavisideWithList(c, fScale);
    WarpJob asJobs[kiGroupMax] = {{ps->ppfShapePriorDx, nullptr, 0.0f, ERROR_ALWAYS, nullptr},
                                  {ps->ppfShapePriorDy, nullptr, 0.0f, ERROR_ALWAYS, nullptr}};
    BsplinePoints sPoints;
    WarpWithModes(c, asJobs, 2, c.bModes, ps->ppfDiracShapePrior, WarpPointsOf(c, &sPoints));
}

// Branch SR. Nothing masks its warps and the Dirac and Heaviside read only psi, so on the plain
// path the modes are warped in the same pass as psi and its derivatives. With band lists psi is
// warped first and alone: its Dirac band is among the points the others are warped at.
void BranchShapeRegion(const PriorCall &c, float fScale)
{
    WarpJob asJobs[kiGroupMax];
    const bool bEnlarge = 1.0f / fScale <= kfEnlargeTest;
    const OstrelState *ps = c.ps;
    if (!bEnlarge && ps->psBands) {
        LoadTransform(ps->pfSpatialTransform, c.pfPose, c.iShearing, TRANSFORM_FULL);
        asJobs[0] = PsiJob(c);
        BsplineNearLevel sNear;
        BsplinePoints sAlso;
        // the derivatives beside psi's conversion, which reads psi as they do, and the caller's
        // work
        PsiBeside sBeside = {&c, {nullptr, nullptr}};
        if (c.bNearLevel) {
            // exact at phi's band and psi's last band (and their neighbours), and near 0; the
            // first is known once the caller's work is done: its list is then made after it
            BandLists *psB = ps->psBands;
            if (c.psWork)
                sBeside.psAlso = &sAlso;
            else
                AlsoPointsOf(ps, &sAlso);
            sNear = {2.0 * PriorEpsilon(c, fScale), &sAlso, psB->piNear, 0,
                     psB->piColumnCounts, psB->pcFar, psB->pcSign, false};
            asJobs[0].psNear = &sNear;
        }
        const BsplineBeside sDerivatives = {c.psWork ? 3 : 2, DerivativesBeside, &sBeside};
        WarpJobs(c, asJobs, 1, nullptr, nullptr, &sDerivatives);
        if (c.bNearLevel && sNear.bDone) {
            DiracHeavisideNearLevel(c, fScale, sNear, ps->psBands->bPsiWhole);
        } else
            DiracHeavisideWithList(c, fScale);
        // the derivatives' planes hold their coefficients until their warps, unless a mode
        // without coefficients of its own were converted in the planes meanwhile
        const bool bKept = !c.bModes || ps->pfModeCoefficients;
        asJobs[0] = {ps->ppfShapePriorDx, nullptr, 0.0f, ERROR_IF_VERBOSE,
                     bKept ? sBeside.apfCoefficients[0] : nullptr};
        asJobs[1] = {ps->ppfShapePriorDy, nullptr, 0.0f, ERROR_ALWAYS,
                     bKept ? sBeside.apfCoefficients[1] : nullptr};
        BsplinePoints sPoints;
        WarpWithModes(c, asJobs, 2, c.bModes, nullptr, WarpPointsOf(c, &sPoints));
        return;
    }
    if (bEnlarge)
        EnlargingPath(c, fScale);
    else
        PlainPath(c, nullptr, c.bModes, true);
    DiracHeavisideWithList(c, fScale);
    LoadTransform(ps->pfSpatialTransform, c.pfPose, c.iShearing, TRANSFORM_FULL);
    BsplinePoints sPoints;
    if (bEnlarge)
        WarpWithModes(c, asJobs, 0, c.bModes, nullptr, WarpPointsOf(c, &sPoints));
}

} // namespace

float *pfShapeModeCoefficients(int N, int M, const float *pfEigenModes, int K)
{
    if (!iModelHasModes(pfEigenModes, K))
        return nullptr;
    const size_t iPlane = static_cast<size_t>(M) * static_cast<size_t>(N);
    const size_t iModes = iPlane * static_cast<size_t>(K);
    float *pfBlock = static_cast<float *>(
        ZeroAlloc(iModes + bspline_coefficients_work(N, M), sizeof(float)));
    if (!pfBlock)
        return nullptr;
    std::memcpy(pfBlock, pfEigenModes, iModes * sizeof(float));
    for (int k = 0; k < K; k++)
        bspline_coefficients_with(pfBlock + iPlane * k, N, M, 3, pfBlock + iModes);
    return pfBlock;
}

float *pfShapePriorWarpPlanes(int N, int M)
{
    return static_cast<float *>(ZeroAllocReusable(
        BsplineGroupPlanesFloats(M, N, kiShapePriorWarpPlanes), sizeof(float)));
}

void ShapePriorDiracHeaviside(int N, int M, const OstrelState *psOstrel, float fScale)
{
    const double dEps = static_cast<double>(psOstrel->fEpsilon) * static_cast<double>(fScale);
    const double dBand = 2.0 * dEps;
    // every point on its own: the columns are shared among the threads
    parallel_for_chunks(N, parallel_line_grain(M) / 4 + 1, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        for (int x = static_cast<int>(iBegin); x < static_cast<int>(iEnd); x++) {
            const float *pfPsi = psOstrel->ppfShapePrior[x];
            float *pfDirac = psOstrel->ppfDiracShapePrior[x];
            float *pfIn = psOstrel->ppfHeavisideIn[x], *pfOut = psOstrel->ppfHeavisideOut[x];
            for (int y = 0; y < M; y++) {
                const double dPsi = pfPsi[y];
                const double dAbs = std::fabs(dPsi);
                if (dAbs < dBand)
                    pfDirac[y] = fSmoothedDirac(dPsi, dEps);
                const float fH = fSmoothedHeaviside(dPsi, dEps);
                pfIn[y] = fH;
                pfOut[y] = 1.0f - fH;
            }
        }
    });
}

void ShapePrior(int N, int M, const OstrelState *psOstrel, const int *piDims3,
                const float *pfEigenModes, const float *pfEigenValues, const float *pfMeanShape,
                int K, const float *pfCoefPca, int iShearing, const float *pfPose,
                const float *pfShapeParameters, const float *pfRegionParameters,
                const float *pfParameters)
{
    ShapePriorWith(N, M, psOstrel, piDims3, pfEigenModes, pfEigenValues, pfMeanShape, K,
                   pfCoefPca, iShearing, pfPose, pfShapeParameters, pfRegionParameters,
                   pfParameters, nullptr);
}

void ShapePriorWith(int N, int M, const OstrelState *psOstrel, const int *piDims3,
                    const float *pfEigenModes, const float *pfEigenValues,
                    const float *pfMeanShape, int K, const float *pfCoefPca, int iShearing,
                    const float *pfPose, const float *pfShapeParameters,
                    const float *pfRegionParameters, const float *pfParameters,
                    const SideWork *psWork)
{
    (void)piDims3;
    const ShapeRegionBranch sBranch =
        ShapeRegionBranchOf(pfShapeParameters[0], pfRegionParameters[0]);
    const float fScale = pfPose[2];
    // the work goes beside psi's conversion on branch SR's path with band lists, else first
    const bool bSrAlone = sBranch.bBoth && !sBranch.bShape && !sBranch.bRegion;
    if (psWork && !(bSrAlone && psOstrel->psBands && 1.0f / fScale > kfEnlargeTest)) {
        psWork->pfnRun(psWork->pvContext);
        psWork = nullptr;
    }
    PriorCall c;
    c.N = N;
    c.M = M;
    c.K = K;
    c.iShearing = iShearing;
    c.iQuiet = static_cast<int>(pfParameters[0]);
    c.ps = psOstrel;
    c.pfEigenModes = pfEigenModes;
    c.pfPose = pfPose;
    c.bModes = iModelHasModes(pfEigenModes, K) != 0;
    c.psWork = psWork;
    // psi's Dirac band belongs to this call once its Dirac is made
    if (psOstrel->psBands)
        psOstrel->psBands->bPsiCurrent = false;

    ReconstructShape(N, M, psOstrel->ppfShapePrior, pfEigenModes, pfEigenValues, pfMeanShape, K,
                     pfCoefPca, c.iQuiet, false);

    c.bBoth = sBranch.bBoth;
    c.bNearLevel = psOstrel->psBands && bSrAlone;
    if (sBranch.bShape)
        BranchShape(c, fScale);
    if (sBranch.bRegion)
        BranchRegion(c, fScale);
    if (sBranch.bBoth)
        BranchShapeRegion(c, fScale);
}
