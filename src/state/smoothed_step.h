// The smoothed Heaviside and Dirac of width epsilon, evaluated in double: the one definition used
// for phi by the loop, for the shape prior and for the valley weight of the shape force.
#ifndef OSTREL_STATE_SMOOTHED_STEP_H
#define OSTREL_STATE_SMOOTHED_STEP_H

#include "state/constants.h"

#include <cmath>

// H(z) = 1 above epsilon, 0 below -epsilon, else (1 + z/epsilon + sin(pi z/epsilon)/pi) / 2.
inline double dSmoothedHeaviside(double z, double dEpsilon)
{
    if (z > dEpsilon)
        return 1.0;
    if (z < -dEpsilon)
        return 0.0;
    return 0.5 * (1.0 + z / dEpsilon + std::sin(kdPi * z / dEpsilon) / kdPi);
}

// H(z) rounded to a float.
inline float fSmoothedHeaviside(double z, double dEpsilon)
{
    return static_cast<float>(dSmoothedHeaviside(z, dEpsilon));
}

// delta(z) = (1 + cos(pi z/epsilon)) / (2 epsilon) where |z| <= epsilon, else 0, rounded to a
// float. (Each caller refreshes it only in its own band around the zero level.)
inline float fSmoothedDirac(double z, double dEpsilon)
{
    if (std::fabs(z) > dEpsilon)
        return 0.0f;
    return static_cast<float>((0.5 / dEpsilon) * (1.0 + std::cos(kdPi * z / dEpsilon)));
}

#endif
