// The working record of the shape model and its tables (see pca.h for the conventions).
#ifndef OSTREL_SHAPEMODEL_PCA_TABLES_H
#define OSTREL_SHAPEMODEL_PCA_TABLES_H

// Why a routine of this module returned 0: memory ran out (the failure lines name what), or the
// decomposition cannot be computed in floats for these finite training values (the dual matrix or
// the modes overflow), or the eigen-solver did not converge.
enum { PCA_FAILURE_NONE = 0, PCA_FAILURE_MEMORY, PCA_FAILURE_OVERFLOW_DUAL,
       PCA_FAILURE_OVERFLOW_MODES, PCA_FAILURE_NO_CONVERGENCE };

// Working record of one plug-in call; a null field is a table not obtained.
struct PcaWorkData {
    float **ppfEVecTemp;      // M*N x K (decomposition) or M*N x p: one mode per column
    float **ppfEValTem;       // K x 1: eigenvalues, non-increasing
    float **ppfMeanValueTemp; // M*N x 1: mean shape
    float **ppfuTemp;         // M*N x 1: rebuilt shape
    float **ppfVcoefTemp;     // p x 1: coefficients
    int iFailure;             // why iPcaDecomposition returned 0 (the others fail for memory only)
};

// Obtains *pppfTable, iRows zero-filled lines of iCols floats (one contiguous block, row r at
// r * iCols). Returns 0 when memory runs out, after printing the allocator's line; then nothing
// stays obtained and *pppfTable is null. Rows are never re-pointed individually.
int iArrayMemoryAllocation(float ***pppfTable, int iRows, int iCols);

// Releases a table of iRows lines (null is ignored) and sets *pppfTable to null.
void ArrayMemoryFree(float ***pppfTable, int iRows);

// Releases every table of psDataTemp that was obtained. piDims3 = (M, N, count) as given to the
// routine that filled the record (count K for the decomposition, p otherwise).
void PcaWorkDataFree(PcaWorkData *psDataTemp, const int *piDims3);

#endif
