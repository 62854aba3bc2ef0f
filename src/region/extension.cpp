// Data extension across a contour by fast marching on the kernel's narrow band heap.
#include "region/extension.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "seam/seam.h"
#include "kernel/float4.h"
#include "kernel/heap.h"
#include "kernel/march_arrays.h"
#include "kernel/march_workspace.h"

namespace {

constexpr float kfBandLimit = 2.5f;   // largest |distance| admitted to the heap

} // namespace

void ExtensionPointUpdate(float F, float G, float J, float K, float *pfDistance, float *pfValue)
{
    if (F == kfFarValue || J == kfFarValue) {
        *pfDistance = (F < J ? F : J) + 1.0f;
        *pfValue = G < K ? G : K;
        return;
    }
    float d = F - J;
    float dd = d * d;
    if (dd < 2.0f) {
        // two-sided: U solves (U - F)^2 + (U - J)^2 = 1, so U = (F + J + sqrt(2 - d^2)) / 2, and
        // the value makes grad(DM) . grad(EXT) = 0 with the weights U - F and U - J
        // evaluated as the formulas read in C: the root and the sum it enters in double, F + J
        // in float; the weighted sum in float over the denominator 2.0 U - F - J in double
        float U = static_cast<float>((F + J + std::sqrt(2.0 - static_cast<double>(dd))) * 0.5);
        *pfDistance = U;
        *pfValue = static_cast<float>((G * (U - F) + K * (U - J)) /
                                      (2.0 * static_cast<double>(U) - F - J));
        return;
    }
    *pfDistance = (F < J ? F : J) + 1.0f;
    *pfValue = J > F ? G : K;
}

namespace {

// DM and EXT hold each value far-flipped (see march_arrays.h), so their zero fill reads as
// kfFarValue and the march writes only the points it reaches.
inline float fLoad(const float *pf, size_t p) { return fFarFlippedLoad(pf, p); }
inline void Store(float *pf, size_t p, float f) { FarFlippedStore(pf, p, f); }

inline int iDefined(float v) { return std::fabs(v) < kfFarValue; }

// Working arrays of one extension, flat in host order (point (x, y) at x*M + y), and the data v
// the march reads: the working copy (copy variant) or g itself (in-place variant).
struct ExtensionWork {
    NarrowBand sNarBand;
    int *piBurntPixels;
    float *pfDM;
    float *pfImExtended;
    float *pfCopy; // copy variant on per-call memory only
    int M, N;
    FloatGrid g;
    int nAccepted; // accepted points, listed from the ends of sNarBand.pix (x) and .piy (y)
                   // downwards
};

inline const float *pfDataLine(const ExtensionWork *ps, int x)
{
    return ps->pfCopy ? ps->pfCopy + static_cast<size_t>(x) * ps->M : ps->g[x];
}

void ReleaseWork(ExtensionWork *psWork)
{
    NarrowBandRelease(&psWork->sNarBand);
    ZeroFree(psWork->piBurntPixels);
    ZeroFree(psWork->pfDM);
    ZeroFree(psWork->pfImExtended);
    ZeroFree(psWork->pfCopy);
}

// Obtains the working arrays in their fixed order; on a failure prints the array's line,
// releases what was obtained and returns 0. The band's flags share one block with its
// point-to-entry index.
int iObtainWork(ExtensionWork *psWork, FloatGrid g, int M, int N, int iWorkingCopy)
{
    *psWork = ExtensionWork{};
    psWork->M = M;
    psWork->N = N;
    psWork->g = g;
    const size_t iPoints = static_cast<size_t>(M) * static_cast<size_t>(N);
    if (!iNarrowBandObtain(&psWork->sNarBand, iPoints, iPoints, M, "sNarBand"))
        return 0;
    psWork->piBurntPixels = static_cast<int *>(ZeroAlloc(iPoints, sizeof(int)));
    if (!psWork->piBurntPixels) {
        HostPrintf("Memory allocation failure for piBurntPixels\n");
        ReleaseWork(psWork);
        return 0;
    }
    psWork->pfDM = static_cast<float *>(ZeroAlloc(iPoints, sizeof(float)));
    if (!psWork->pfDM) {
        HostPrintf("Memory allocation failure for pfDM\n");
        ReleaseWork(psWork);
        return 0;
    }
    psWork->pfImExtended = static_cast<float *>(ZeroAlloc(iPoints, sizeof(float)));
    if (iWorkingCopy && psWork->pfImExtended)
        psWork->pfCopy = static_cast<float *>(ZeroAlloc(iPoints, sizeof(float)));
    if (!psWork->pfImExtended || (iWorkingCopy && !psWork->pfCopy)) {
        HostPrintf("Memory allocation failure for pfImExtended\n");
        ReleaseWork(psWork);
        return 0;
    }
    return 1;
}

// Lends the arrays of a run's workspace: the band and burnt flags, DM in pfDistance and EXT in
// pfData, all clean. The march then runs on g itself whatever the variant: both variants give the
// same grid, and the copy only kept g's border ring as it was until the write-back rewrites it.
void BorrowWork(ExtensionWork *psWork, MarchWorkspace *psBlock, FloatGrid g, int M, int N)
{
    *psWork = ExtensionWork{};
    psWork->sNarBand = psBlock->sNarBand;
    psWork->piBurntPixels = psBlock->piBurntPixels;
    psWork->pfDM = psBlock->pfDistance;
    psWork->pfImExtended = psBlock->pfData;
    psWork->M = M;
    psWork->N = N;
    psWork->g = g;
}

// Leaves a lent workspace clean: the accepted points' burnt flags, and DM and EXT at the accepted
// points and at their interior neighbours, which hold every point the march wrote. The march
// drains the heap, clearing the band flag of each point it accepts.
void ResetWork(const ExtensionWork *psWork, MarchWorkspace *psBlock)
{
    const int M = psWork->M, N = psWork->N;
    const size_t iLastEntry = static_cast<size_t>(M) * N - 1;
    const int *piAcceptedX = psWork->sNarBand.pix + iLastEntry;
    const int *piAcceptedY = psWork->sNarBand.piy + iLastEntry;
    for (int a = 0; a < psWork->nAccepted; a++) {
        const int x = piAcceptedX[-a], y = piAcceptedY[-a];
        psWork->piBurntPixels[static_cast<size_t>(x) * M + y] = 0;
        const int aiX[5] = {x, x - 1, x + 1, x, x};
        const int aiY[5] = {y, y, y, y - 1, y + 1};
        for (int k = 0; k < 5; k++) {
            int i = aiX[k], j = aiY[k];
            if (i < 1 || i > N - 2 || j < 1 || j > M - 2)
                continue;
            const size_t q = static_cast<size_t>(i) * M + j;
            std::memset(psWork->pfDM + q, 0, sizeof(float));
            std::memset(psWork->pfImExtended + q, 0, sizeof(float));
        }
    }
    psBlock->sNarBand.iNbEntries = 0;
}

// The data v: g copied into the working copy (copy variant on per-call memory), and the border
// ring of v marked undefined. Undefined points need nothing more: their DM and EXT read as
// kfFarValue already.
void MarkBorderRing(ExtensionWork *psWork)
{
    const int M = psWork->M, N = psWork->N;
    if (psWork->pfCopy)
        for (int x = 0; x < N; x++)
            std::memcpy(psWork->pfCopy + static_cast<size_t>(x) * M, psWork->g[x],
                        static_cast<size_t>(M) * sizeof(float));
    for (int x = 0; x < N; x++) {
        float *pfLine = const_cast<float *>(pfDataLine(psWork, x));
        pfLine[0] = pfLine[M - 1] = kfFarValue;
    }
    for (int y = 0; y < M; y++) {
        const_cast<float *>(pfDataLine(psWork, 0))[y] = kfFarValue;
        const_cast<float *>(pfDataLine(psWork, N - 1))[y] = kfFarValue;
    }
}

// Lanes y to y+3 of a line: -1 where the value is defined (|v| < 1024, never a NaN).
inline Int4 iDefined4(const float *pfLine, int y)
{
    return iBetween4(Load4(pfLine + y), Splat4(-kfFarValue), Splat4(kfFarValue));
}

// 1 when none of the four points y to y+3 of line x can be on the front: all undefined, or all
// defined with all four neighbours defined.
inline int iRunOffFront(const float *pfPrev, const float *pfLine, const float *pfNext, int y)
{
    const Int4 iHere = iDefined4(pfLine, y);
    if (iNone4(iHere))
        return 1;
    return iAll4(iHere & iDefined4(pfPrev, y) & iDefined4(pfNext, y) & iDefined4(pfLine, y - 1) &
                 iDefined4(pfLine, y + 1));
}

void SeedPoint(ExtensionWork *psWork, const float *pfPrev, const float *pfLine,
               const float *pfNext, int x, int y)
{
    if (!iDefined(pfLine[y]))
        return;
    if (iDefined(pfPrev[y]) && iDefined(pfNext[y]) && iDefined(pfLine[y - 1]) &&
        iDefined(pfLine[y + 1]))
        return;
    size_t p = static_cast<size_t>(x) * psWork->M + y;
    Store(psWork->pfDM, p, 0.0f);
    Store(psWork->pfImExtended, p, pfLine[y]);
    psWork->piBurntPixels[p] = 1;
    psWork->sNarBand.piFlagNarrowBand[p] = 1;
    HeapInsert(&psWork->sNarBand, 0.0f, x, y);
}

// Flags of one line of v: 1 where the value is defined, 0 elsewhere.
void DefinedFlags(const float *pfLine, int M, unsigned char *pcFlags)
{
    for (int y = 0; y < M; y++)
        pcFlags[y] = static_cast<unsigned char>((pfLine[y] > -kfFarValue) & (pfLine[y] < kfFarValue));
}

inline uint64_t uEight(const unsigned char *pc)
{
    uint64_t u;
    std::memcpy(&u, pc, sizeof u);
    return u;
}

// Lines of at most this many rows are scanned by their flags, held on the stack.
constexpr int kiFlagRows = 4096;

// The seeds of interior line x by the defined flags of lines x-1, x and x+1: eight points at a
// time are passed over when none is defined or all are defined with all their neighbours, and
// otherwise the points that are defined beside an undefined neighbour are seeded in line order.
void SeedLineByFlags(ExtensionWork *psWork, int x, const unsigned char *pcPrev,
                     const unsigned char *pcLine, const unsigned char *pcNext)
{
    const int M = psWork->M;
    const float *pfPrev = pfDataLine(psWork, x - 1);
    const float *pfLine = pfDataLine(psWork, x);
    const float *pfNext = pfDataLine(psWork, x + 1);
    constexpr uint64_t kuAll = 0x0101010101010101ull;
    int y = 1;
    for (; y + 7 <= M - 2; y += 8) {
        const uint64_t uHere = uEight(pcLine + y);
        if (uHere == 0 || (uHere & uEight(pcPrev + y) & uEight(pcNext + y) &
                           uEight(pcLine + y - 1) & uEight(pcLine + y + 1)) == kuAll)
            continue;
        for (int j = y; j < y + 8; j++)
            if (pcLine[j] && !(pcPrev[j] & pcNext[j] & pcLine[j - 1] & pcLine[j + 1]))
                SeedPoint(psWork, pfPrev, pfLine, pfNext, x, j);
    }
    for (; y <= M - 2; y++)
        SeedPoint(psWork, pfPrev, pfLine, pfNext, x, y);
}

// The front: defined interior points with an undefined axis neighbour get DM = 0, EXT = v and
// are seeds of key 0, inserted in loop order. Defined points behind the front are never read by
// the march (every defined neighbour of an undefined interior point is on the front) and the
// march skips them by their data, so their DM = -1 and burnt flags need not be written.
// Lines of up to kiFlagRows rows are scanned by their defined flags, eight points at a time;
// taller ones by runs of four points off the front, passed over after one test of all four.
void SeedFront(ExtensionWork *psWork)
{
    const int M = psWork->M, N = psWork->N;
    if (M <= kiFlagRows) {
        unsigned char acFlags[3][kiFlagRows];
        unsigned char *pcPrev = acFlags[0], *pcLine = acFlags[1], *pcNext = acFlags[2];
        DefinedFlags(pfDataLine(psWork, 0), M, pcPrev);
        DefinedFlags(pfDataLine(psWork, 1), M, pcLine);
        for (int x = 1; x <= N - 2; x++) {
            DefinedFlags(pfDataLine(psWork, x + 1), M, pcNext);
            SeedLineByFlags(psWork, x, pcPrev, pcLine, pcNext);
            unsigned char *pc = pcPrev;
            pcPrev = pcLine;
            pcLine = pcNext;
            pcNext = pc;
        }
        return;
    }
    for (int x = 1; x <= N - 2; x++) {
        const float *pfPrev = pfDataLine(psWork, x - 1);
        const float *pfLine = pfDataLine(psWork, x);
        const float *pfNext = pfDataLine(psWork, x + 1);
        int y = 1;
        for (; y + 3 <= M - 2; y += 4) {
            if (iRunOffFront(pfPrev, pfLine, pfNext, y))
                continue;
            for (int j = y; j < y + 4; j++)
                SeedPoint(psWork, pfPrev, pfLine, pfNext, x, j);
        }
        for (; y <= M - 2; y++)
            SeedPoint(psWork, pfPrev, pfLine, pfNext, x, y);
    }
}

// F, G: the smaller distance along x and its value (the lower neighbour on ties); J, K the same
// along y. Writes the point's new distance and value into DM and EXT and returns the distance.
inline float fUpdatePoint(float *pfDM, float *pfExt, size_t p, size_t iStepX)
{
    float fXMinus = fLoad(pfDM, p - iStepX), fXPlus = fLoad(pfDM, p + iStepX);
    float fYMinus = fLoad(pfDM, p - 1), fYPlus = fLoad(pfDM, p + 1);
    size_t iF = fXPlus < fXMinus ? p + iStepX : p - iStepX;
    size_t iJ = fYPlus < fYMinus ? p + 1 : p - 1;
    float fDistance, fValue;
    ExtensionPointUpdate(fXPlus < fXMinus ? fXPlus : fXMinus, fLoad(pfExt, iF),
                         fYPlus < fYMinus ? fYPlus : fYMinus, fLoad(pfExt, iJ), &fDistance,
                         &fValue);
    Store(pfDM, p, fDistance);
    Store(pfExt, p, fValue);
    return fDistance;
}

// Accepts points in order of distance and recomputes their unburnt undefined interior
// neighbours, admitting to the heap those within the band. Each accepted point is listed at the
// ends of sNarBand.pix (x) and sNarBand.piy (y): the heap entries and the list together never
// exceed one per point.
void March(ExtensionWork *psWork)
{
    const int M = psWork->M, N = psWork->N;
    NarrowBand *psBand = &psWork->sNarBand;
    int *const piBurnt = psWork->piBurntPixels;
    int *const piFlag = psBand->piFlagNarrowBand;
    float *const pfDM = psWork->pfDM;
    float *const pfExt = psWork->pfImExtended;
    int *const piAcceptedX = psBand->pix + static_cast<size_t>(M) * N - 1;
    int *const piAcceptedY = psBand->piy + static_cast<size_t>(M) * N - 1;
    const size_t iM = static_cast<size_t>(M);
    int nAccepted = psWork->nAccepted;
    while (psBand->iNbEntries > 0) {
        const int x = psBand->pix[0];
        const int y = psBand->piy[0];
        const size_t p = static_cast<size_t>(x) * iM + y;
        piBurnt[p] = 1;
        HeapRemoveMin(psBand);
        piFlag[p] = 0;
        piAcceptedX[-nAccepted] = x;
        piAcceptedY[-nAccepted] = y;
        nAccepted++;
        const int aiX[4] = {x - 1, x + 1, x, x};
        const int aiY[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; k++) {
            const int i = aiX[k], j = aiY[k];
            if (i < 1 || i > N - 2 || j < 1 || j > M - 2)
                continue;
            const size_t q = static_cast<size_t>(i) * iM + j;
            if (piBurnt[q] || iDefined(pfDataLine(psWork, i)[j]))
                continue;
            const float fDist = fUpdatePoint(pfDM, pfExt, q, iM);
            if (std::fabs(fDist) <= kfBandLimit) {
                if (!piFlag[q]) {
                    piFlag[q] = 1;
                    HeapInsert(psBand, fDist, i, j);
                } else {
                    HeapUpdate(psBand, fDist, i, j);
                }
            }
        }
    }
    psWork->nAccepted = nAccepted;
}

// Point y of interior line pfLine of g, EXT of that line at pfExt: the point's value where it is
// defined, else its extended value where that is defined, else 0, as bits (without branches,
// so the compiler takes several points at once).
inline uint32_t uWrittenBack(const float *pfLine, const float *pfExt, int y)
{
    uint32_t uValue, uExt;
    std::memcpy(&uValue, pfLine + y, sizeof uValue);
    std::memcpy(&uExt, pfExt + y, sizeof uExt);
    uExt ^= kiFarBits;
    float fExt;
    std::memcpy(&fExt, &uExt, sizeof fExt);
    const float v = pfLine[y];
    const uint32_t uKeep = 0u - static_cast<uint32_t>((v > -kfFarValue) & (v < kfFarValue));
    const uint32_t uTake =
        (0u - static_cast<uint32_t>((fExt > -kfFarValue) & (fExt < kfFarValue))) & ~uKeep;
    return (uValue & uKeep) | (uExt & uTake);
}

// Every point of g: the extended value where one exists, 0 elsewhere, and the border ring a copy
// of the inner ring (rows first, then columns). The interior of g holds v there (the march never
// writes g), and EXT holds a value of its own only at the seeds (defined in v) and at the points
// the march reached (undefined in v); everywhere else it reads kfFarValue, which is undefined.
// So one pass gives each interior point its value where defined, else EXT where that is defined,
// else 0: the reached points their extended value (0 where that is not defined), the others 0.
void WriteBack(const ExtensionWork *psWork)
{
    const int M = psWork->M, N = psWork->N;
    FloatGrid g = psWork->g;
    for (int x = 1; x <= N - 2; x++) {
        float *pfLine = g[x];
        const float *pfExt = psWork->pfImExtended + static_cast<size_t>(x) * M;
        for (int y = 1; y <= M - 2; y++) {
            const uint32_t u = uWrittenBack(pfLine, pfExt, y);
            std::memcpy(pfLine + y, &u, sizeof u);
        }
    }
    GridCopyBorderRing(g, M, N);
}

} // namespace

int extensionFMnHnData(const int *piDims, FloatGrid g, int iWorkingCopy)
{
    return extensionFMnHnData(piDims, g, iWorkingCopy, nullptr);
}

int extensionFMnHnData(const int *piDims, FloatGrid g, int iWorkingCopy,
                       MarchWorkspace *psWorkspace)
{
    const int M = piDims[0];
    const int N = piDims[1];
    if (M < 3 || N < 3)
        return 0; // no interior to march on

    ExtensionWork sWork;
    MarchWorkspace *psBlock = psMarchWorkspaceFor(psWorkspace, M, N);
    if (psBlock) {
        BorrowWork(&sWork, psBlock, g, M, N);
        MarkBorderRing(&sWork);
        SeedFront(&sWork);
        March(&sWork);
        WriteBack(&sWork);
        ResetWork(&sWork, psBlock);
        psBlock->nWritten = 0;
        return 1;
    }
    if (!iObtainWork(&sWork, g, M, N, iWorkingCopy))
        return 0;

    MarkBorderRing(&sWork);
    SeedFront(&sWork);
    March(&sWork);
    WriteBack(&sWork);

    ReleaseWork(&sWork);
    return 1;
}
