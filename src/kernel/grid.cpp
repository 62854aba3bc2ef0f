// Grid allocation and host-order conversion.
#include "grid.h"

#include "seam/seam.h"

#include <cstring>

namespace {

// Each line is a separate ZeroAlloc block, so lines are not contiguous and a copy has to go line
// by line. On failure nothing is released here: the caller still has to run Free2D with the same
// iCount.
template <typename T>
int iAllocate2D(T ***pppTable, int iCount, int n)
{
    *pppTable = static_cast<T **>(ZeroAlloc(static_cast<size_t>(iCount), sizeof(T *)));
    if (!*pppTable) {
        HostPrintf("Memory allocation failure\n");
        return 0;
    }
    for (int i = 0; i < iCount; i++) {
        (*pppTable)[i] = static_cast<T *>(ZeroAlloc(static_cast<size_t>(n), sizeof(T)));
        if (!(*pppTable)[i]) {
            HostPrintf("Memory allocation failure\n");
            return 0;
        }
    }
    return 1;
}

template <typename T>
void Free2D(T ***pppTable, int iCount)
{
    // Covers a refused table as well as a repeated release, because the pointer is nulled at the
    // end. It must therefore be null or allocated on entry, never uninitialised.
    if (!*pppTable)
        return;
    // Lines go before the table, which holds their addresses.
    for (int i = 0; i < iCount; i++)
        ZeroFree((*pppTable)[i]);
    ZeroFree(*pppTable);
    *pppTable = nullptr;
}

template <typename T>
int iAllocate1D(T **ppBlock, int iCount)
{
    *ppBlock = static_cast<T *>(ZeroAlloc(static_cast<size_t>(iCount), sizeof(T)));
    if (!*ppBlock) {
        HostPrintf("Memory allocation failure\n");
        return 0;
    }
    return 1;
}

template <typename T>
void Free1D(T **ppBlock)
{
    ZeroFree(*ppBlock);
    *ppBlock = nullptr;
}

} // namespace

int iMemoryAllocation2D(float ***pppfTable, int iCount, int n) { return iAllocate2D(pppfTable, iCount, n); }
int iMemoryAllocation2D(int ***pppiTable, int iCount, int n) { return iAllocate2D(pppiTable, iCount, n); }
void MemoryFree2D(float ***pppfTable, int iCount) { Free2D(pppfTable, iCount); }
void MemoryFree2D(int ***pppiTable, int iCount) { Free2D(pppiTable, iCount); }

int iMemoryAllocation3D(float ****ppppfTable, int iCount, int n, int iElements)
{
    *ppppfTable = static_cast<float ***>(ZeroAlloc(static_cast<size_t>(iCount), sizeof(float **)));
    if (!*ppppfTable) {
        HostPrintf("Memory allocation failure\n");
        return 0;
    }
    // Each plane enters the outer table before its lines are requested, so a refusal halfway
    // through a plane leaves its earlier lines reachable for MemoryFree3D.
    for (int k = 0; k < iCount; k++) {
        // the plane's line table, then its lines; a failure leaves the rest null
        float **ppfPlane = static_cast<float **>(ZeroAlloc(static_cast<size_t>(n), sizeof(float *)));
        (*ppppfTable)[k] = ppfPlane;
        if (!ppfPlane) {
            HostPrintf("Memory allocation failure\n");
            return 0;
        }
        for (int x = 0; x < n; x++) {
            ppfPlane[x] = static_cast<float *>(ZeroAlloc(static_cast<size_t>(iElements), sizeof(float)));
            if (!ppfPlane[x]) {
                HostPrintf("Memory allocation failure\n");
                return 0;
            }
        }
    }
    return 1;
}

void MemoryFree3D(float ****ppppfTable, int iCount, int n)
{
    if (!*ppppfTable)
        return;
    for (int k = 0; k < iCount; k++)
        Free2D(&(*ppppfTable)[k], n);
    ZeroFree(*ppppfTable);
    *ppppfTable = nullptr;
}

int iMemoryAllocation1D(float **ppfBlock, int iCount) { return iAllocate1D(ppfBlock, iCount); }
int iMemoryAllocation1D(int **ppiBlock, int iCount) { return iAllocate1D(ppiBlock, iCount); }
void MemoryFree1D(float **ppfBlock) { Free1D(ppfBlock); }
void MemoryFree1D(int **ppiBlock) { Free1D(ppiBlock); }

void GridFromHost(FloatGrid g, const float *pfHost, int M, int N)
{
    for (int x = 0; x < N; x++)
        std::memcpy(g[x], pfHost + static_cast<size_t>(x) * M, static_cast<size_t>(M) * sizeof(float));
}

void GridToHost(float *pfHost, const FloatGrid g, int M, int N)
{
    for (int x = 0; x < N; x++)
        std::memcpy(pfHost + static_cast<size_t>(x) * M, g[x], static_cast<size_t>(M) * sizeof(float));
}

void GridCopyBorderRing(FloatGrid g, int M, int N)
{
    // Corners written here are provisional. On a 5 x 5 grid g[0][0] first takes g[0][1]; the
    // second loop then replaces it with g[1][0], which by that time holds g[1][1].
    for (int x = 0; x < N; x++) {
        g[x][0] = g[x][1];
        g[x][M - 1] = g[x][M - 2];
    }
    for (int y = 0; y < M; y++) {
        g[0][y] = g[1][y];
        g[N - 1][y] = g[N - 2][y];
    }
}
