// 2-D grids of the segmentation: one line per host column, g[x][y] = host element y + x*M.
//
// A FloatGrid of size (M, N) is obtained with count = N lines of n = M elements. Every array
// starts zero-filled. Obtaining stops at the first failed request, prints
// "Memory allocation failure\n" and returns 0; what was obtained stays reachable from the caller's
// pointer (lines not obtained read null), so the matching release with the same counts frees it.
#ifndef OSTREL_KERNEL_GRID_H
#define OSTREL_KERNEL_GRID_H

#include <cstddef>

typedef float **FloatGrid;
typedef int **IntGrid;
typedef float ***FloatGrid3;

int iMemoryAllocation2D(float ***pppfTable, int iCount, int n);
int iMemoryAllocation2D(int ***pppiTable, int iCount, int n);
void MemoryFree2D(float ***pppfTable, int iCount);
void MemoryFree2D(int ***pppiTable, int iCount);

// iCount planes of n lines of iElements elements each.
int iMemoryAllocation3D(float ****ppppfTable, int iCount, int n, int iElements);
// Releases a full or partly obtained 3-D array; planes that were never obtained are skipped.
void MemoryFree3D(float ****ppppfTable, int iCount, int n);

int iMemoryAllocation1D(float **ppfBlock, int iCount);
int iMemoryAllocation1D(int **ppiBlock, int iCount);
void MemoryFree1D(float **ppfBlock);
void MemoryFree1D(int **ppiBlock);

// Element copies between a host-order block (M x N, column-major) and a grid.
void GridFromHost(FloatGrid g, const float *pfHost, int M, int N);
void GridToHost(float *pfHost, const FloatGrid g, int M, int N);

// Border ring from the inner ring: rows 0 and M-1 first, then columns 0 and N-1, so a corner takes
// its diagonal inner neighbour. Needs M >= 2 and N >= 2.
void GridCopyBorderRing(FloatGrid g, int M, int N);

#endif
