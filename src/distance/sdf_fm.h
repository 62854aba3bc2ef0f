// Signed distance of a level-set image by fast marching, with reinitialisation steps at the seeds.
#ifndef OSTREL_DISTANCE_SDF_FM_H
#define OSTREL_DISTANCE_SDF_FM_H

// Turns pfPhi (M x N floats in host order, point (x, y) at x*M + y; piDims = {M, N}) into a signed
// distance function written to pfSDF (same layout; may be pfPhi). The image is surrounded by a ring
// of points carrying the sign of their image neighbour, so border points are marched like the
// others. Points with a sign change among their four neighbours are seeds: they take 1 +
// iNbReinitSteps explicit steps of the reinitialisation equation (none extra when <= 0); first-
// order fast marching then spreads outward up to |D| <= fBandWidth. Points never reached keep
// their input value. Returns 1, or 0 with one line printed and pfSDF untouched when working memory
// cannot be obtained (what was obtained is released).
int SDF_FM(const float *pfPhi, float *pfSDF, const int *piDims, float fBandWidth,
           int iNbReinitSteps);

#endif
