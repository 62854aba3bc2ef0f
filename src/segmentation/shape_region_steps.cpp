// Shape and region steps of the evolution loop. Not written yet: until they are, a run with a
// positive shape or region weight evolves phi under the boundary force only.
#include "segmentation/shape_region_steps.h"

void ShapeRegionStartUp(int, int, OstrelState *, const int *, const int *, float, float, int, int,
                        float *, const float *, const float *, const float *)
{
}

void ShapeRegionIteration(int, int, OstrelState *, const int *, const int *, float, float, int,
                          int, const float *, const float *, const float *, const float *,
                          const float *, const float *, const float *, float *, float *, float,
                          int)
{
}

void ShapeRegionOutput(int, int, const OstrelState *, const int *, const int *, float, float, int,
                       int, const float *, const float *, const float *, const float *,
                       const float *, const float *, float *, const float *, float *, float *,
                       float *, float *)
{
}
