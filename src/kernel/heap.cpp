// Narrow band heap of fast marching.
#include "heap.h"

#include "seam/seam.h"

namespace {

inline float fAbs(float k) { return k >= 0 ? k : -k; }

inline size_t iPoint(const NarrowBand *ps, int x, int y)
{
    return static_cast<size_t>(x) * static_cast<size_t>(ps->iRows) + static_cast<size_t>(y);
}

// Writes an entry at position a and records it in the index.
inline void PutEntry(NarrowBand *ps, int a, float fKey, int x, int y)
{
    ps->pfPhiValue[a] = fKey;
    ps->pix[a] = x;
    ps->piy[a] = y;
    if (ps->piEntry)
        ps->piEntry[iPoint(ps, x, y)] = a;
}

// Moves entry a towards the root past every parent of strictly larger |key|. The entry is held
// aside and the parents move down into the hole, which gives the arrays of successive swaps.
void SiftUp(NarrowBand *ps, int a)
{
    const float fKey = ps->pfPhiValue[a];
    const int x = ps->pix[a], y = ps->piy[a];
    const float fMagnitude = fAbs(fKey);
    const int iStart = a;
    while (a != 0) {
        int p = (a - 1) / 2;
        if (!(fAbs(ps->pfPhiValue[p]) > fMagnitude))
            break;
        PutEntry(ps, a, ps->pfPhiValue[p], ps->pix[p], ps->piy[p]);
        a = p;
    }
    if (a != iStart)
        PutEntry(ps, a, fKey, x, y);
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
    int iLast = psBand->iNbEntries - 1;
    psBand->pfPhiValue[0] = psBand->pfPhiValue[iLast];
    psBand->pix[0] = psBand->pix[iLast];
    psBand->piy[0] = psBand->piy[iLast];
    psBand->iNbEntries = iLast;
    if (iLast == 0)
        return;
    // sift down with the moved entry held aside; children move up into the hole
    const float fKey = psBand->pfPhiValue[0];
    const int x = psBand->pix[0], y = psBand->piy[0];
    const float fMagnitude = fAbs(fKey);
    // child indices in 64 bits: 2i + 1 would overflow an int past 2^30 entries
    const long long n = psBand->iNbEntries;
    const float *pfKey = psBand->pfPhiValue;
    int i = 0;
    for (long long l = 1; l < n; l = 2LL * i + 1) {
        const long long r = l + 1;
        int c = static_cast<int>(l);
        if (r < n && !(fAbs(pfKey[r]) > fAbs(pfKey[l])))
            c = static_cast<int>(r); // equal children: the right one moves up
        if (!(fMagnitude > fAbs(pfKey[c])))
            break;
        PutEntry(psBand, i, pfKey[c], psBand->pix[c], psBand->piy[c]);
        i = c;
    }
    PutEntry(psBand, i, fKey, x, y);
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
