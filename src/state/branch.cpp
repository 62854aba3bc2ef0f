// The shape/region branch rule and the test of a model with modes.
#include "state/branch.h"

#include "state/constants.h"

ShapeRegionBranch ShapeRegionBranchOf(float fWeightShapeTerm, float fWeightRegionTerm)
{
    const float wS = fWeightShapeTerm, wR = fWeightRegionTerm;
    return ShapeRegionBranch{wS > 0.0f && wR < kdWeightFloor, wR > 0.0f && wS < kdWeightFloor,
                             wS > 0.0f && wR > 0.0f};
}

int iModelHasModes(const float *pfEigenModes, int K)
{
    return K > 0 && pfEigenModes[0] != 0.0f;
}
