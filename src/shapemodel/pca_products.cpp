// Register-tiled products of the decomposition.
//
// A tile of kiTileA x kiTileB running sums stays in registers while the reduction index runs over a
// block of packed rows; the tile is stored back and resumed at the next block, so each sum still
// adds its terms one by one in ascending order with one rounding per product and per addition
// (no contraction: -ffp-contract=off). Packing the rows into one padded block removes the pointer
// chase through the row table and gives the inner loop fixed-width, unit-stride vectors.
#include "shapemodel/pca_products.h"

#include "seam/seam.h"
#include "kernel/float8.h"

#include <cstddef>

namespace {

constexpr int kiTileA = 4;       // rows of a register tile of the dual sums (divides kiTileB)
constexpr int kiTileP = 6;       // pixel rows of a register tile of the basis: 12 vector sums
constexpr int kiTileB = 16;      // columns of a register tile: two 8-float vectors
constexpr int kiPixelBlock = 48; // packed rows per block: 48 x 112 floats (21 KB) stay in L1

int PaddedWidth(int iK)
{
    return (iK + kiTileB - 1) / kiTileB * kiTileB;
}

// pfC[ta*iStrideC + tb] += A(r, ta) * pfB[r*iStepB + tb] for r = 0..iDepth-1 in order, with
// A(r, ta) = pfA[r*iStepA + ta*iLaneA].
template <int kiTileA>
OSTREL_INLINE void TileProducts(float *pfC, size_t iStrideC, const float *pfA, size_t iStepA,
                         size_t iLaneA, const float *pfB, size_t iStepB, int iDepth)
{
    static_assert(kiTileB == 16, "a tile row is two vectors of eight");
    Float8 avT[kiTileA][2];
    for (int ta = 0; ta < kiTileA; ta++) {
        avT[ta][0] = Load8(pfC + ta * iStrideC);
        avT[ta][1] = Load8(pfC + ta * iStrideC + 8);
    }
    for (int r = 0; r < iDepth; r++) {
        Float8 vB0 = Load8(pfB + r * iStepB);
        Float8 vB1 = Load8(pfB + r * iStepB + 8);
        for (int ta = 0; ta < kiTileA; ta++) {
            float fA = pfA[r * iStepA + ta * iLaneA];
            avT[ta][0] += fA * vB0;
            avT[ta][1] += fA * vB1;
        }
    }
    for (int ta = 0; ta < kiTileA; ta++) {
        Store8(pfC + ta * iStrideC, avT[ta][0]);
        Store8(pfC + ta * iStrideC + 8, avT[ta][1]);
    }
}

// Mean of pixels iFirst..iFirst+iCount-1 over the iK host-order shapes of iMN pixels into pfMean
// (each pixel's sum over the shapes in order, then divided by iK), and the centred values, shape
// value minus mean, into pfBlock, iWidth floats per pixel (shape j in column j).
void PackCentredShapes(const float *pfData, int iMN, int iFirst, int iCount, int iK, float *pfMean,
                       float *pfBlock, int iWidth)
{
    for (int r = 0; r < iCount; r++)
        pfMean[r] = 0.0f;
    for (int j = 0; j < iK; j++) {
        const float *pfShape = pfData + static_cast<size_t>(j) * iMN + iFirst;
        for (int r = 0; r < iCount; r++)
            pfMean[r] += pfShape[r];
    }
    for (int r = 0; r < iCount; r++)
        pfMean[r] /= static_cast<float>(iK);
    for (int j = 0; j < iK; j++) {
        const float *pfShape = pfData + static_cast<size_t>(j) * iMN + iFirst;
        for (int r = 0; r < iCount; r++)
            pfBlock[static_cast<size_t>(r) * iWidth + j] = pfShape[r] - pfMean[r];
    }
}

OSTREL_WIDE_CLONES
void DualSumsBlocks(const float *pfData, float **ppfMean, int iMN, int iK, int iWidth,
                    float *pfBlock, float *pfAcc)
{
    float afMean[kiPixelBlock];
    for (int i0 = 0; i0 < iMN; i0 += kiPixelBlock) {
        int iCount = iMN - i0 < kiPixelBlock ? iMN - i0 : kiPixelBlock;
        PackCentredShapes(pfData, iMN, i0, iCount, iK, afMean, pfBlock, iWidth);
        for (int r = 0; r < iCount; r++)
            ppfMean[i0 + r][0] = afMean[r];
        // tiles on or above the diagonal; a tile's rows start at a0 < iK, its columns at
        // b0 >= a0 - 15
        for (int a0 = 0; a0 < iK; a0 += kiTileA)
            for (int b0 = a0 / kiTileB * kiTileB; b0 < iWidth; b0 += kiTileB)
                TileProducts<kiTileA>(pfAcc + static_cast<size_t>(a0) * iWidth + b0, iWidth, pfBlock + a0,
                             iWidth, 1, pfBlock + b0, iWidth, iCount);
    }
}

// Pixels iFirst..iFirst+iCount-1 of the iK host-order shapes of iMN pixels into pfBlock, iWidth
// floats per pixel (shape j in column j); the rows from iCount up to iRows are zero.
void PackShapes(const float *pfData, int iMN, int iFirst, int iCount, int iK, float *pfBlock,
                int iWidth, int iRows)
{
    for (int j = 0; j < iK; j++) {
        const float *pfShape = pfData + static_cast<size_t>(j) * iMN + iFirst;
        for (int r = 0; r < iCount; r++)
            pfBlock[static_cast<size_t>(r) * iWidth + j] = pfShape[r];
    }
    size_t iEnd = static_cast<size_t>(iRows) * iWidth;
    for (size_t e = static_cast<size_t>(iCount) * iWidth; e < iEnd; e++)
        pfBlock[e] = 0.0f;
}

OSTREL_WIDE_CLONES
void BasisBlocks(const float *pfData, const float *pfV, float **ppfU, float *pfNormSq, int iMN,
                 int iK, int iWidth, float *pfBlock, float *pfOut)
{
    for (int i0 = 0; i0 < iMN; i0 += kiPixelBlock) {
        int iCount = iMN - i0 < kiPixelBlock ? iMN - i0 : kiPixelBlock;
        int iRows = (iCount + kiTileP - 1) / kiTileP * kiTileP;
        PackShapes(pfData, iMN, i0, iCount, iK, pfBlock, iWidth, iRows);
        for (size_t e = 0; e < static_cast<size_t>(iRows) * iWidth; e++)
            pfOut[e] = 0.0f;
        // one strip of 16 columns of pfV (K x 16 floats) serves every pixel tile of the block
        for (int k0 = 0; k0 < iWidth; k0 += kiTileB)
            for (int p0 = 0; p0 < iRows; p0 += kiTileP)
                TileProducts<kiTileP>(pfOut + static_cast<size_t>(p0) * iWidth + k0, iWidth,
                             pfBlock + static_cast<size_t>(p0) * iWidth, 1, iWidth, pfV + k0,
                             iWidth, iK);
        // results out, and the squared norms of the columns summed over the pixels in order
        for (int r = 0; r < iCount; r++) {
            const float *pfRow = pfOut + static_cast<size_t>(r) * iWidth;
            float *pfU = ppfU[i0 + r];
            for (int k = 0; k < iK; k++) {
                pfU[k] = pfRow[k];
                pfNormSq[k] += pfRow[k] * pfRow[k];
            }
        }
    }
}

} // namespace

int iDualSumsTiled(const float *pfData, float **ppfMean, float **ppfT, int iMN, int iK)
{
    int iWidth = PaddedWidth(iK);
    size_t iBlock = static_cast<size_t>(kiPixelBlock) * iWidth;
    size_t iAcc = static_cast<size_t>(iWidth) * iWidth;
    float *pfScratch = static_cast<float *>(ZeroAlloc(iBlock + iAcc, sizeof(float)));
    if (!pfScratch)
        return 0;
    float *pfAcc = pfScratch + iBlock;
    DualSumsBlocks(pfData, ppfMean, iMN, iK, iWidth, pfScratch, pfAcc);
    for (int a = 0; a < iK; a++)
        for (int b = a; b < iK; b++)
            ppfT[a][b] = pfAcc[static_cast<size_t>(a) * iWidth + b];
    ZeroFree(pfScratch);
    return 1;
}

int iBasisProductTiled(const float *pfData, const float *const *ppfV, float **ppfU,
                       float *pfNormSq, int iMN, int iK)
{
    int iWidth = PaddedWidth(iK);
    size_t iBlock = static_cast<size_t>(kiPixelBlock) * iWidth;
    size_t iV = static_cast<size_t>(iK) * iWidth;
    float *pfScratch = static_cast<float *>(ZeroAlloc(2 * iBlock + iV, sizeof(float)));
    if (!pfScratch)
        return 0;
    float *pfV = pfScratch + 2 * iBlock;
    for (int j = 0; j < iK; j++)
        for (int k = 0; k < iK; k++)
            pfV[static_cast<size_t>(j) * iWidth + k] = ppfV[j][k];
    BasisBlocks(pfData, pfV, ppfU, pfNormSq, iMN, iK, iWidth, pfScratch, pfScratch + iBlock);
    ZeroFree(pfScratch);
    return 1;
}
