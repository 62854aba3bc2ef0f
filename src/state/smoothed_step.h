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
// same float (zeros of one sign), so does the formula, and std::cos or std::sin is not called. The
// polynomial is within 1e-14 of the cosine and the sine (the library within 1e-16; its argument,
// made with a product instead of a quotient, within 1e-15 of the formula's), the interval 9e-13
// wide.
namespace smoothed_step_detail {

constexpr double kdHalfWidth = 1.0 / 2199023255552.0; // 2^-41
constexpr double kdLargest = 3.2;                      // the polynomials' range, beyond pi

// The series of cos t and sin t / t to their terms of degree 26 (left out: below 1e-15 for
// |t| <= 3.2), in w = t^2, summed in pairs, pairs of pairs and so on, which shortens the chain of
// dependent operations.
inline double dCosSeries(double t)
{
    const double w = t * t, w2 = w * w, w4 = w2 * w2, w8 = w4 * w4;
    const double p0 = 1.0 + w * -0.5, p1 = 0.041666666666666664 + w * -0.001388888888888889;
    const double p2 = 2.48015873015873e-05 + w * -2.755731922398589e-07;
    const double p3 = 2.08767569878681e-09 + w * -1.1470745597729725e-11;
    const double p4 = 4.779477332387385e-14 + w * -1.5619206968586225e-16;
    const double p5 = 4.110317623312165e-19 + w * -8.896791392450574e-22;
    const double p6 = 1.6117375710961184e-24 + w * -2.4795962632247976e-27;
    const double q0 = p0 + w2 * p1, q1 = p2 + w2 * p3, q2 = p4 + w2 * p5;
    return (q0 + w4 * q1) + w8 * (q2 + w4 * p6);
}

inline double dSinSeries(double t)
{
    const double w = t * t, w2 = w * w, w4 = w2 * w2, w8 = w4 * w4;
    const double p0 = 1.0 + w * -0.16666666666666666;
    const double p1 = 0.008333333333333333 + w * -0.0001984126984126984;
    const double p2 = 2.7557319223985893e-06 + w * -2.505210838544172e-08;
    const double p3 = 1.6059043836821613e-10 + w * -7.647163731819816e-13;
    const double p4 = 2.8114572543455206e-15 + w * -8.22063524662433e-18;
    const double p5 = 1.9572941063391263e-20 + w * -3.868170170630684e-23;
    const double p6 = 6.446950284384474e-26 + w * -9.183689863795546e-29;
    const double q0 = p0 + w2 * p1, q1 = p2 + w2 * p3, q2 = p4 + w2 * p5;
    return t * ((q0 + w4 * q1) + w8 * (q2 + w4 * p6));
}

// Where the product above stays that close to the formula's quotient: pi z neither overflows
// nor loses digits below the normal doubles.
inline bool bUsualEpsilon(double dEpsilon) { return dEpsilon >= 1e-300 && dEpsilon <= 1e300; }

} // namespace smoothed_step_detail

// H(z) rounded to a float.
inline float fSmoothedHeaviside(double z, double dEpsilon)
{
    using namespace smoothed_step_detail;
    if (z > dEpsilon)
        return 1.0f;
    if (z < -dEpsilon)
        return 0.0f;
    const double t = z * (kdPi / dEpsilon);
    if (std::fabs(t) <= kdLargest && bUsualEpsilon(dEpsilon)) {
        const double dSin = dSinSeries(t);
        const double dLinear = 1.0 + z / dEpsilon;
        const float fLow = static_cast<float>(0.5 * (dLinear + (dSin - kdHalfWidth) / kdPi));
        const float fHigh = static_cast<float>(0.5 * (dLinear + (dSin + kdHalfWidth) / kdPi));
        if (fLow == fHigh && std::signbit(fLow) == std::signbit(fHigh)) // (-0 == +0)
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
    const double t = z * (kdPi / dEpsilon);
    if (std::fabs(t) <= kdLargest && bUsualEpsilon(dEpsilon)) {
        const double dCos = dCosSeries(t);
        const double dScale = 0.5 / dEpsilon;
        const float fLow = static_cast<float>(dScale * (1.0 + (dCos - kdHalfWidth)));
        const float fHigh = static_cast<float>(dScale * (1.0 + (dCos + kdHalfWidth)));
        if (fLow == fHigh && std::signbit(fLow) == std::signbit(fHigh)) // (-0 == +0)
            return fLow;
    }
    return static_cast<float>((0.5 / dEpsilon) * (1.0 + std::cos(kdPi * z / dEpsilon)));
}

#endif
