// Data extension across a contour by fast marching on the kernel's narrow band heap.
#include "region/extension.h"

#include <cmath>
#include <cstddef>

#include "host/seam.h"
#include "kernel/heap.h"

namespace {

const float FAR_VALUE = 1024.0f;      // undefined bound, and far value of the working arrays
const float DEFINED_DISTANCE = -1.0f; // distance of defined points behind the front
const float BAND_LIMIT = 2.5f;        // largest |distance| admitted to the heap

} // namespace

void ExtensionPointUpdate(float F, float G, float J, float K, float *pfDistance, float *pfValue)
{
    if (F == FAR_VALUE || J == FAR_VALUE) {
        *pfDistance = (F < J ? F : J) + 1.0f;
        *pfValue = G < K ? G : K;
        return;
    }
    float d = F - J;
    float dd = d * d;
    if (dd < 2.0f) {
        // two-sided: U solves (U - F)^2 + (U - J)^2 = 1, so U = (F + J + sqrt(2 - d^2)) / 2, and
        // the value makes grad(DM) . grad(EXT) = 0 with the weights U - F and U - J
        float fRoot = static_cast<float>(std::sqrt(static_cast<double>(2.0f - dd)));
        float U = 0.5f * (F + J + fRoot);
        *pfDistance = U;
        *pfValue = (G * (U - F) + K * (U - J)) / (2.0f * U - F - J);
        return;
    }
    *pfDistance = (F < J ? F : J) + 1.0f;
    *pfValue = J > F ? G : K;
}

namespace {

// Working arrays of one extension, flat in host order (point (x, y) at x*M + y).
struct ExtensionWork {
    NarrowBand sNarBand;
    int *piBurntPixels;
    float *pfDM;
    float *pfImExtended;
    float *pfCopy; // copy variant only
};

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
int iObtainWork(ExtensionWork *psWork, int M, size_t iPoints, int iWorkingCopy)
{
    *psWork = ExtensionWork{};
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

// One pass over the points: the border ring is marked undefined (in the working copy of the copy
// variant, in g itself otherwise); then EXT = v, DM = -1.0 and burnt where v is defined, and
// EXT = DM = FAR_VALUE elsewhere.
void InitialiseData(ExtensionWork *psWork, FloatGrid g, int M, int N)
{
    for (int x = 0; x < N; x++) {
        const size_t iLine = static_cast<size_t>(x) * M;
        float *pfLine = g[x];
        float *pfCopy = psWork->pfCopy ? psWork->pfCopy + iLine : nullptr;
        float *pfExt = psWork->pfImExtended + iLine;
        float *pfDM = psWork->pfDM + iLine;
        int *piBurnt = psWork->piBurntPixels + iLine;
        const int iBorderLine = x == 0 || x == N - 1;
        for (int y = 0; y < M; y++) {
            float v = pfLine[y];
            if (iBorderLine || y == 0 || y == M - 1) {
                v = FAR_VALUE;
                if (!pfCopy)
                    pfLine[y] = FAR_VALUE;
            }
            if (pfCopy)
                pfCopy[y] = v;
            if (std::fabs(v) < FAR_VALUE) {
                pfExt[y] = v;
                pfDM[y] = DEFINED_DISTANCE;
                piBurnt[y] = 1;
            } else {
                pfExt[y] = FAR_VALUE;
                pfDM[y] = FAR_VALUE;
            }
        }
    }
}

// The front: defined interior points with an undefined axis neighbour are seeds of key 0,
// inserted in loop order.
void SeedFront(ExtensionWork *psWork, int M, int N)
{
    const float *pfExt = psWork->pfImExtended;
    float *pfDM = psWork->pfDM;
    int *piBurnt = psWork->piBurntPixels;
    NarrowBand *psBand = &psWork->sNarBand;
    for (int x = 1; x <= N - 2; x++)
        for (int y = 1; y <= M - 2; y++) {
            size_t p = static_cast<size_t>(x) * M + y;
            if (!(std::fabs(pfExt[p]) < FAR_VALUE))
                continue;
            if (pfExt[p - M] == FAR_VALUE || pfExt[p + M] == FAR_VALUE ||
                pfExt[p - 1] == FAR_VALUE || pfExt[p + 1] == FAR_VALUE) {
                pfDM[p] = 0.0f;
                piBurnt[p] = 1;
                psBand->piFlagNarrowBand[p] = 1;
                HeapInsert(psBand, 0.0f, x, y);
            }
        }
}

// F, G: the smaller distance along x and its value (the lower neighbour on ties); J, K the same
// along y. Writes the point's new distance and value into DM and EXT.
inline void UpdatePoint(float *pfDM, float *pfExt, size_t p, size_t iStepX)
{
    size_t iF = pfDM[p + iStepX] < pfDM[p - iStepX] ? p + iStepX : p - iStepX;
    size_t iJ = pfDM[p + 1] < pfDM[p - 1] ? p + 1 : p - 1;
    ExtensionPointUpdate(pfDM[iF], pfExt[iF], pfDM[iJ], pfExt[iJ], pfDM + p, pfExt + p);
}

// Accepts points in order of distance and recomputes their unburnt interior neighbours, admitting
// to the heap those within the band.
void March(ExtensionWork *psWork, int M, int N)
{
    NarrowBand *psBand = &psWork->sNarBand;
    float *pfDM = psWork->pfDM;
    float *pfExt = psWork->pfImExtended;
    int *piBurnt = psWork->piBurntPixels;
    int *piFlag = psBand->piFlagNarrowBand;
    const size_t iM = static_cast<size_t>(M);
    while (psBand->iNbEntries > 0) {
        int x = psBand->pix[0];
        int y = psBand->piy[0];
        size_t p = static_cast<size_t>(x) * iM + y;
        piBurnt[p] = 1;
        HeapRemoveMin(psBand);
        piFlag[p] = 0;
        const int aiX[4] = {x - 1, x + 1, x, x};
        const int aiY[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; k++) {
            int i = aiX[k], j = aiY[k];
            if (i < 1 || i > N - 2 || j < 1 || j > M - 2)
                continue;
            size_t q = static_cast<size_t>(i) * iM + j;
            if (piBurnt[q])
                continue;
            UpdatePoint(pfDM, pfExt, q, iM);
            float fDist = pfDM[q];
            if (std::fabs(fDist) <= BAND_LIMIT) {
                if (!piFlag[q]) {
                    piFlag[q] = 1;
                    HeapInsert(psBand, fDist, i, j);
                } else {
                    HeapUpdate(psBand, fDist, i, j);
                }
            }
        }
    }
}

// Border ring of EXT from the inner ring (rows first, then columns), then every point of g:
// the extended value where one exists, 0 elsewhere.
void WriteBack(const ExtensionWork *psWork, FloatGrid g, int M, int N)
{
    float *pfExt = psWork->pfImExtended;
    for (int x = 0; x < N; x++) {
        float *pfLine = pfExt + static_cast<size_t>(x) * M;
        pfLine[0] = pfLine[1];
        pfLine[M - 1] = pfLine[M - 2];
    }
    for (int y = 0; y < M; y++) {
        pfExt[y] = pfExt[static_cast<size_t>(M) + y];
        pfExt[static_cast<size_t>(N - 1) * M + y] = pfExt[static_cast<size_t>(N - 2) * M + y];
    }
    for (int x = 0; x < N; x++) {
        const float *pfLine = pfExt + static_cast<size_t>(x) * M;
        float *pfOut = g[x];
        for (int y = 0; y < M; y++)
            pfOut[y] = std::fabs(pfLine[y]) < FAR_VALUE ? pfLine[y] : 0.0f;
    }
}

} // namespace

int extensionFMnHnData(const int *piDims, FloatGrid g, int iWorkingCopy)
{
    const int M = piDims[0];
    const int N = piDims[1];
    if (M < 3 || N < 3)
        return 0; // no interior to march on

    ExtensionWork sWork;
    if (!iObtainWork(&sWork, M, static_cast<size_t>(M) * static_cast<size_t>(N), iWorkingCopy))
        return 0;

    InitialiseData(&sWork, g, M, N);
    SeedFront(&sWork, M, N);
    March(&sWork, M, N);
    WriteBack(&sWork, g, M, N);

    ReleaseWork(&sWork);
    return 1;
}
