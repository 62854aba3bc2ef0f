// The eleven region grids of a hand-made run state, obtained and given back with it, and the
// smoothed Heaviside of width 1.5 that the region tests' shape priors use.
#ifndef OSTREL_TESTS_REGION_REGION_STATE_H
#define OSTREL_TESTS_REGION_REGION_STATE_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "state/ostrel_state.h"

struct RegionGrids {
    int N, M;
    OstrelState s{};
    std::vector<float> afImage;
    FloatGrid *apGrids[11];

    RegionGrids(int iCols, int iRows) : N(iCols), M(iRows), afImage(static_cast<size_t>(N) * M)
    {
        FloatGrid *ap[11] = {&s.ppfShapePrior, &s.ppfDiracShapePrior, &s.ppfHeavisideIn,
                             &s.ppfHeavisideOut, &s.ppfUin, &s.ppfUout, &s.ppfUinOld,
                             &s.ppfUoutOld, &s.ppfRegionTerm, &s.ppfG2Uin, &s.ppfG2Uout};
        for (int k = 0; k < 11; k++) {
            apGrids[k] = ap[k];
            iMemoryAllocation2D(ap[k], N, M);
        }
        s.fHeavisideZero = 0.5f;
    }
    ~RegionGrids()
    {
        for (FloatGrid *pp : apGrids)
            MemoryFree2D(pp, N);
    }
    RegionGrids(const RegionGrids &) = delete;
    RegionGrids &operator=(const RegionGrids &) = delete;
};

constexpr double kdTestEpsilon = 1.5, kdTestPi = 3.1415926;

// The Heaviside of psi, compactly supported on |psi| <= 1.5.
inline double dTestHeaviside(double psi)
{
    const double e = kdTestEpsilon, pi = kdTestPi;
    return psi > e ? 1.0 : psi < -e ? 0.0 : 0.5 * (psi / e + 1 + std::sin(pi * psi / e) / pi);
}

#endif
