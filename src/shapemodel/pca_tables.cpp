// 2-D float tables of the shape model and the release of its working record.
#include "shapemodel/pca_tables.h"

#include "seam/seam.h"

// The lines are obtained as one zero-filled block, row 0 first, so that a table is contiguous
// (row r at r * iCols) and costs two requests instead of iRows + 1.
int iArrayMemoryAllocation(float ***pppfTable, int iRows, int iCols)
{
    *pppfTable = nullptr;
    float **ppf = static_cast<float **>(ZeroAlloc(static_cast<size_t>(iRows), sizeof(float *)));
    if (!ppf) {
        HostPrintf("Memory allocation failure 1 in iArrayMemoryAllocation\n");
        return 0;
    }
    if (iRows > 0) {
        size_t iCount = static_cast<size_t>(iRows) * static_cast<size_t>(iCols);
        float *pfLines = static_cast<float *>(ZeroAlloc(iCount, sizeof(float)));
        if (!pfLines) {
            HostPrintf("Memory allocation failure 2 in iArrayMemoryAllocation\n");
            ZeroFree(ppf);
            return 0;
        }
        for (int i = 0; i < iRows; i++)
            ppf[i] = pfLines + static_cast<size_t>(i) * iCols;
    }
    *pppfTable = ppf;
    return 1;
}

void ArrayMemoryFree(float ***pppfTable, int iRows)
{
    float **ppf = *pppfTable;
    if (!ppf)
        return;
    if (iRows > 0)
        ZeroFree(ppf[0]); // the block of all lines
    ZeroFree(ppf);
    *pppfTable = nullptr;
}

void PcaWorkDataFree(PcaWorkData *psDataTemp, const int *piDims3)
{
    int iMN = piDims3[0] * piDims3[1];
    ArrayMemoryFree(&psDataTemp->ppfEVecTemp, iMN);
    ArrayMemoryFree(&psDataTemp->ppfEValTem, piDims3[2]);
    ArrayMemoryFree(&psDataTemp->ppfMeanValueTemp, iMN);
    ArrayMemoryFree(&psDataTemp->ppfuTemp, iMN);
    ArrayMemoryFree(&psDataTemp->ppfVcoefTemp, piDims3[2]);
}
