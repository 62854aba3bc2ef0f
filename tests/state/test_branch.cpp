// The shape/region branch rule and the test of a model with modes.
#include "state/branch.h"

#include <gtest/gtest.h>

#include <cmath>

// Three independent tests against the floor 1e-6 in double: a weight in (0, 1e-6) makes two hold,
// and 1e-6f, a float just below 1e-6, still counts as below the floor.
TEST(ShapeRegionBranch, ThreeIndependentTestsWithTheFloorInDouble)
{
    struct Case {
        float wS, wR;
        bool bShape, bRegion, bBoth;
    } asCases[] = {
        {0.0f, 0.0f, false, false, false},   {-1.0f, -1.0f, false, false, false},
        {1.0f, 0.0f, true, false, false},    {1.0f, -2.0f, true, false, false},
        {0.0f, 1.0f, false, true, false},    {-2.0f, 1.0f, false, true, false},
        {1.0f, 0.5f, false, false, true},    {1e-7f, 0.5f, false, true, true},
        {0.5f, 1e-7f, true, false, true},    {1e-7f, 1e-7f, true, true, true},
        {1e-6f, 0.5f, false, true, true},    {0.5f, 1e-6f, true, false, true},
        {1.1e-6f, 0.5f, false, false, true}, {std::nanf(""), 1.0f, false, false, false},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(::testing::Message() << "wS " << c.wS << ", wR " << c.wR);
        const ShapeRegionBranch b = ShapeRegionBranchOf(c.wS, c.wR);
        EXPECT_EQ(c.bShape, b.bShape);
        EXPECT_EQ(c.bRegion, b.bRegion);
        EXPECT_EQ(c.bBoth, b.bBoth);
    }
}

// Modes exist when K > 0 and the first element of the basis is not exactly 0; with K = 0 the
// basis is not read at all.
TEST(ModelHasModes, CountAndFirstElement)
{
    const float afModes[2] = {0.25f, 0.0f}, afZeroFirst[2] = {0.0f, 1.0f}, afTiny[1] = {1e-38f};
    EXPECT_EQ(1, iModelHasModes(afModes, 2));
    EXPECT_EQ(1, iModelHasModes(afTiny, 1));
    EXPECT_EQ(0, iModelHasModes(afZeroFirst, 2));
    EXPECT_EQ(0, iModelHasModes(nullptr, 0));
    EXPECT_EQ(0, iModelHasModes(nullptr, -1));
}
