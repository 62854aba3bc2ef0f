// Inputs of the whole-loop benchmarks (bench_loop.cpp, bench_loop_memory.cpp): an image with one
// bright object, its edge indicator, a model whose mean shape is the object's signed distance
// with K smooth modes about its contour, a start pose a little off and a start contour a little
// larger than the object. Everything is made from exact geometry, so the same source gives the
// same inputs whatever build of the cores it is linked with.
//
// Two objects: a disc of a given radius at the grid's centre, and an arch (a band of half-width 7
// about a circular arc of radius 50 spanning 140 degrees, ends rounded) on a 217 x 180 grid, the
// size and rough outline of a mid-sagittal brain slice's corpus callosum.
#ifndef OSTREL_BENCH_LOOP_INPUTS_H
#define OSTREL_BENCH_LOOP_INPUTS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#if OSTREL_BENCH_THREADS
#include "parallel/parallel_for.h"
#endif

namespace loopbench
{

enum class Object { Disc, Arch };

struct LoopInputs {
    int M = 0, N = 0, K = 0; // rows, columns, modes
    int piDims[2] = {0, 0}, piDims3[3] = {0, 0, 0};
    std::vector<float> phi, image, edge, modes, eigen, mean, uin, uout;
    float afParameters[4] = {1.0f, 0.0f, 5.0f, 0.5f}; // quiet, iterations, reinit period, step
    float afBoundary[3] = {1.0f, 1.0f, 4.0f};
    float afShape[3] = {1.0f, 5.0f, 0.0f};
    float afRegion[4] = {1.0f, 0.5f, 1.0f, 0.2f};
    float afPose[9] = {};
    float fCentreX = 0.0f, fCentreY = 0.0f; // object centre, 0-based
};

// Signed distance to the object at (x, y), positive inside.
inline double ObjectDistance(Object o, double x, double y, double cx, double cy, double r)
{
    if (o == Object::Disc)
        return r - std::hypot(x - cx, y - cy);
    // arch: centre line c + 50 (cos t, -sin t) for t in [20, 160] degrees (y grows downwards)
    const double dArc = 50.0, dHalfWidth = 7.0, pi = 3.14159265358979323846;
    const double t0 = 20.0 * pi / 180.0, t1 = 160.0 * pi / 180.0;
    double t = std::atan2(-(y - cy), x - cx);
    double dLine;
    if (t >= t0 && t <= t1)
        dLine = std::fabs(std::hypot(x - cx, y - cy) - dArc);
    else
        dLine = std::min(std::hypot(x - cx - dArc * std::cos(t0), y - cy + dArc * std::sin(t0)),
                         std::hypot(x - cx - dArc * std::cos(t1), y - cy + dArc * std::sin(t1)));
    return dHalfWidth - dLine;
}

// n x n grid (M = N = n) with a disc of radius dRadius, or the 217 x 180 arch (n, dRadius unused).
// iIterations and iUinUoutPeriod go into the parameters; everything else as the demo sets it.
inline LoopInputs MakeLoopInputs(Object o, int n, double dRadius, int K, int iIterations,
                                 int iUinUoutPeriod)
{
    LoopInputs in;
    in.M = o == Object::Arch ? 180 : n;
    in.N = o == Object::Arch ? 217 : n;
    in.K = K;
    in.piDims[0] = in.M;
    in.piDims[1] = in.N;
    in.piDims3[0] = in.M;
    in.piDims3[1] = in.N;
    in.piDims3[2] = K;
    in.afParameters[1] = static_cast<float>(iIterations);
    in.afRegion[2] = static_cast<float>(iUinUoutPeriod);
    const double cx = o == Object::Arch ? 108.0 : 0.5 * (n - 1);
    const double cy = o == Object::Arch ? 110.0 : 0.5 * (n - 1);
    const double r = dRadius;
    in.fCentreX = static_cast<float>(cx);
    in.fCentreY = static_cast<float>(o == Object::Arch ? cy - 35.0 : cy); // the arch's middle
    const size_t m = static_cast<size_t>(in.M) * in.N;
    in.phi.resize(m);
    in.image.resize(m);
    in.edge.resize(m);
    in.mean.resize(m);
    in.modes.resize(m * K);
    in.eigen.resize(K);
    const double dScale = 1.0 / std::sqrt(static_cast<double>(m));
    for (int x = 0; x < in.N; x++)
        for (int y = 0; y < in.M; y++) {
            const size_t i = static_cast<size_t>(y) + static_cast<size_t>(x) * in.M;
            const double d = ObjectDistance(o, x, y, cx, cy, r);
            // deterministic noise in [-1, 1)
            const double dHash = std::sin(12.9898 * x + 78.233 * y) * 43758.5453;
            const double dNoise = 2.0 * (dHash - std::floor(dHash)) - 1.0;
            in.image[i] = static_cast<float>(6.0 * (d >= 0.0) + dNoise);
            // edge indicator of a step of 120 grey levels blurred with sigma 2
            const double dGrad = 120.0 / (2.0 * std::sqrt(2.0 * 3.14159265358979323846)) *
                                 std::exp(-d * d / 8.0);
            in.edge[i] = static_cast<float>(1.0 / (1.0 + dGrad * dGrad));
            in.mean[i] = static_cast<float>(d);
            in.phi[i] = static_cast<float>(d + 1.5);
            const double dAngle = std::atan2(y - in.fCentreY, x - in.fCentreX);
            for (int k = 0; k < K; k++)
                in.modes[i + m * k] = static_cast<float>(
                    std::cos((k + 1) * dAngle) * std::exp(-std::fabs(d) / 8.0) * dScale + 1e-4);
        }
    for (int k = 0; k < K; k++)
        in.eigen[k] = 4.0f / (k + 1);
    in.uin.assign(m, 6.0f);
    in.uout.assign(m, 0.0f);
    return in;
}

// The start pose (1-based centre): scale 1.05, 0.05 rad, shifted by (1, -1).
inline void StartPose(const LoopInputs &in, float *pfPose)
{
    const float afStart[9] = {in.fCentreX + 1.0f, in.fCentreY + 1.0f, 1.05f, 0.05f, 1.0f, -1.0f,
                              0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 9; i++)
        pfPose[i] = afStart[i];
}

// Around each call, what the plug-in does around its call: the thread count from
// OSTREL_NUM_THREADS as the environment holds it now, the workers joined at the end. Cores built
// without threads (OSTREL_BENCH_THREADS 0) need neither.
inline void ThreadsForCall()
{
#if OSTREL_BENCH_THREADS
    parallel_set_threads(parallel_threads_from_text(std::getenv("OSTREL_NUM_THREADS")));
#endif
}

inline void ThreadsAfterCall()
{
#if OSTREL_BENCH_THREADS
    parallel_release();
#endif
}

} // namespace loopbench

#endif
