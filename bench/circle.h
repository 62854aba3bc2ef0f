// The fast-marching benchmarks' input: a circle contour of radius n/4 on an n x n grid.
#ifndef OSTREL_BENCH_CIRCLE_H
#define OSTREL_BENCH_CIRCLE_H

#include <cmath>
#include <cstddef>
#include <vector>

// phi = |p - c| - n/4, centre a little off the grid points; element (x, y) at x*n + y.
inline std::vector<float> Circle(int n)
{
    std::vector<float> phi(static_cast<size_t>(n) * n);
    const double c = n / 2.0 + 0.3, r = n / 4.0;
    for (int x = 0; x < n; x++)
        for (int y = 0; y < n; y++)
            phi[static_cast<size_t>(x) * n + y] = static_cast<float>(std::hypot(x - c, y - c) - r);
    return phi;
}

#endif
