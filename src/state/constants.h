// Constants of the whole segmentation loop, shared by the run state, the loop and the shape and
// region terms. Each is defined here only. Two more belong to the loop but are used below it as
// well, so they live lower down: the far value of the marches (kfFarValue, kernel/march_arrays.h)
// and the clock divisor of the timing lines (kdClockDivisor, seam/seam.h), which every gateway
// prints with.
#ifndef OSTREL_STATE_CONSTANTS_H
#define OSTREL_STATE_CONSTANTS_H

// pi as the system writes it, in every formula that uses it
constexpr double kdPi = 3.1415926;

// width epsilon of the smoothed Dirac and Heaviside of phi (and, times the scale, of the prior)
constexpr float kfEpsilon = 1.5f;

// band of a Dirac: a point belongs to it when its Dirac value exceeds this
constexpr float kfDiracBand = 0.0001f;

// a shape or region weight below it does not select its sequence alone (see branch.h)
constexpr double kdWeightFloor = 1e-6;

#endif
