// The pose and shape-mode update: one bounded descent step on the pose (scale, angle,
// translation, optional shearing) and the PCA coefficients of the shape prior, from the shape
// energy (delta(phi) psi^2 / 2 along the contour of phi, when wS > 0) and the region energy
// (the region force along the contour of psi, when wR > 0).
#ifndef OSTREL_REGION_POSE_UPDATE_H
#define OSTREL_REGION_POSE_UPDATE_H

#include "state/ostrel_state.h"
#include "state/side_work.h"

// The five pose steps of one energy, or the chosen mix of both.
struct PoseSteps {
    float fSumTx, fSumTy, fSumScale, fSumAngle, fSumShearing;
};

// Bounds of the pose steps: the shape-only set, or the region set used whenever wR counts.
struct PoseBounds {
    float fMaxTranslation, fTranslationThreshold, fSmallTranslation;
    float fMaxScale, fScaleThreshold;
    float fMaxAngle, fAngleThreshold;
    float fMaxShearing, fShearingThreshold;
    float fModeThreshold;
};

extern const PoseBounds ksShapeBounds;
extern const PoseBounds ksRegionBounds;

// Bounds the chosen steps in place: a translation step above its threshold becomes sign times
// the largest step, otherwise it is scaled by largest step / threshold; Scale, Angle (and with
// bShearing Shearing) likewise while both translation steps are below the small-translation
// limit, else they become sign times a tenth of their largest step. The sign of 0 is -1.
void BoundPoseSteps(PoseSteps *psSteps, const PoseBounds *psBounds, bool bShearing);

// s <- 1 / (1/s + fSumScale) in double. The previous scale is kept when 1/s + fSumScale is not
// above 0 or the result is not a finite positive float.
float InverseScaleStep(float fScale, float fSumScale);

// One update of pfPose (entries 2..5, and 6 when iShearing is 1; every other value counts as 0)
// and, when the model has modes (K > 0, first element of pfEigenModes not 0, first eigenvalue
// not 0), of pfCoefPca. With wR > 0 (pfRegionParameters[0]) runs the region step
// UpdateRegionForce first. Reads fXCenter, fYCenter and fLengthContour of the run state. An
// energy whose contour length (fLengthContour, or the length of the prior's contour) is 0
// contributes steps of 0. Prints the steps before and after bounding when iQuiet
// (pfParameters[0]) is 0. Modes and run-state grids as in the shape prior routines.
// psSide, when given, is run once before it returns; give it only when
// iRegionStepLeavesThreads (region/region_force.h) and wR > 0: it then runs beside the
// extensions, as do the shape energy's sums.
void RegionTerm(int N, int M, const OstrelState *psOstrel, const float *pfEigenModes,
                const float *pfEigenValues, int K, float *pfCoefPca, int iShearing,
                float *pfPose, const float *pfShapeParameters, float fTimeStep,
                const float *pfRegionParameters, const float *pfImage, const float *pfParameters,
                const SideWork *psSide = nullptr);

#endif
