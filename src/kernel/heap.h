// The narrow band of fast marching, which is also its binary min-heap ordered by absolute key.
//
// Entries 0 to iNbEntries-1 of pfPhiValue, pix and piy form an implicit binary tree (parent of a is
// (a-1)/2). A parent's |key| is never greater than its children's. piFlagNarrowBand is per grid
// point (index x*iRows + y) and belongs to the marching routine; the heap operations never touch
// it. piEntry, when present, maps a grid point to its heap entry so that HeapUpdate finds the
// entry in O(1) instead of scanning; it lives in the same block as piFlagNarrowBand (second half)
// and gives exactly the results of the scan, since a point has at most one entry.
#ifndef OSTREL_KERNEL_HEAP_H
#define OSTREL_KERNEL_HEAP_H

#include <cstddef>

struct NarrowBand {
    float *pfPhiValue;     // keys, signed; ordered by absolute value
    int *pix;              // x (column) of each entry's point
    int *piy;              // y (row) of each entry's point
    int *piFlagNarrowBand; // per point: 1 while it has an entry
    int iNbEntries;        // entry count
    int *piEntry;          // per point: its entry, or null when the band keeps no index
    int iRows;             // rows of the indexed grid: point (x, y) is x*iRows + y
};

// Obtains, zero-filled and in this order, pfPhiValue, pix, piy (iCapacity entries each) and, when
// iPoints > 0, piFlagNarrowBand together with the entry index (one block of 2*iPoints ints). A
// failed request prints "Memory allocation failure for <pcName>.<field>\n", releases what this
// call obtained and returns 0. The entry count starts at 0.
int iNarrowBandObtain(NarrowBand *psBand, size_t iCapacity, size_t iPoints, int iRows,
                      const char *pcName);
// Releases the arrays of iNarrowBandObtain (pfPhiValue, pix, piy, then the flag block).
void NarrowBandRelease(NarrowBand *psBand);

// Adds an entry for (x, y) with key fKey and sifts it up; an entry never passes a parent of equal
// absolute key.
void HeapInsert(NarrowBand *psBand, float fKey, int x, int y);
// Removes entry 0 (read it before the call) and sifts down; on equal children the right one moves
// up. An empty heap is left alone.
void HeapRemoveMin(NarrowBand *psBand);
// Gives the entry of (x, y) the key fKey and sifts it up only (a larger key stays in place). A
// point without an entry is ignored.
void HeapUpdate(NarrowBand *psBand, float fKey, int x, int y);

// Debug invariant check: heap order and, when indexed, the index of every entry. 1 when sound.
int iHeapIsValid(const NarrowBand *psBand);

#endif
