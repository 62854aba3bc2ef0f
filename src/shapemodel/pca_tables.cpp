// 2-D float tables of the shape model and the release of its working record.
#include "shapemodel/pca.h"

#include "host/seam.h"

int iArrayMemoryAllocation(float ***pppfTable, int iRows, int iCols)
{
    float **ppf = static_cast<float **>(ZeroAlloc(static_cast<size_t>(iRows), sizeof(float *)));
    *pppfTable = nullptr;
    if (!ppf) {
        HostPrintf("Memory allocation failure 1 in iArrayMemoryAllocation\n");
        return 0;
    }
    for (int i = 0; i < iRows; i++) {
        ppf[i] = static_cast<float *>(ZeroAlloc(static_cast<size_t>(iCols), sizeof(float)));
        if (!ppf[i]) {
            HostPrintf("Memory allocation failure 2 in iArrayMemoryAllocation\n");
            ArrayMemoryFree(&ppf, i);
            return 0;
        }
    }
    *pppfTable = ppf;
    return 1;
}

void ArrayMemoryFree(float ***pppfTable, int iRows)
{
    float **ppf = *pppfTable;
    if (!ppf)
        return;
    for (int i = 0; i < iRows; i++)
        ZeroFree(ppf[i]);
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
