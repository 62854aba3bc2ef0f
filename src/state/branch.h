// The rules that decide what one iteration does with the shape prior and the region term.
#ifndef OSTREL_STATE_BRANCH_H
#define OSTREL_STATE_BRANCH_H

// Which of the three shape and region sequences run, from the shape weight wS and the region
// weight wR, as three independent tests: shape alone when wS > 0 and wR < 1e-6, region alone when
// wR > 0 and wS < 1e-6, both when wS > 0 and wR > 0. A weight in (0, 1e-6) makes two of them hold;
// the callers then run both, in this order. With wS <= 0 and wR <= 0 none holds.
struct ShapeRegionBranch {
    bool bShape;  // the shape sequence (shape force, no region force)
    bool bRegion; // the region sequence (region force, no shape force)
    bool bBoth;   // the sequence of both forces
};

ShapeRegionBranch ShapeRegionBranchOf(float fWeightShapeTerm, float fWeightRegionTerm);

// 1 when the model has modes: K > 0 and the first element of the modes is not 0. A model
// without modes is never read beyond that element (and not at all when K is 0).
int iModelHasModes(const float *pfEigenModes, int K);

#endif
