// Extension of data defined on one side of a contour across it by fast marching.
//
// A value v is defined when |v| < 1024.0; the producers write -1024.0 where it is not. From the
// edge of the defined region a march in distance order carries each defined value along the
// distance gradient (the discrete form of grad(distance) . grad(data) = 0) to the undefined points
// within about 2.5 grid spacings; undefined points never reached become 0. The border ring is
// always treated as undefined and finally copied from the inner ring.
#ifndef OSTREL_REGION_EXTENSION_H
#define OSTREL_REGION_EXTENSION_H

#include "kernel/grid.h"
#include "kernel/march_arrays.h"

// The producers' mark of a value not defined on their side of the contour.
constexpr float kfUndefined = -kfFarValue;

struct MarchWorkspace;

// Working-copy choice of extensionFMnHnData; both give the same grid.
enum {
    EXTENSION_IN_PLACE = 0, // marks g's own border ring undefined during the march (G2Uin, G2Uout)
    EXTENSION_COPY = 1      // marches on a working copy; g untouched until the write-back (Uin, Uout)
};

// Extends the FloatGrid g (piDims = {M, N}; g[x][y]) in place. Every point of g is rewritten:
// defined interior values stay, reached undefined points take their extended value, the others 0,
// and the border ring is a copy of the inner ring. Returns 1 on success; 0 when working memory
// cannot be obtained (after printing which array; what was obtained is released) or when the grid
// has fewer than 3 rows or columns. On 0, g is unchanged.
int extensionFMnHnData(const int *piDims, FloatGrid g, int iWorkingCopy);

// The same on a run's workspace when psWorkspace serves grids of this size (it is left clean and
// nothing is obtained); otherwise, psWorkspace null included, exactly the call above. Both give
// the same grid.
int extensionFMnHnData(const int *piDims, FloatGrid g, int iWorkingCopy,
                       MarchWorkspace *psWorkspace);

// The march's update of one point from its upwind neighbours: F, G the smaller distance along x
// and its value, J, K the same along y. With one side at the far value 1024.0, or when
// (F - J)^2 >= 2.0: one-sided, distance min(F, J) + 1 (J on ties). Otherwise two-sided:
// U = 0.5 (F + J + sqrt(2 - (F - J)^2)) and value (G (U - F) + K (U - J)) / (2U - F - J).
// Float arithmetic, except the square root and the sum it enters, which are in double.
void ExtensionPointUpdate(float F, float G, float J, float K, float *pfDistance, float *pfValue);

#endif
