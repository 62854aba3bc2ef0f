// The ostrel_mex gateway on our test host: the output table holds max(nlhs, 1) arrays, and the
// failure path of an injected allocation failure.
#include "support/fault_alloc.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// Inputs of a boundary-only call on a 6 x 7 image, no PCA modes.
struct GatewayInputs {
    // Declared before arrays: members are initialised in this order, and the constructor sizes its
    // grids from M and N. M counts rows (y) and N columns (x).
    const size_t M = 6, N = 7;
    std::vector<mxArray *> arrays;

    // Builds the fourteen inputs in the gateway's order. fIterations becomes entry 2 of params, so
    // a default call runs 3 iterations.
    explicit GatewayInputs(float fIterations = 3)
    {
        // The edge map is constant, so it has no gradient for the attraction part to follow; z
        // serves as the all-zero grid for the image, the mean shape and the two region grids.
        std::vector<float> phi(M * N), z(M * N), edge(M * N, 1.0f);
        // Grids are column-major, as the host stores them: the point (x, y) lies at y + x * M. phi
        // is the distance to a circle of radius 2 about (3, 2.5), negative inside: at x = 3, y = 2
        // it is 0.5 - 2 = -1.5.
        for (size_t x = 0; x < N; x++)
            for (size_t y = 0; y < M; y++)
                phi[y + x * M] = static_cast<float>(std::hypot(x - 3.0, y - 2.5) - 2.0);
        // The zeros in shapeParams and regionParams leave the boundary force as the one at work.
        // The three 0 x 1 arrays stand for coefficients, modes and eigenvalues, so there are no
        // PCA modes.
        arrays = {TestHostSingle(1, 4, {1, fIterations, 1, 0.25f}), TestHostSingle(M, N, phi),
                  TestHostSingle(M, N, z), TestHostSingle(1, 3, {1, 1, 1}),
                  TestHostSingle(M, N, edge), TestHostSingle(1, 3, {0, 0, 0}),
                  TestHostSingle(1, 7, {4, 3, 1, 0, 0, 0, 0.5f}), TestHostArrayOf(mxSINGLE_CLASS, 0, 1),
                  TestHostArrayOf(mxSINGLE_CLASS, 0, 1), TestHostArrayOf(mxSINGLE_CLASS, 0, 1), TestHostSingle(M, N, z),
                  TestHostSingle(1, 4, {0, 0, 0, 0}), TestHostSingle(M, N, z),
                  TestHostSingle(M, N, z)};
    }
    // The struct owns its arrays, so a table made from them may be used only while the struct
    // lives.
    ~GatewayInputs()
    {
        for (mxArray *pa : arrays)
            mxDestroyArray(pa);
    }
    // Returns a fresh vector of borrowed pointers. A test can swap an entry for a bad one without
    // changing what the destructor frees.
    std::vector<const mxArray *> Table() const { return {arrays.begin(), arrays.end()}; }
};

} // namespace

TEST(OstrelGateway, HandsOverOnlyTheOutputsAskedFor)
{
    GatewayInputs in;
    // Taken after the inputs exist, so later differences count just what a call leaves alive.
    const long iBefore = TestHostLiveArrays();
    for (int nlhs : {0, 1, 3, 8}) {
        SCOPED_TRACE(testing::Message() << "nlhs=" << nlhs);
        TestHostResult r = TestHostCall(nlhs, in.Table());
        ASSERT_FALSE(r.bError) << r.error.sMessage;
        // A call with no outputs asked still hands over one, so 0 and 1 both give 1, while 3 gives
        // 3 and 8 gives 8.
        const size_t iHanded = static_cast<size_t>(nlhs > 1 ? nlhs : 1);
        ASSERT_EQ(r.outputs.size(), iHanded);
        for (mxArray *pa : r.outputs)
            EXPECT_NE(pa, nullptr);
        // Equality catches both a missing output and a temporary host array that the call failed
        // to destroy.
        EXPECT_EQ(TestHostLiveArrays() - iBefore, static_cast<long>(iHanded));
        if (nlhs == 8) {
            // Output 8 holds 15 values per image point, here 6 * 7 * 15 = 630.
            EXPECT_EQ(mxGetNumberOfElements(r.outputs[7]), in.M * in.N * 15);
            // Output 3 is the pose in nine entries: the seven of pose0, unchanged because no force
            // moves the pose here, then two zeros.
            EXPECT_EQ(TestHostValues(r.outputs[2]),
                      (std::vector<float>{4, 3, 1, 0, 0, 0, 0.5f, 0, 0}));
            // With no coefficients passed in, output 4 has no elements, yet it is still a real
            // array and not null.
            EXPECT_EQ(mxGetNumberOfElements(r.outputs[3]), 0u);
        }
        TestHostRelease(r);
        EXPECT_EQ(TestHostLiveArrays(), iBefore);
        TestHostTakePrinted();
    }
}

// On per-call memory, each allocation request failing in turn, whatever the number of outputs
// asked (with fewer than 7 the first request is the block of working copies): the failure lines,
// then ostrel_mex:memory, no output, nothing left obtained, no host array left alive.
TEST(OstrelGateway, AllocationFailureRaisesMemoryAndLeavesNothing)
{
    // Must stay in scope for the whole test: the loop below relies on a failing call making the
    // same requests as the successful call that was counted.
    RefuseReusableBlocks refuse;
    GatewayInputs in;
    const long iArrays = TestHostLiveArrays();
    // 8 asks for all outputs, so no working copies are needed; 1 and 0 take the path that obtains
    // them.
    for (int nlhs : {8, 1, 0}) {
        FaultAllocReset();
        TestHostResult ok = TestHostCall(nlhs, in.Table());
        ASSERT_FALSE(ok.bError);
        // The request count of a successful call bounds the loop, so the failure is placed at each
        // request that such a call makes, from the first to the last.
        const long iRequests = FaultAllocRequests();
        TestHostRelease(ok);
        TestHostTakePrinted();
        for (long k = 1; k <= iRequests; k++) {
            SCOPED_TRACE(testing::Message() << "nlhs " << nlhs << " request " << k);
            // Reset comes before arming, so that k is counted from the first request of the coming
            // call and not from those already made.
            FaultAllocReset();
            FaultAllocFailAt(k);
            TestHostResult r = TestHostCall(nlhs, in.Table());
            ASSERT_TRUE(r.bError);
            EXPECT_EQ(r.error.sId, "ostrel_mex:memory");
            const std::string sText = TestHostTakePrinted();
            // With nlhs 1 or 0 and k = 1 the block of working copies is what fails, and its own
            // line ends the text. With k = 2, or with nlhs 8, the gateway's general line comes
            // last.
            const std::string sLast = nlhs < 7 && k == 1
                                          ? "Memory allocation failure for the working copies of "
                                            "the outputs not asked for\n"
                                          : "Error in ostrel_mex: return an array with null elements\n";
            // Stops the test if the text is too short: the unsigned subtraction below would wrap
            // and substr would throw for a start past the end.
            ASSERT_GE(sText.size(), sLast.size());
            EXPECT_EQ(sText.substr(sText.size() - sLast.size()), sLast);
            EXPECT_EQ(sText.find("Computing Time"), std::string::npos);
            // The table may still have entries, but they must be null, which is why no
            // TestHostRelease follows.
            for (mxArray *pa : r.outputs)
                EXPECT_EQ(pa, nullptr);
            // Two separate counts: this one covers the plug-in's own blocks, the next one the
            // host's arrays.
            EXPECT_EQ(FaultAllocLive(), 0);
            EXPECT_EQ(TestHostLiveArrays(), iArrays);
        }
    }
    // the run-state failure reads exactly as the record and the gateway print it
    FaultAllocReset();
    // Uses 8 outputs, because with fewer than 7 the first request would be the working copies and
    // not the run state.
    FaultAllocFailAt(1);
    TestHostResult r = TestHostCall(8, in.Table());
    // Compares the entire text, where the loop above checks just its last line, so an added, lost
    // or reordered line shows up here.
    EXPECT_EQ(TestHostTakePrinted(),
              "Memory allocation failure\nMemory allocation failure\n"
              "Memory allocation failure for the structure sOstrel\n"
              "Error in ostrel_mex: return an array with null elements\n");
    EXPECT_EQ(r.error.sId, "ostrel_mex:memory");
    // Disarms the injected failure so that it cannot reach a later test.
    FaultAllocReset();
    EXPECT_EQ(TestHostBadDestroys(), 0);
}

// Only the outputs asked for are created; each creation the host refuses (Octave unwinds there,
// the test host returns null) raises ostrel_mex:memory before any work, the outputs made before it
// destroyed.
TEST(OstrelGateway, OnlyTheOutputsAskedForAreCreatedAndARefusedOneRaisesMemory)
{
    GatewayInputs in;
    const long iArrays = TestHostLiveArrays();
    for (int nlhs : {0, 1, 3, 7, 8}) {
        const long iAsked = nlhs > 1 ? nlhs : 1;
        // Creations are numbered from 1, so 0 refuses none and this call serves as the reference.
        TestHostFailCreateAt(0);
        TestHostResult ok = TestHostCall(nlhs, in.Table());
        ASSERT_FALSE(ok.bError);
        EXPECT_EQ(TestHostCreations(), iAsked) << "nlhs " << nlhs;
        TestHostRelease(ok);
        TestHostTakePrinted();
        for (long k = 1; k <= iAsked; k++) {
            SCOPED_TRACE(testing::Message() << "nlhs " << nlhs << " creation " << k);
            FaultAllocReset();
            TestHostFailCreateAt(k);
            TestHostResult r = TestHostCall(nlhs, in.Table());
            ASSERT_TRUE(r.bError);
            EXPECT_EQ(r.error.sId, "ostrel_mex:memory");
            // A result of 0 from find means the message starts with this text, for k = 3 "out of
            // memory for output 3 (". What follows the parenthesis is left open.
            EXPECT_EQ(r.error.sMessage.find("out of memory for output " + std::to_string(k) + " ("), 0u)
                << r.error.sMessage;
            // No request to the allocator and no printed text show that the outputs are created
            // before the run state is obtained or the run begins.
            EXPECT_EQ(FaultAllocRequests(), 0);
            EXPECT_EQ(TestHostTakePrinted(), "");
            // With k = 3, outputs 1 and 2 already existed when the third was refused; the count is
            // back at its start only if both were destroyed.
            EXPECT_EQ(TestHostLiveArrays(), iArrays);
        }
    }
    // Lifts the refusal, which would otherwise stay set for the tests that follow.
    TestHostFailCreateAt(0);
    EXPECT_EQ(TestHostBadDestroys(), 0);
}

// Messages count inputs and entries from 1 and use the README's names.
TEST(OstrelGateway, MessagesNumberInputsAndEntriesFromOne)
{
    struct Case {
        int iInput; // 0-based
        // Replaces the whole input as a 1 x n row, so its length matters too: the last case passes
        // two values where three are needed.
        std::vector<float> values;
        const char *pcId, *pcMessage;
    } cases[] = {
        {0, {1, 3, 1, NAN}, "ostrel_mex:value", "input 1 (params) must be finite (element 4 is not)"},
        {0, {1, 3e10f, 1, 0.25f}, "ostrel_mex:value",
         "input 1 (params) entry 2 (iterations) must lie within the int32 range"},
        {5, {1, 0, 2}, "ostrel_mex:value", "input 6 (shapeParams) entry 3 (shearing) must be 0 or 1"},
        {6, {4, 3, 0, 0, 0, 0, 0}, "ostrel_mex:value", "input 7 (pose0) entry 3 (Scale) must be above 0"},
        {11, {0, 0, 3e10f, 0}, "ostrel_mex:value",
         "input 12 (regionParams) entry 3 (uinUoutPeriod) must lie within the int32 range"},
        {3, {1, 1}, "ostrel_mex:size", "input 4 (boundaryWeights) must have at least 3 elements, got 2"},
    };
    for (const Case &c : cases) {
        // Fresh inputs for each case, so that the replaced entry is the one thing wrong with the
        // call.
        GatewayInputs in;
        std::vector<const mxArray *> table = in.Table();
        mxArray *pa = TestHostSingle(1, c.values.size(), c.values);
        table[c.iInput] = pa;
        // the pose is read only with the shape or region force
        std::vector<float> shape = {1, 1, 0};
        mxArray *paShape = TestHostSingle(1, 3, shape);
        if (c.iInput == 6)
            table[5] = paShape;
        TestHostResult r = TestHostCall(1, table);
        // EXPECT and not ASSERT: an ASSERT would return from the test before the two arrays below
        // are destroyed.
        EXPECT_TRUE(r.bError) << c.pcMessage;
        EXPECT_EQ(r.error.sId, c.pcId);
        EXPECT_EQ(r.error.sMessage, c.pcMessage);
        mxDestroyArray(pa);
        mxDestroyArray(paShape);
    }
    // In input order, so that index i pairs with the number i + 1 in the message: i = 5 gives
    // "input 6 (shapeParams)".
    const char *apcNames[] = {"params", "phi0", "image", "boundaryWeights", "edge", "shapeParams",
                              "pose0", "coef0", "modes", "eigenvalues", "meanShape",
                              "regionParams", "uin0", "uout0"};
    for (int i = 0; i < 14; i++) {
        GatewayInputs in;
        std::vector<const mxArray *> table = in.Table();
        // One element is also too few for boundaryWeights, so the expected message requires the
        // class to be checked before the size.
        mxArray *pa = TestHostArrayOf(mxDOUBLE_CLASS, 1, 1);
        table[i] = pa;
        TestHostResult r = TestHostCall(1, table);
        EXPECT_EQ(r.error.sId, "ostrel_mex:class");
        EXPECT_EQ(r.error.sMessage, "input " + std::to_string(i + 1) + " (" + apcNames[i] +
                                        ") must be a real, non-sparse single array");
        mxDestroyArray(pa);
    }
}

// Non-finite values in the grids, the coefficients or the model reach the loop, which ends and
// hands over its outputs, with all three terms on (one mode, 16 x 18 image).
TEST(OstrelGateway, NonFiniteDataEndsTheRunWithAllTerms)
{
    const size_t M = 16, N = 18;
    std::vector<float> phi(M * N), mean(M * N), image(M * N), edge(M * N), mode(M * N, 0.01f);
    for (size_t x = 0; x < N; x++)
        for (size_t y = 0; y < M; y++) {
            const size_t i = y + x * M;
            // Distance from the middle of the grid, (18 - 1) / 2 = 8.5 and (16 - 1) / 2 = 7.5.
            // Unlike in GatewayInputs, phi and the mean shape are positive inside their circles,
            // of radius 5 and 4.
            const double r = std::hypot(x - 8.5, y - 7.5);
            phi[i] = static_cast<float>(5.0 - r);
            mean[i] = static_cast<float>(4.0 - r);
            image[i] = r < 4.0 ? 10.0f : 0.0f;
            edge[i] = r < 3.0 || r > 5.0 ? 1.0f : 0.1f;
        }
    struct Case {
        int iInput;   // 1, 2, 4, 7, 8, 9, 10, 12, 13
        // Column-major index y + x * 16: 118 = 7 * 16 + 6 is x = 7, y = 6, inside the circle,
        // while 30 is x = 1, y = 14, near a corner.
        size_t iSpot; // element made non-finite
        float fValue;
    };
    const Case asCases[] = {{1, 100, NAN}, {1, 120, INFINITY}, {2, 118, NAN},
                            {2, 40, -INFINITY}, {4, 119, NAN}, {4, 121, INFINITY},
                            {7, 0, NAN},   {7, 0, INFINITY},  {8, 118, NAN},
                            {9, 0, INFINITY}, {9, 0, NAN},     {10, 118, NAN},
                            {10, 30, INFINITY}, {12, 118, NAN}, {13, 30, INFINITY}};
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << "input " << c.iInput << " value " << c.fValue);
        // Rebuilt for each case, since one value is overwritten below. The pose starts at 9.5 and
        // 8.5, the circle's centre plus one in both directions.
        std::vector<std::vector<float>> data = {{0, 4, 2, 0.2f}, phi, image, {1, 1, 1}, edge,
                                                {1, 1, 0}, {9.5f, 8.5f, 1, 0, 0, 0, 0}, {0.5f},
                                                mode, {2}, mean, {1, 0.5f, 2, 0.1f}, image, image};
        data[c.iInput][c.iSpot] = c.fValue;
        // Rows and columns in input order; their product must equal the length of the matching
        // data vector, such as 1 x 7 for the pose.
        const size_t aiRows[14] = {1, M, M, 1, M, 1, 1, 1, M, 1, M, 1, M, M};
        const size_t aiCols[14] = {4, N, N, 3, N, 3, 7, 1, N, 1, N, 4, N, N};
        std::vector<mxArray *> arrays;
        for (int i = 0; i < 14; i++)
            arrays.push_back(TestHostSingle(aiRows[i], aiCols[i], data[i]));
        TestHostResult r = TestHostCall(8, {arrays.begin(), arrays.end()});
        EXPECT_FALSE(r.bError) << r.error.sMessage;
        // The 4 is entry 2 of params, so the run was not cut short; the size is printed with
        // columns first, N x M.
        EXPECT_NE(TestHostTakePrinted().find("# iterations= 4, Image size = 18 x 16.\n"),
                  std::string::npos);
        TestHostRelease(r);
        for (mxArray *pa : arrays)
            mxDestroyArray(pa);
    }
}

// With all three forces the run works in outputs 1 to 7; asked for or kept as working copies in
// the plug-in's own memory, they give the same bits and print the same lines, whatever the number
// of outputs asked.
TEST(OstrelGateway, OutputsAreTheSameWhateverTheNumberAsked)
{
    const size_t M = 16, N = 18;
    std::vector<float> phi(M * N), mean(M * N), image(M * N), edge(M * N), mode(M * N);
    for (size_t x = 0; x < N; x++)
        for (size_t y = 0; y < M; y++) {
            const size_t i = y + x * M;
            const double r = std::hypot(x - 8.5, y - 7.5);
            phi[i] = static_cast<float>(5.0 - r);
            mean[i] = static_cast<float>(4.0 - r);
            // The mode varies over the grid, unlike the constant one in the test above.
            mode[i] = static_cast<float>(0.05 * std::cos(0.3 * x) * std::sin(0.4 * y + 0.1));
            image[i] = r < 4.0 ? 10.0f : 0.0f;
            edge[i] = r < 3.0 || r > 5.0 ? 1.0f : 0.1f;
        }
    const std::vector<std::vector<float>> data = {
        {0, 5, 2, 0.2f}, phi, image, {1, 1, 1}, edge, {1, 1, 0}, {9.5f, 8.5f, 1, 0.02f, 0.3f, 0, 0},
        {0.5f}, mode, {2}, mean, {1, 0.5f, 2, 0.1f}, std::vector<float>(M * N, 8.0f),
        std::vector<float>(M * N, 1.0f)};
    const size_t aiRows[14] = {1, M, M, 1, M, 1, 1, 1, M, 1, M, 1, M, M};
    const size_t aiCols[14] = {4, N, N, 3, N, 3, 7, 1, N, 1, N, 4, N, N};
    std::vector<mxArray *> arrays;
    for (int i = 0; i < 14; i++)
        arrays.push_back(TestHostSingle(aiRows[i], aiCols[i], data[i]));
    // All calls share this one table, so the comparison also depends on a call leaving its inputs
    // as they were.
    const std::vector<const mxArray *> table(arrays.begin(), arrays.end());

    // Drops text left over from earlier calls, so that sAll holds the lines of the reference call
    // alone.
    TestHostTakePrinted();
    TestHostResult all = TestHostCall(8, table);
    ASSERT_FALSE(all.bError) << all.error.sMessage;
    auto Masked = [](const std::string &s) { // the timing numbers aside
        // Turns a figure such as "0.012 sec" into "# sec", since timings differ between calls; all
        // other text must match exactly.
        return std::regex_replace(s, std::regex("[0-9.]+ sec"), "# sec");
    };
    const std::string sAll = Masked(TestHostTakePrinted());
    EXPECT_NE(TestHostValues(all.outputs[2]), data[6]); // the pose moved
    for (int nlhs : {0, 1, 2, 4, 6, 7}) {
        SCOPED_TRACE(testing::Message() << "nlhs " << nlhs);
        TestHostResult r = TestHostCall(nlhs, table);
        ASSERT_FALSE(r.bError) << r.error.sMessage;
        EXPECT_EQ(Masked(TestHostTakePrinted()), sAll);
        // Compares as many outputs as were handed over: for nlhs 0 or 1 just the first, where the
        // printed lines are the check on the rest of the run.
        for (size_t k = 0; k < r.outputs.size(); k++)
            EXPECT_EQ(TestHostValues(r.outputs[k]), TestHostValues(all.outputs[k])) << "output " << k + 1;
        TestHostRelease(r);
    }
    TestHostRelease(all);
    for (mxArray *pa : arrays)
        mxDestroyArray(pa);
}
