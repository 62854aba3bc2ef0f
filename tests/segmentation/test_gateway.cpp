// The ostrel_mex gateway on our test host: the output table holds max(nlhs, 1) arrays, and the
// failure path of an injected allocation failure.
#include "support/fault_alloc.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Inputs of a boundary-only call on a 6 x 7 image, no PCA modes.
struct GatewayInputs {
    const size_t M = 6, N = 7;
    std::vector<mxArray *> arrays;

    explicit GatewayInputs(float fIterations = 3)
    {
        std::vector<float> phi(M * N), z(M * N), edge(M * N, 1.0f);
        for (size_t x = 0; x < N; x++)
            for (size_t y = 0; y < M; y++)
                phi[y + x * M] = static_cast<float>(std::hypot(x - 3.0, y - 2.5) - 2.0);
        arrays = {TestHostSingle(1, 4, {1, fIterations, 1, 0.25f}), TestHostSingle(M, N, phi),
                  TestHostSingle(M, N, z), TestHostSingle(1, 3, {1, 1, 1}),
                  TestHostSingle(M, N, edge), TestHostSingle(1, 3, {0, 0, 0}),
                  TestHostSingle(1, 7, {4, 3, 1, 0, 0, 0, 0.5f}), TestHostArrayOf(mxSINGLE_CLASS, 0, 1),
                  TestHostArrayOf(mxSINGLE_CLASS, 0, 1), TestHostArrayOf(mxSINGLE_CLASS, 0, 1), TestHostSingle(M, N, z),
                  TestHostSingle(1, 4, {0, 0, 0, 0}), TestHostSingle(M, N, z),
                  TestHostSingle(M, N, z)};
    }
    ~GatewayInputs()
    {
        for (mxArray *pa : arrays)
            mxDestroyArray(pa);
    }
    std::vector<const mxArray *> Table() const { return {arrays.begin(), arrays.end()}; }
};

} // namespace

TEST(OstrelGateway, HandsOverOnlyTheOutputsAskedFor)
{
    GatewayInputs in;
    const long iBefore = TestHostLiveArrays();
    for (int nlhs : {0, 1, 3, 8}) {
        SCOPED_TRACE(testing::Message() << "nlhs=" << nlhs);
        TestHostResult r = TestHostCall(nlhs, in.Table());
        ASSERT_FALSE(r.bError) << r.error.sMessage;
        const size_t iHanded = static_cast<size_t>(nlhs > 1 ? nlhs : 1);
        ASSERT_EQ(r.outputs.size(), iHanded);
        for (mxArray *pa : r.outputs)
            EXPECT_NE(pa, nullptr);
        EXPECT_EQ(TestHostLiveArrays() - iBefore, static_cast<long>(iHanded));
        if (nlhs == 8) {
            EXPECT_EQ(mxGetNumberOfElements(r.outputs[7]), in.M * in.N * 15);
            EXPECT_EQ(TestHostValues(r.outputs[2]),
                      (std::vector<float>{4, 3, 1, 0, 0, 0, 0.5f, 0, 0}));
            EXPECT_EQ(mxGetNumberOfElements(r.outputs[3]), 0u);
        }
        TestHostRelease(r);
        EXPECT_EQ(TestHostLiveArrays(), iBefore);
        TestHostTakePrinted();
    }
}

TEST(OstrelGateway, AllocationFailureZeroesOutputZeroAndLeaksNothing)
{
    GatewayInputs in;
    FaultAllocReset();
    TestHostResult ok = TestHostCall(1, in.Table());
    ASSERT_FALSE(ok.bError);
    const long iRequests = FaultAllocRequests();
    TestHostRelease(ok);
    TestHostTakePrinted();
    for (long k = 1; k <= iRequests; k++) {
        SCOPED_TRACE(testing::Message() << "request " << k);
        FaultAllocReset();
        FaultAllocFailAt(k);
        TestHostResult r = TestHostCall(1, in.Table());
        ASSERT_FALSE(r.bError);
        const std::string sText = TestHostTakePrinted();
        const std::string sLast = "Error in ostrel_mex: return an array with null elements\n";
        ASSERT_GE(sText.size(), sLast.size());
        EXPECT_EQ(sText.substr(sText.size() - sLast.size()), sLast);
        EXPECT_EQ(sText.find("Computing Time"), std::string::npos);
        EXPECT_EQ(TestHostValues(r.outputs[0]), std::vector<float>(in.M * in.N, 0.0f));
        EXPECT_EQ(FaultAllocLive(), 0);
        TestHostRelease(r);
    }
    // the run-state failure reads exactly as the record and the gateway print it
    FaultAllocReset();
    FaultAllocFailAt(1);
    TestHostResult r = TestHostCall(1, in.Table());
    EXPECT_EQ(TestHostTakePrinted(),
              "Memory allocation failure\nMemory allocation failure\n"
              "Memory allocation failure for the structure sOstrel\n"
              "Error in ostrel_mex: return an array with null elements\n");
    TestHostRelease(r);
    FaultAllocReset();
}
