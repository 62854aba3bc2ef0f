// Working memory that the repeated fast marches of one run share: obtained once for a grid size,
// lent to each march, and left clean by each, so a march starts without obtaining or clearing
// anything.
//
// Clean means: every band flag, every burnt flag and every bit of pfDistance and pfData is zero,
// and the band holds no entry. The marches store their values with the bits of their far value
// flipped, so a clean element reads as that far value. A march that borrows the block keeps track
// of the points it writes and resets exactly those before it returns. The heap arrays, the entry
// index and piTouched carry no state between marches: a march writes them before it reads them.
#ifndef OSTREL_KERNEL_MARCH_WORKSPACE_H
#define OSTREL_KERNEL_MARCH_WORKSPACE_H

#include "kernel/heap.h"

#include <cstddef>

struct MarchWorkspace {
    int iRows;          // grid rows M: point (x, y) is x*iRows + y
    int iColumns;       // grid columns N
    NarrowBand sNarBand; // band and heap over all points, indexed; clean: count 0, flags 0
    int *piBurntPixels; // per point; clean: 0
    float *pfDistance;  // per point, the march's distances; clean: all bits 0
    float *pfData;      // per point, values carried by the march; clean: all bits 0
    int *piTouched;     // per point, room for the list of the points a march writes
    size_t nWritten;    // after a signed distance on the block: the interior points it may have
                        // changed are piTouched[0] to piTouched[nWritten - 1] (x*iRows + y, in
                        // the order first written); every other interior point kept its value,
                        // and the border ring is a copy of the inner ring. 0 after an extension.
};

// Obtains a clean block for grids of M rows and N columns through ZeroAllocReusable, printing
// nothing. Returns 1, or 0 with every field null (what was obtained is released) when a request is
// refused; the caller then runs its marches on per-call memory.
int iMarchWorkspaceObtain(MarchWorkspace *psWork, int M, int N);
// Releases the block; a record left null by a refused obtain is fine.
void MarchWorkspaceRelease(MarchWorkspace *psWork);

// The block when it serves grids of M rows and N columns, else null.
MarchWorkspace *psMarchWorkspaceFor(MarchWorkspace *psWork, int M, int N);

// Debug check: 1 when the block is clean.
int iMarchWorkspaceIsClean(const MarchWorkspace *psWork);

#endif
