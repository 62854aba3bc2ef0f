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

// The float forms below round a double formula in which std::cos or std::sin appears once, and
// the rounded result never falls when that value rises. They first put a polynomial in its place:
// with the value in an interval around the polynomial's, if both ends of the interval round to the
// same float, so does the formula, and std::cos or std::sin is not called. The polynomial is
// within 1e-15 of the cosine and the sine (the library within 1e-16), the interval 9e-13 wide.
namespace smoothed_step_detail {

constexpr double kdHalfWidth = 1.0 / 2199023255552.0; // 2^-41
constexpr double kdLargest = 3.2;                      // the polynomial's range, beyond pi

// cos t and sin t for |t| <= 3.2: the series of cos(t/2) and sin(t/2) to their terms of degree 20
// and 21 (left out: below 1e-17), then the double angle.
inline void CosSin(double t, double *pdCos, double *pdSin)
{
    const double s = 0.5 * t, u = s * s, v = u * u;
    const double dC0 = 1.0 + v * (0.041666666666666664 + v * (2.48015873015873e-05 +
                       v * (2.08767569878681e-09 + v * (4.779477332387385e-14 +
                       v * 4.110317623312165e-19))));
    const double dC1 = -0.5 + v * (-0.001388888888888889 + v * (-2.755731922398589e-07 +
                       v * (-1.1470745597729725e-11 + v * -1.5619206968586225e-16)));
    const double dS0 = 1.0 + v * (0.008333333333333333 + v * (2.7557319223985893e-06 +
                       v * (1.6059043836821613e-10 + v * (2.8114572543455206e-15 +
                       v * 1.9572941063391263e-20))));
    const double dS1 = -0.16666666666666666 + v * (-0.0001984126984126984 +
                       v * (-2.505210838544172e-08 + v * (-7.647163731819816e-13 +
                       v * -8.22063524662433e-18)));
    const double dCosHalf = dC0 + u * dC1, dSinHalf = s * (dS0 + u * dS1);
    *pdCos = 2.0 * (dCosHalf * dCosHalf) - 1.0;
    *pdSin = 2.0 * (dSinHalf * dCosHalf);
}

} // namespace smoothed_step_detail

// H(z) rounded to a float.
inline float fSmoothedHeaviside(double z, double dEpsilon)
{
    using namespace smoothed_step_detail;
    if (z > dEpsilon)
        return 1.0f;
    if (z < -dEpsilon)
        return 0.0f;
    const double t = kdPi * z / dEpsilon;
    if (std::fabs(t) <= kdLargest) {
        double dCos, dSin;
        CosSin(t, &dCos, &dSin);
        const double dLinear = 1.0 + z / dEpsilon;
        const float fLow = static_cast<float>(0.5 * (dLinear + (dSin - kdHalfWidth) / kdPi));
        const float fHigh = static_cast<float>(0.5 * (dLinear + (dSin + kdHalfWidth) / kdPi));
        if (fLow == fHigh)
            return fLow;
    }
    return static_cast<float>(dSmoothedHeaviside(z, dEpsilon));
}

// delta(z) = (1 + cos(pi z/epsilon)) / (2 epsilon) where |z| <= epsilon, else 0, rounded to a
// float. (Each caller refreshes it only in its own band around the zero level.)
inline float fSmoothedDirac(double z, double dEpsilon)
{
    using namespace smoothed_step_detail;
    if (std::fabs(z) > dEpsilon)
        return 0.0f;
    const double t = kdPi * z / dEpsilon;
    if (std::fabs(t) <= kdLargest) {
        double dCos, dSin;
        CosSin(t, &dCos, &dSin);
        const double dScale = 0.5 / dEpsilon;
        const float fLow = static_cast<float>(dScale * (1.0 + (dCos - kdHalfWidth)));
        const float fHigh = static_cast<float>(dScale * (1.0 + (dCos + kdHalfWidth)));
        if (fLow == fHigh)
            return fLow;
    }
    return static_cast<float>((0.5 / dEpsilon) * (1.0 + std::cos(kdPi * z / dEpsilon)));
}

#endif
