/*
 * Obtains, releases and checks the block of arrays that successive marches on one grid size
 * borrow. A borrower first asks psMarchWorkspaceFor whether the block fits its grid, and must
 * leave it clean afterwards, since nothing here clears it between marches. The cleanliness check
 * scans whole arrays, so its cost grows with the grid.
 */
#include "kernel/march_workspace.h"

#include "seam/seam.h"

#include <cstring>

namespace {

template <typename T>
bool bObtain(T **pp, size_t iCount)
{
    *pp = static_cast<T *>(ZeroAllocReusable(iCount, sizeof(T)));
    return *pp != nullptr;
}

bool bAllZero(const int *pi, size_t iCount)
{
    for (size_t i = 0; i < iCount; i++)
        if (pi[i] != 0)
            return false;
    return true;
}

// By the bits: a stored 0.0 or -0.0 is not clean.
bool bAllZeroBits(const float *pf, size_t iCount)
{
    // Comparing as floats would accept -0.0, whose set sign bit turns into -1024 once the far bits
    // are flipped back.
    for (size_t i = 0; i < iCount; i++) {
        unsigned u;
        std::memcpy(&u, pf + i, sizeof u);
        if (u != 0)
            return false;
    }
    return true;
}

} // namespace

int iMarchWorkspaceObtain(MarchWorkspace *psWork, int M, int N)
{
    *psWork = MarchWorkspace{};
    psWork->sNarBand.iRows = M;
    if (M < 1 || N < 1)
        return 0;
    const size_t iPoints = static_cast<size_t>(M) * static_cast<size_t>(N);
    NarrowBand *psBand = &psWork->sNarBand;
    // The band's arrays are requested directly because iNarrowBandObtain would print on failure
    // and use ZeroAlloc. The flag block is doubled to hold the entry index in its second half.
    const bool bOk = bObtain(&psBand->pfPhiValue, iPoints) && bObtain(&psBand->pix, iPoints) &&
                     bObtain(&psBand->piy, iPoints) &&
                     bObtain(&psBand->piFlagNarrowBand, 2 * iPoints) &&
                     bObtain(&psWork->piBurntPixels, iPoints) &&
                     bObtain(&psWork->pfDistance, iPoints) && bObtain(&psWork->pfData, iPoints) &&
                     bObtain(&psWork->piTouched, iPoints);
    if (!bOk) {
        MarchWorkspaceRelease(psWork);
        return 0;
    }
    psBand->piEntry = psBand->piFlagNarrowBand + iPoints;
    psWork->iRows = M;
    psWork->iColumns = N;
    return 1;
}

void MarchWorkspaceRelease(MarchWorkspace *psWork)
{
    NarrowBandRelease(&psWork->sNarBand);
    ZeroFree(psWork->piBurntPixels);
    ZeroFree(psWork->pfDistance);
    ZeroFree(psWork->pfData);
    ZeroFree(psWork->piTouched);
    *psWork = MarchWorkspace{};
}

MarchWorkspace *psMarchWorkspaceFor(MarchWorkspace *psWork, int M, int N)
{
    // piTouched is requested last, so non-null means a complete block. A 4 x 6 block does not
    // serve a 6 x 4 grid despite the equal point count.
    if (!psWork || !psWork->piTouched || psWork->iRows != M || psWork->iColumns != N)
        return nullptr;
    return psWork;
}

int iMarchWorkspaceIsClean(const MarchWorkspace *psWork)
{
    if (!psWork->piTouched)
        return 0;
    const size_t iPoints =
        static_cast<size_t>(psWork->iRows) * static_cast<size_t>(psWork->iColumns);
    // Just the first iPoints ints of the flag block are checked; the entry index behind them may
    // hold old values.
    return psWork->sNarBand.iNbEntries == 0 &&
           bAllZero(psWork->sNarBand.piFlagNarrowBand, iPoints) &&
           bAllZero(psWork->piBurntPixels, iPoints) && bAllZeroBits(psWork->pfDistance, iPoints) &&
           bAllZeroBits(psWork->pfData, iPoints);
}
