// What the evolution loop works with: the arrays of one call (its inputs and its outputs) and
// the settings it reads from them once, at the start.
#ifndef OSTREL_SEGMENTATION_LOOP_SETTINGS_H
#define OSTREL_SEGMENTATION_LOOP_SETTINGS_H

// The inputs of one call, read only. Arrays are flat in host order (element (x, y) at y + x*M);
// the PCA modes hold mode k at offset k*M*N. piDims = {M, N}, piDims3 = {M, N, K}.
struct LoopInputs {
    const int *piDims, *piDims3;
    const float *pfParameters;       // iQuiet, iNbIterations, iReinitPeriod, fTimeStep
    const float *pfPhiInit;          // initial phi
    const float *pfImage;            // image I
    const float *pfBoundaryWeights;  // wB, wCurvature, wAttraction
    const float *pfEdge;             // edge indicator g
    const float *pfShapeParameters;  // wS, wAV, iShearing
    const float *pfEigenModes;       // K modes
    const float *pfEigenValues;      // K eigenvalues
    const float *pfMeanShape;        // mean shape
    const float *pfRegionParameters; // wR, wGrad, iUinUoutPeriod, fTimeStepUinUout
};

// The outputs of one call. pfPose (nine floats: XCenter, YCenter, Scale, Angle, Tx, Ty,
// Shearing, 0, 0) and pfCoefPca (K floats) hold the start values and are worked on in place;
// pfUinOut and pfUoutOut hold the initial Uin and Uout on entry.
struct LoopOutputs {
    float *pfPhiOut, *pfShapePriorOut, *pfPose, *pfCoefPca;
    float *pfApproximationOut, *pfUinOut, *pfUoutOut;
};

// The scalars the loop reads from its inputs, once; the int ones truncated toward zero.
struct LoopSettings {
    int M, N, K;
    int iQuiet, iNbIterations, iReinitPeriod;
    float fTimeStep;
    float fWeightBoundaryTerm, fWeightShapeTerm, fWeightRegionTerm;
    int iShearing;
};

LoopSettings LoopSettingsOf(const LoopInputs *psIn);

#endif
