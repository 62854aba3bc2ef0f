// The working arrays every fast march of the toolkit starts with: the level-set values it reads,
// the distances it writes, its narrow band (with the point-to-entry index) and the burnt flags.
// Each march names its own two value arrays in its failure lines.
#ifndef OSTREL_KERNEL_MARCH_ARRAYS_H
#define OSTREL_KERNEL_MARCH_ARRAYS_H

#include "kernel/heap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The far value of every march: a point still holding +-1024 has not been reached.
constexpr float kfFarValue = 1024.0f;

// A march may keep its values with the bits of kfFarValue flipped, which is exact and makes a
// zero-filled block read as kfFarValue everywhere: the far points need no initialising pass.
constexpr uint32_t kiFarBits = 0x44800000u; // the bits of kfFarValue

// Value k of such a block.
inline float fFarFlippedLoad(const float *pf, size_t k)
{
    uint32_t u;
    std::memcpy(&u, pf + k, sizeof u);
    u ^= kiFarBits;
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Writes f as value k of such a block.
inline void FarFlippedStore(float *pf, size_t k, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    u ^= kiFarBits;
    std::memcpy(pf + k, &u, sizeof u);
}

struct MarchArrays {
    float *pfValues;    // the level-set values the march reads
    float *pfDistance;  // the signed distances it writes
    NarrowBand sNarBand; // band and heap over all iPoints points, indexed
    int *piBurntPixels; // 1 once a point's value is final
};

// Obtains, zero-filled and in this order, pfValues, pfDistance, sNarBand (capacity iPoints, grid
// of iRows rows, entry count 0) and piBurntPixels. A failed request prints
// "Memory allocation failure for <name>\n" (pcValues, pcDistance, "sNarBand.<field>" or
// "piBurntPixels"), releases what was obtained and returns 0.
int iMarchArraysObtain(MarchArrays *psArrays, size_t iPoints, int iRows, const char *pcValues,
                       const char *pcDistance);
// Releases what iMarchArraysObtain obtained; a partly obtained set is fine.
void MarchArraysRelease(MarchArrays *psArrays);

#endif
