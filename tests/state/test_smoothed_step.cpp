// The float forms of the smoothed Heaviside and Dirac against their formulas with std::sin and
// std::cos, bit for bit.
#include "state/smoothed_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

float fHeavisideByFormula(double z, double e)
{
    return static_cast<float>(dSmoothedHeaviside(z, e));
}

float fDiracByFormula(double z, double e)
{
    if (std::fabs(z) > e)
        return 0.0f;
    return static_cast<float>((0.5 / e) * (1.0 + std::cos(kdPi * z / e)));
}

// 1 when both forms give the same bits at z; prints the first few that do not
int iSameAt(double z, double e, int *piReported)
{
    const float afA[2] = {fHeavisideByFormula(z, e), fDiracByFormula(z, e)};
    const float afB[2] = {fSmoothedHeaviside(z, e), fSmoothedDirac(z, e)};
    if (std::memcmp(afA, afB, sizeof afA) == 0)
        return 1;
    if ((*piReported)++ < 5)
        ADD_FAILURE() << "epsilon " << e << " z " << z << ": H " << afA[0] << " / " << afB[0]
                      << ", delta " << afA[1] << " / " << afB[1];
    return 0;
}

float fFloatOf(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

} // namespace

// The loop's epsilon 1.5 at a sample of every float up to 1.6 in magnitude (every 61st bit pattern,
// each sign); epsilons of scaled priors, tiny (denormal), huge, 0 and negative at floats and
// doubles within 1.1 epsilon;
// the edges +-epsilon and their neighbours, +-0, denormals, infinities and NaN.
TEST(SmoothedStep, FloatFormsEqualTheFormulas)
{
    int iReported = 0;
    const uint32_t uTop = 0x3fcccccdu; // 1.6f
    for (uint32_t u = 0; u <= uTop; u += 61)
        for (const uint32_t uSign : {0u, 0x80000000u})
            iSameAt(fFloatOf(u | uSign), 1.5, &iReported);
    std::vector<double> adEps = {1.5,  0.75,     2.25,   3.0,   0.3,   17.0,   1e-3, 1e-30, 4.9e-324,
                                 3.5e-323, 1e-305, 1e-300, 1e300, 1e305, 1e308, 1e30, 0.0,  -1.0};
    for (int i = 0; i < 24; i++)
        adEps.push_back(1.5 * (0.3 + 0.11 * i));
    for (const double e : adEps) {
        const double dTop = std::fabs(e) * 1.1;
        for (int i = -20000; i <= 20000; i++) {
            iSameAt(static_cast<float>(dTop * i / 20000.0), e, &iReported);
            iSameAt(dTop * i / 20000.0, e, &iReported); // doubles too, beyond the floats' range
        }
        for (const double z : {e, -e, std::nextafter(e, 0.0), std::nextafter(e, 1e300),
                               -std::nextafter(e, 0.0), -std::nextafter(e, 1e300), 0.0, -0.0,
                               1e-40, -1e-40, 4.9e-324, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()})
            iSameAt(z, e, &iReported);
    }
    EXPECT_EQ(iReported, 0);
}
