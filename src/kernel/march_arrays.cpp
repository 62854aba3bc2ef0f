/*
 * Obtains and releases the set of arrays for one march as a unit: either every array is held on
 * return, or none is. The record is nulled before the first request, so the same release serves
 * both a complete set and one cut short by a refusal.
 */
#include "kernel/march_arrays.h"

#include "seam/seam.h"

namespace {

// A zero-filled block of iPoints elements, or null after printing the failure line of pcName.
void *pvObtain(size_t iPoints, size_t iSize, const char *pcName)
{
    void *pv = ZeroAlloc(iPoints, iSize);
    if (!pv)
        HostPrintf("Memory allocation failure for %s\n", pcName);
    return pv;
}

} // namespace

int iMarchArraysObtain(MarchArrays *psArrays, size_t iPoints, int iRows, const char *pcValues,
                       const char *pcDistance)
{
    *psArrays = MarchArrays{nullptr, nullptr, NarrowBand{}, nullptr};
    // The && chain fixes the request order and stops at the first refusal, so one failure line is
    // printed. iNarrowBandObtain prints its own, hence no pvObtain around it.
    const bool bOk =
        (psArrays->pfValues = static_cast<float *>(pvObtain(iPoints, sizeof(float), pcValues))) &&
        (psArrays->pfDistance =
             static_cast<float *>(pvObtain(iPoints, sizeof(float), pcDistance))) &&
        iNarrowBandObtain(&psArrays->sNarBand, iPoints, iPoints, iRows, "sNarBand") &&
        (psArrays->piBurntPixels =
             static_cast<int *>(pvObtain(iPoints, sizeof(int), "piBurntPixels")));
    if (!bOk) {
        MarchArraysRelease(psArrays);
        return 0;
    }
    psArrays->sNarBand.iNbEntries = 0;
    return 1;
}

void MarchArraysRelease(MarchArrays *psArrays)
{
    ZeroFree(psArrays->pfValues);
    ZeroFree(psArrays->pfDistance);
    NarrowBandRelease(&psArrays->sNarBand);
    ZeroFree(psArrays->piBurntPixels);
    *psArrays = MarchArrays{nullptr, nullptr, NarrowBand{}, nullptr};
}
