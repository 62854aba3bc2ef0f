// The settings of the loop, read once from its inputs.
#include "segmentation/loop_settings.h"

// Copies scalars out of the parameter vectors into a struct returned by value, so later writes to
// those arrays do not reach it.
LoopSettings LoopSettingsOf(const LoopInputs *psIn)
{
    LoopSettings c;
    c.M = psIn->piDims[0];
    c.N = psIn->piDims[1];
    c.K = psIn->piDims3[2];
    // The int casts need finite values within int range, otherwise the result is undefined; 2.9
    // gives 2.
    c.iQuiet = static_cast<int>(psIn->pfParameters[0]);
    c.iNbIterations = static_cast<int>(psIn->pfParameters[1]);
    c.iReinitPeriod = static_cast<int>(psIn->pfParameters[2]);
    c.fTimeStep = psIn->pfParameters[3];
    c.fWeightBoundaryTerm = psIn->pfBoundaryWeights[0];
    c.fWeightShapeTerm = psIn->pfShapeParameters[0];
    c.fWeightRegionTerm = psIn->pfRegionParameters[0];
    c.iShearing = static_cast<int>(psIn->pfShapeParameters[2]);
    return c;
}
