// Cubic B-spline resampling of several grids under one transform and one mask at once: the
// position, its support and its spline weights are computed once per point (bspline_map.h) and
// applied to the coefficients of every grid. Each grid receives exactly what bspline_images gives
// it alone, which resamples its one grid with the same pass.
#ifndef OSTREL_BSPLINE_BSPLINE_GROUP_H
#define OSTREL_BSPLINE_BSPLINE_GROUP_H

#include "kernel/grid.h"

#include <cstddef>

// Resamples grid g of appfGrids (iCount grids, N lines of M values) from its degree-3 B-spline
// coefficients apfCoefficients[g] (flat, element (x, y) at x*M + y): point (x, y) takes the
// spline value at centre + (Tx, Ty) + A*((x, y) - centre) (pfTransform as for bspline_images),
// or afFill[g] when the support leaves the grid; with a mask, points whose mask is <= 0.0001 are
// set to 0. A null grid is skipped. A shearing switch other than 0 or 1 gives every resampled
// point its fill value. pfScratch, when not null, holds WarpGroupScratchFloats(M, N) floats; the
// grids then go through an interleaved copy of their coefficients, which is faster and gives the
// same values.
void WarpGroupCubic(FloatGrid *appfGrids, const float *const *apfCoefficients,
                    const float *afFill, int iCount, FloatGrid ppfMask, int N, int M,
                    const float *pfTransform, int iShearing, float *pfScratch);

// Points of a grid of M rows by their flat index x*M + y, ascending: column by column, down each
// column, the order of the pass over every point.
struct BsplinePoints {
    const int *piPoints;
    int iCount;
};

// WarpGroupCubic at the listed points alone: each of them receives exactly what the pass over
// every point gives it (0 where the mask is at or below 0.0001), every other point keeps its
// value. The values come from each grid's own coefficients, so no scratch is needed.
void WarpGroupCubicAt(FloatGrid *appfGrids, const float *const *apfCoefficients,
                      const float *afFill, int iCount, FloatGrid ppfMask,
                      const BsplinePoints &sPoints, int N, int M, const float *pfTransform,
                      int iShearing);

// Size of the scratch of WarpGroupCubic for grids of M x N.
size_t WarpGroupScratchFloats(int M, int N);

// Warps one group makes at most.
constexpr int kiBsplineGroupMax = 16;

// One warp of a group: the grid it writes, the flat samples (host order) it warps, or null for
// the grid's own content, their degree-3 coefficients when the caller holds them (null: the group
// converts the samples itself), and the fill value.
struct BsplineNearLevel;
struct BsplineGroupWarp {
    FloatGrid ppfGrid;
    const float *pfSource;
    const float *pfCoefficients;
    float fFill;
    BsplineNearLevel *psNear = nullptr; // null: every point; else made by WarpCubicNearLevel
    // at listed points: false leaves out the points of the border ring (x = 0 or N-1, y = 0 or
    // M-1), for a grid nobody reads there
    bool bBorderRing = true;
};

// A warp that needs exact values only near its zero level and at some listed points. A point
// whose 4 x 4 support coefficients all exceed dBand + 1e-4 * (the largest coefficient magnitude)
// in magnitude, with one sign, has a value of magnitude above dBand (the weights are not
// negative but for rounding and sum to 1); such a point gets NaN unless it is listed. Every other
// point, and every point of psAlso, the 4 neighbours of each point of psAlso and of each point of
// the band, gets exactly what the pass over every point gives it. The band's points (|value| <
// dBand, in double) are listed in piNear, in the order of the whole pass.
struct BsplineNearLevel {
    double dBand;
    const BsplinePoints *psAlso;
    int *piNear;          // room for M*N points
    int iNear;            // set: the points in piNear
    int *piColumnCounts;  // room for N counts
    unsigned char *pcFar; // room for 2*M*N flags
    unsigned char *pcSign; // M*N, set: 0 where the value is exact, 1 (above dBand) or 2 (below
                           // -dBand) where it is NaN
    bool bDone;            // set: the warp was made this way
};

// The warp of BsplineNearLevel for one grid from its coefficients (flat, x*M + y). pfLargest,
// when not null, holds the largest magnitude of the coefficients (NaN left out), else it is found
// here.
void WarpCubicNearLevel(FloatGrid ppfGrid, const float *pfCoefficients, float fFill, int N, int M,
                        const float *pfTransform, int iShearing, BsplineNearLevel *psNear,
                        const float *pfLargest = nullptr);

// Told of every warp of a group once it is finished, in the order of the warps: iOk 1 with its
// share of the elapsed seconds, or 0 right after the warp's failure lines.
typedef void (*BsplineWarpDone)(void *pvCaller, int iWarp, int iOk, double dSeconds);

// Up to kiBsplineGroupMax cubic warps under one transform and mask (piDims = {M, N}), sharing one
// resampling pass: each gives its grid what bspline_images of degree 3 on those samples gives it,
// and prints the same failure lines ("Memory allocation failure 3 in bspline_images\n", the
// prefilter's line then "Memory allocation failure 4 in bspline_images\n"), in the order
// bspline_images called warp by warp prints them together with what fnDone prints: the warps
// before a failing one are finished and told first. A failed warp leaves its grid holding its
// samples. pfScratch as for WarpGroupCubic. With psPoints (null: every point) the resampling
// writes the listed points alone (WarpGroupCubicAt; a warp whose bBorderRing is false, those off
// the border ring); conversions, lines and failures are those of the whole pass.
void bspline_images_group(const BsplineGroupWarp *asWarps, int iCount, FloatGrid ppfMask,
                          const BsplinePoints *psPoints, const int *piDims, const float *pfTransform, int iShearing,
                          float *pfScratch, BsplineWarpDone fnDone, void *pvCaller);

// Coefficient planes a caller keeps for many groups (obtained once, e.g. per run): iPlanes planes
// of M*N floats, then bspline_coefficients_work(N, M) floats of line buffers, in pfBlock.
struct BsplineGroupPlanes {
    float *pfBlock;
    int iPlanes;
};

// Floats of a BsplineGroupPlanes block of iPlanes planes for grids of M x N.
size_t BsplineGroupPlanesFloats(int M, int N, int iPlanes);

// bspline_images_group converting its grids in the planes of psPlanes while one is free (null or
// no plane: as bspline_images_group). A grid converted there obtains nothing, so it cannot fail;
// the values are the same. The planes' contents are overwritten; nothing needs them zeroed. With
// psPoints and pfScratch, a plane of a warp not near its level is converted only in the columns
// the resampling at those points reads (the scratch holds their marks meanwhile).
void bspline_images_group_on(const BsplineGroupWarp *asWarps, int iCount, FloatGrid ppfMask,
                             const BsplinePoints *psPoints, const int *piDims,
                             const float *pfTransform, int iShearing, float *pfScratch,
                             const BsplineGroupPlanes *psPlanes, BsplineWarpDone fnDone,
                             void *pvCaller);

// Work of the caller's that reads nothing a group's conversions write and writes nothing they
// read (nor anything its resampling reads or writes), in iItems items independent of each other:
// fnWork(pvWork, i, pfLineBuffers) for item i, which prints nothing. pfLineBuffers is null when
// the item runs in turn, else bspline_coefficients_work(N, M) floats of its own, for a conversion
// of its own (bspline_coefficients_with); then the planes of the group's block past those of its
// conversions (they take the first planes, one each, in order) are the work's too. An item may
// set the points a warp near its level is made exact at (its psAlso, with their list): they are
// read only by the resampling after the conversions.
struct BsplineBeside {
    int iItems;
    void (*fnWork)(void *pvWork, int iItem, float *pfLineBuffers);
    void *pvWork;
};

// bspline_images_group_on that also does psBeside's work (null: none), each item once, before
// its resampling: beside its conversions where they run side by side (on a grid too small for a
// conversion's own threads, with more than one thread, the group's planes and scratch given and
// room for every conversion's and item's line buffers), else in turn before them (items in
// order, pfLineBuffers null). The group's results are those of bspline_images_group_on.
void bspline_images_group_beside(const BsplineGroupWarp *asWarps, int iCount, FloatGrid ppfMask,
                                 const BsplinePoints *psPoints, const int *piDims,
                                 const float *pfTransform, int iShearing, float *pfScratch,
                                 const BsplineGroupPlanes *psPlanes, BsplineWarpDone fnDone,
                                 void *pvCaller, const BsplineBeside *psBeside);

// For tests: on, the columns of a plane that bspline_images_group_on leaves out of the
// conversion are filled with NaN, so that a read of any of them would show in the results. Off
// (the default) they keep whatever they held.
void BsplinePoisonUnreadColumns(bool bOn);

#endif
