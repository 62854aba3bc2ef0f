// The dalum_mex gateway on our test host: results equal the core's, the timing line, and the
// failure path of an injected allocation failure at each request.
#include "distance/sdf_fm.h"
#include "support/fault_alloc.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Inputs of one call on a 7 x 11 image of a circle.
struct DalumInputs {
    // M counts rows and N columns; they differ, so code that swapped the two would give an output
    // of the wrong shape.
    static constexpr size_t M = 7, N = 11;
    std::vector<float> phi;
    std::vector<mxArray *> arrays;
    DalumInputs(float fBand, int iSteps, int iQuiet) : phi(M * N)
    {
        // Column-major, as the host stores it: (x, y) lies at y + x * M, so (5, 3) is element 3 +
        // 35 = 38 and holds about -2.18, inside the circle.
        for (size_t x = 0; x < N; x++)
            for (size_t y = 0; y < M; y++)
                phi[y + x * M] = static_cast<float>(std::hypot(x - 5.2, y - 3.1) - 2.4);
        arrays = {TestHostSingle(M, N, phi), TestHostSingle(1, 1, {fBand}), TestHostInt32(iSteps),
                  TestHostInt32(iQuiet)};
    }
    // The struct owns its host arrays, so an instance must not be copied: both destructors would
    // destroy the same arrays.
    ~DalumInputs()
    {
        for (mxArray *pa : arrays)
            mxDestroyArray(pa);
    }
    std::vector<const mxArray *> Table() const { return {arrays.begin(), arrays.end()}; }
};

// "\nCompute Signed Distance Function= <digits>.<5 digits> sec\n\n"
bool IsTimingLine(const std::string &s)
{
    const std::string sHead = "\nCompute Signed Distance Function= ", sTail = " sec\n\n";
    // The 7 is the shortest number: one digit, the point and five digits. This test comes first
    // because the unsigned subtractions after it would wrap on a shorter string.
    if (s.size() < sHead.size() + sTail.size() + 7 || s.compare(0, sHead.size(), sHead) != 0 ||
        s.compare(s.size() - sTail.size(), sTail.size(), sTail) != 0)
        return false;
    const std::string sNumber = s.substr(sHead.size(), s.size() - sHead.size() - sTail.size());
    const size_t iDot = sNumber.find('.');
    // For "12.00345" iDot is 2 and 8 - 2 - 1 = 5 characters follow. A second point can pass here
    // but fails the digit loop below.
    if (iDot == std::string::npos || iDot == 0 || sNumber.size() - iDot - 1 != 5)
        return false;
    for (size_t i = 0; i < sNumber.size(); i++)
        if (i != iDot && !std::isdigit(static_cast<unsigned char>(sNumber[i])))
            return false;
    return true;
}

} // namespace

TEST(DalumGateway, ResultEqualsTheCoreAndQuietPrintsNothing)
{
    DalumInputs in(3.0f, 2, 1);
    std::vector<float> expected(in.phi.size());
    const int piDims[2] = {static_cast<int>(in.M), static_cast<int>(in.N)};
    // The direct call supplies the reference, with the same band and step count that the host
    // arrays carry.
    ASSERT_EQ(SDF_FM(in.phi.data(), expected.data(), piDims, 3.0f, 2), 1);
    TestHostTakePrinted();
    // A call that requests no output must still return one, so both counts expect the same single
    // array.
    for (int nlhs : {0, 1}) {
        TestHostResult r = TestHostCall(nlhs, in.Table());
        ASSERT_FALSE(r.bError) << r.error.sMessage;
        ASSERT_EQ(r.outputs.size(), 1u);
        EXPECT_EQ(mxGetM(r.outputs[0]), in.M);
        EXPECT_EQ(mxGetN(r.outputs[0]), in.N);
        EXPECT_EQ(TestHostValues(r.outputs[0]), expected);
        EXPECT_EQ(TestHostValues(in.arrays[0]), in.phi); // input not written
        TestHostRelease(r);
    }
    EXPECT_EQ(TestHostTakePrinted(), "");
}

TEST(DalumGateway, TimingLineWithQuietZero)
{
    DalumInputs in(2.0f, 0, 0);
    TestHostTakePrinted();
    TestHostResult r = TestHostCall(1, in.Table());
    ASSERT_FALSE(r.bError) << r.error.sMessage;
    const std::string sPrinted = TestHostTakePrinted();
    EXPECT_TRUE(IsTimingLine(sPrinted)) << sPrinted;
    TestHostRelease(r);
}

// Whatever iQuiet holds: the routine's line, the gateway's line, then dalum_mex:memory with no
// output, nothing left obtained and no host array left alive.
TEST(DalumGateway, InjectedFailureAtEachRequestRaisesMemoryAfterItsLines)
{
    // Listed in the order in which the core requests them: when the k-th request fails, names[k -
    // 1] must be printed.
    const char *names[] = {"pfDistSDFt", "pfNewSDFt", "sNarBand.pfPhiValue", "sNarBand.pix",
                           "sNarBand.piy", "sNarBand.piFlagNarrowBand", "piBurntPixels",
                           "sNarBandTemp.pfPhiValue", "sNarBandTemp.pix", "sNarBandTemp.piy"};
    for (int iQuiet : {0, 1}) {
        for (int nlhs : {0, 1}) {
            DalumInputs in(2.0f, 1, iQuiet);
            // Counted after the inputs exist, so the baseline includes their four arrays and a
            // leftover output would raise it by one.
            const long iArrays = TestHostLiveArrays();
            for (long k = 1; k <= 10; k++) {
                SCOPED_TRACE(names[k - 1]);
                TestHostTakePrinted();
                // Clearing the previous round before arming makes k count from this call's first
                // request; k = 3 hits sNarBand.pfPhiValue.
                FaultAllocReset();
                FaultAllocFailAt(k);
                TestHostResult r = TestHostCall(nlhs, in.Table());
                ASSERT_TRUE(r.bError);
                EXPECT_EQ(r.error.sId, "dalum_mex:memory");
                // The core's line ends in one newline; the other two open the gateway's own line,
                // hence three in a row.
                EXPECT_EQ(TestHostTakePrinted(),
                          std::string("Memory allocation failure for ") + names[k - 1] +
                              "\n\n\nError in SDF_FM: return an Array with null elements\n");
                EXPECT_EQ(r.outputs[0], nullptr);
                EXPECT_EQ(FaultAllocLive(), 0);
                EXPECT_EQ(TestHostLiveArrays(), iArrays);
            }
        }
    }
    // Leaves no armed failure or request count behind for tests that run later in the same
    // process.
    FaultAllocReset();
    EXPECT_EQ(TestHostBadDestroys(), 0);
}

// The host cannot create the output (Octave unwinds there, the test host returns null): the
// identified error before any work, nothing printed, nothing obtained.
TEST(DalumGateway, OutputThatCannotBeCreatedRaisesMemoryBeforeAnyWork)
{
    DalumInputs in(2.0f, 1, 0);
    const long iArrays = TestHostLiveArrays();
    TestHostTakePrinted();
    FaultAllocReset();
    // Armed once the inputs exist, so the creation that fails is the output's and not one of
    // theirs.
    TestHostFailCreateAt(1);
    TestHostResult r = TestHostCall(1, in.Table());
    // Switched off before the checks, since a failing ASSERT leaves the test at once and would
    // skip it.
    TestHostFailCreateAt(0);
    ASSERT_TRUE(r.bError);
    EXPECT_EQ(r.error.sId, "dalum_mex:memory");
    EXPECT_EQ(r.error.sMessage, "out of memory for output 1 (sdf, 7 x 11 single)");
    EXPECT_EQ(r.outputs[0], nullptr);
    EXPECT_EQ(TestHostTakePrinted(), "");
    EXPECT_EQ(FaultAllocRequests(), 0);
    EXPECT_EQ(TestHostLiveArrays(), iArrays);
}

// Messages count inputs from 1 and use the README's names.
TEST(DalumGateway, MessagesNumberInputsFromOne)
{
    // Each case spoils a single input: the class of phi, the sign of the band, the class of the
    // step count, the size of the quiet flag. The expected message must therefore name that one.
    struct Case {
        std::vector<mxArray *> in;
        const char *pcId, *pcMessage;
    } cases[] = {
        {{TestHostArrayOf(mxDOUBLE_CLASS, 3, 3), TestHostSingle(1, 1, {2}), TestHostInt32(0),
          TestHostInt32(1)},
         "dalum_mex:class", "input 1 (phi) must be a real, non-sparse single array"},
        {{TestHostSingle(3, 3, {}), TestHostSingle(1, 1, {-1}), TestHostInt32(0), TestHostInt32(1)},
         "dalum_mex:value", "input 2 (band) must be a non-negative number (Inf marches the whole "
                            "image)"},
        {{TestHostSingle(3, 3, {}), TestHostSingle(1, 1, {2}), TestHostSingle(1, 1, {0}),
          TestHostInt32(1)},
         "dalum_mex:class", "input 3 (steps) must be a real, non-sparse int32 array"},
        {{TestHostSingle(3, 3, {}), TestHostSingle(1, 1, {2}), TestHostInt32(0),
          TestHostArrayOf(mxINT32_CLASS, 0, 0)},
         "dalum_mex:size", "input 4 (quiet) must have at least 1 element, got 0"},
    };
    for (Case &c : cases) {
        TestHostResult r = TestHostCall(1, {c.in.begin(), c.in.end()});
        // EXPECT rather than ASSERT, so that a mismatch still reaches the loop that destroys this
        // case's arrays.
        EXPECT_TRUE(r.bError);
        EXPECT_EQ(r.error.sId, c.pcId);
        EXPECT_EQ(r.error.sMessage, c.pcMessage);
        for (mxArray *pa : c.in)
            mxDestroyArray(pa);
    }
}
