// Narrow band heap of fast marching.
#include "heap.h"

#include "seam/seam.h"

#include <cmath>

namespace {

// The order of the heap compares magnitudes only. fabs clears the sign bit without a branch (the
// keys' signs are mixed, so a branch on the sign would be missed half of the time); it differs
// from k >= 0 ? k : -k only in the sign of a zero or a NaN, which no comparison sees.
inline float fMagnitude(float k) { return std::fabs(k); }

inline float fAbs(float k) { return k >= 0 ? k : -k; }

inline size_t iPoint(const NarrowBand *ps, int x, int y)
{
    return static_cast<size_t>(x) * static_cast<size_t>(ps->iRows) + static_cast<size_t>(y);
}

// Moves entry a towards the root past every parent of strictly larger |key|. The entry is held
// aside and the parents move down into the hole, which gives the arrays of successive swaps. The
// arrays are held in locals: the stores through them could otherwise alias the record.
void SiftUp(NarrowBand *ps, int a)
{
    float *const pfKey = ps->pfPhiValue;
    int *const pix = ps->pix;
    int *const piy = ps->piy;
    int *const piEntry = ps->piEntry;
    const size_t iRows = static_cast<size_t>(ps->iRows);
    const float fKey = pfKey[a];
    const int x = pix[a], y = piy[a];
    const float fKeyMagnitude = fMagnitude(fKey);
    const int iStart = a;
    while (a != 0) {
        const int p = (a - 1) / 2;
        const float fParent = pfKey[p];
        if (!(fMagnitude(fParent) > fKeyMagnitude))
            break;
        const int xp = pix[p], yp = piy[p];
        pfKey[a] = fParent;
        pix[a] = xp;
        piy[a] = yp;
        if (piEntry)
            piEntry[static_cast<size_t>(xp) * iRows + static_cast<size_t>(yp)] = a;
        a = p;
    }
    if (a != iStart) {
        pfKey[a] = fKey;
        pix[a] = x;
        piy[a] = y;
        if (piEntry)
            piEntry[static_cast<size_t>(x) * iRows + static_cast<size_t>(y)] = a;
    }
}

} // namespace

int iNarrowBandObtain(NarrowBand *psBand, size_t iCapacity, size_t iPoints, int iRows,
                      const char *pcName)
{
    *psBand = NarrowBand{nullptr, nullptr, nullptr, nullptr, 0, nullptr, iRows};
    psBand->pfPhiValue = static_cast<float *>(ZeroAlloc(iCapacity, sizeof(float)));
    if (!psBand->pfPhiValue) {
        HostPrintf("Memory allocation failure for %s.pfPhiValue\n", pcName);
        return 0;
    }
    psBand->pix = static_cast<int *>(ZeroAlloc(iCapacity, sizeof(int)));
    if (!psBand->pix) {
        HostPrintf("Memory allocation failure for %s.pix\n", pcName);
        NarrowBandRelease(psBand);
        return 0;
    }
    psBand->piy = static_cast<int *>(ZeroAlloc(iCapacity, sizeof(int)));
    if (!psBand->piy) {
        HostPrintf("Memory allocation failure for %s.piy\n", pcName);
        NarrowBandRelease(psBand);
        return 0;
    }
    if (iPoints > 0) {
        psBand->piFlagNarrowBand = static_cast<int *>(ZeroAlloc(2 * iPoints, sizeof(int)));
        if (!psBand->piFlagNarrowBand) {
            HostPrintf("Memory allocation failure for %s.piFlagNarrowBand\n", pcName);
            NarrowBandRelease(psBand);
            return 0;
        }
        psBand->piEntry = psBand->piFlagNarrowBand + iPoints;
    }
    return 1;
}

void NarrowBandRelease(NarrowBand *psBand)
{
    ZeroFree(psBand->pfPhiValue);
    ZeroFree(psBand->pix);
    ZeroFree(psBand->piy);
    ZeroFree(psBand->piFlagNarrowBand);
    psBand->pfPhiValue = nullptr;
    psBand->pix = nullptr;
    psBand->piy = nullptr;
    psBand->piFlagNarrowBand = nullptr;
    psBand->piEntry = nullptr;
    psBand->iNbEntries = 0;
}

void HeapInsert(NarrowBand *psBand, float fKey, int x, int y)
{
    int a = psBand->iNbEntries;
    psBand->pfPhiValue[a] = fKey;
    psBand->pix[a] = x;
    psBand->piy[a] = y;
    if (psBand->piEntry)
        psBand->piEntry[iPoint(psBand, x, y)] = a;
    psBand->iNbEntries = a + 1;
    SiftUp(psBand, a);
}

void HeapRemoveMin(NarrowBand *psBand)
{
    if (psBand->iNbEntries <= 0)
        return;
    float *const pfKey = psBand->pfPhiValue;
    int *const pix = psBand->pix;
    int *const piy = psBand->piy;
    int *const piEntry = psBand->piEntry;
    const size_t iRows = static_cast<size_t>(psBand->iRows);
    const int iLast = psBand->iNbEntries - 1;
    const float fKey = pfKey[iLast];
    const int x = pix[iLast], y = piy[iLast];
    psBand->iNbEntries = iLast;
    if (iLast == 0) {
        pfKey[0] = fKey;
        pix[0] = x;
        piy[0] = y;
        return;
    }
    // sift down with the last entry held aside; children move up into the hole
    const float fKeyMagnitude = fMagnitude(fKey);
    // child indices in 64 bits: 2i + 1 would overflow an int past 2^30 entries
    const long long n = iLast;
    long long i = 0;
    for (long long l = 1; l < n; l = 2 * i + 1) {
        const long long r = l + 1;
        long long c = l;
        float fChild = fMagnitude(pfKey[l]);
        if (r < n) {
            const float fRight = fMagnitude(pfKey[r]);
            if (!(fRight > fChild)) { // equal children: the right one moves up
                c = r;
                fChild = fRight;
            }
        }
        if (!(fKeyMagnitude > fChild))
            break;
        const int xc = pix[c], yc = piy[c];
        pfKey[i] = pfKey[c];
        pix[i] = xc;
        piy[i] = yc;
        if (piEntry)
            piEntry[static_cast<size_t>(xc) * iRows + static_cast<size_t>(yc)] = static_cast<int>(i);
        i = c;
    }
    pfKey[i] = fKey;
    pix[i] = x;
    piy[i] = y;
    if (piEntry)
        piEntry[static_cast<size_t>(x) * iRows + static_cast<size_t>(y)] = static_cast<int>(i);
}

void HeapUpdate(NarrowBand *psBand, float fKey, int x, int y)
{
    int a = -1;
    if (psBand->piEntry) {
        int e = psBand->piEntry[iPoint(psBand, x, y)];
        if (e >= 0 && e < psBand->iNbEntries && psBand->pix[e] == x && psBand->piy[e] == y)
            a = e;
    } else {
        for (int i = 0; i < psBand->iNbEntries; i++)
            if (psBand->pix[i] == x && psBand->piy[i] == y)
                a = i;
    }
    if (a < 0)
        return;
    psBand->pfPhiValue[a] = fKey;
    SiftUp(psBand, a);
}

int iHeapIsValid(const NarrowBand *psBand)
{
    for (int a = 1; a < psBand->iNbEntries; a++)
        if (fAbs(psBand->pfPhiValue[(a - 1) / 2]) > fAbs(psBand->pfPhiValue[a]))
            return 0;
    if (psBand->piEntry)
        for (int a = 0; a < psBand->iNbEntries; a++)
            if (psBand->piEntry[iPoint(psBand, psBand->pix[a], psBand->piy[a])] != a)
                return 0;
    return 1;
}
