// Run state: which grids exist for each weight combination, and the failure path at every
// allocation request.
#include "state/ostrel_state.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include "state/state_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every array field with the groups that obtain it: 'A' always, 'G' wB or wS, 'B' wB, 'S' wS,
// 'P' wS or wR, 'R' wR.
struct ArrayField {
    const char *pcName;
    char cGroup;
    const void *(*pfnGet)(const OstrelState &);
};

// One token gives both the name and the accessor, so the prefix test in CountGrids always matches
// the field being read. The captureless lambda converts to the plain pointer pfnGet.
#define FIELD(name, group) {#name, group, [](const OstrelState &s) -> const void * { return s.name; }}
const ArrayField kasFields[] = {
    FIELD(ppfPhi, 'A'), FIELD(ppfDirac, 'A'), FIELD(ppfDxPlus, 'G'), FIELD(ppfDxMinus, 'G'),
    FIELD(ppfDyPlus, 'G'), FIELD(ppfDyMinus, 'G'), FIELD(ppfGradNorm, 'G'),
    FIELD(ppfCurvatureTerm, 'B'), FIELD(ppfAttractionValleyTerm, 'B'), FIELD(ppfBoundaryTerm, 'A'),
    FIELD(ppfAttractionValleyShapeTerm, 'S'), FIELD(ppfShapeTerm, 'A'), FIELD(ppfShapePrior, 'P'),
    FIELD(ppfShapePriorDx, 'P'), FIELD(ppfShapePriorDy, 'P'), FIELD(pppfEigenModes, 'P'),
    FIELD(pfSumPca, 'P'), FIELD(pfMaxSumPca, 'P'), FIELD(pfSpatialTransform, 'P'),
    FIELD(ppfDiracShapePrior, 'R'), FIELD(ppfHeavisideIn, 'R'), FIELD(ppfHeavisideOut, 'R'),
    FIELD(ppfUin, 'R'), FIELD(ppfUout, 'R'), FIELD(ppfUinOld, 'R'), FIELD(ppfUoutOld, 'R'),
    FIELD(ppfRegionTerm, 'R'), FIELD(pfSumPcaShape, 'S'), FIELD(pfSumPcaRegion, 'R'),
    FIELD(ppfG2Uin, 'R'), FIELD(ppfG2Uout, 'R')};
#undef FIELD

// Compares with 0 itself, not with a small floor: -1 enables nothing, while 1e-7f enables the same
// groups as 1. Letters not listed are treated as 'R'.
bool GroupEnabled(char cGroup, float wB, float wS, float wR)
{
    switch (cGroup) {
    case 'A': return true;
    case 'G': return wB > 0 || wS > 0;
    case 'B': return wB > 0;
    case 'S': return wS > 0;
    case 'P': return wS > 0 || wR > 0;
    default: return wR > 0;
    }
}

struct WeightCase {
    float wB, wS, wR;
    // Per group the table holds A 4, G 5, B 2, S 1, P 3 and R 10 such grids, so shape only gives 4
    // + 5 + 1 + 3 = 13.
    int iGrids; // 2-D grids obtained
};
// 4 grids with no term, 11 boundary only, 25 with all three terms
const WeightCase kasWeights[] = {{0, 0, 0, 4},  {-1, -1, -1, 4}, {1, 0, 0, 11}, {0, 1, 0, 13},
                                 {0, 0, 1, 17}, {1, 1, 0, 15},   {1, 0, 1, 24}, {0, 1, 1, 23},
                                 {1, 1, 1, 25}, {1e-7f, 0, 0, 11}};

int CountGrids(const OstrelState &s)
{
    int iCount = 0;
    // Only the prefix ppf counts: pppfEigenModes has 'p' at index 2 and the pf arrays have 'f' at
    // index 1, so neither is a 2-D grid here.
    for (const ArrayField &f : kasFields)
        if (f.pcName[2] == 'f' && f.pcName[1] == 'p' && f.pcName[0] == 'p' && f.pfnGet(s))
            iCount++;
    return iCount;
}

} // namespace

TEST(RunState, ObtainsExactlyTheGridsOfTheEnabledTerms)
{
    for (const WeightCase &w : kasWeights) {
        SCOPED_TRACE(testing::Message() << "wB=" << w.wB << " wS=" << w.wS << " wR=" << w.wR);
        FaultAllocReset();
        {
            // The inner scope destroys the fixture before the live count is read, so the check
            // covers its release too.
            StateFixture f(3, 5, w.wB, w.wS, w.wR, 2);
            ASSERT_EQ(f.Obtain(), 1);
            for (const ArrayField &a : kasFields)
                EXPECT_EQ(a.pfnGet(f.s) != nullptr, GroupEnabled(a.cGroup, w.wB, w.wS, w.wR))
                    << a.pcName;
            EXPECT_EQ(CountGrids(f.s), w.iGrids);
            // zero-filled, and N lines of M values
            for (int x = 0; x < 5; x++)
                for (int y = 0; y < 3; y++)
                    EXPECT_EQ(f.s.ppfPhi[x][y] + f.s.ppfShapeTerm[x][y], 0.0f);
            if (f.s.pppfEigenModes) {
                // The last element of 2 modes by 5 lines by 3 values.
                EXPECT_EQ(f.s.pppfEigenModes[1][4][2], 0.0f);
            }
        }
        EXPECT_EQ(FaultAllocLive(), 0);
        EXPECT_EQ(CapturedText(), "");
    }
}

TEST(RunState, FailureAtEveryRequestPrintsTwoLinesAndLeaksNothing)
{
    // Picked by position, boundary only and all three terms, so reordering kasWeights changes what
    // is tested here.
    for (const WeightCase &w : {kasWeights[2], kasWeights[8]}) {
        FaultAllocReset();
        long iRequests;
        {
            StateFixture f(3, 5, w.wB, w.wS, w.wR, 2);
            ASSERT_EQ(f.Obtain(), 1);
            iRequests = FaultAllocRequests();
        }
        for (long k = 1; k <= iRequests; k++) {
            SCOPED_TRACE(testing::Message() << "wB=" << w.wB << " request " << k);
            FaultAllocReset();
            CapturedText();
            // Still alive when the live count is checked, so Obtain itself must release what it
            // got before the failure; the destructor would come too late.
            StateFixture f(3, 5, w.wB, w.wS, w.wR, 2);
            // Counts from this call, while FaultAllocRequests counts from the reset; both give k
            // only if the fixture's constructor makes no request.
            FaultAllocFailAt(k);
            EXPECT_EQ(f.Obtain(), 0);
            EXPECT_EQ(FaultAllocRequests(), k); // nothing obtained after the failing request
            EXPECT_EQ(CapturedText(), "Memory allocation failure\nMemory allocation failure\n");
            EXPECT_EQ(FaultAllocLive(), 0);
        }
    }
}

TEST(RunState, NoModesObtainsEmptyModeArrays)
{
    FaultAllocReset();
    {
        StateFixture f(4, 3, 1, 1, 1, 0);
        ASSERT_EQ(f.Obtain(), 1);
        // ZeroAlloc raises a zero size to one, so a granted empty array is non-null and differs
        // from a failed request.
        EXPECT_NE(f.s.pppfEigenModes, nullptr);
        EXPECT_NE(f.s.pfSumPca, nullptr);
    }
    EXPECT_EQ(FaultAllocLive(), 0);
}
