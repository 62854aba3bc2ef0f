// The optional fifteenth input of ostrel_mex on our test host: a function handle called after
// every iteration, which sees the run and can end it; without it, or with it never ending the
// run, the outputs are those of the fourteen-input call.
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Inputs of a boundary-only call on a 6 x 7 image, no PCA modes (as the gateway tests use).
struct ObservedInputs {
    const size_t M = 6, N = 7;
    std::vector<mxArray *> arrays;

    // Has no default length, because the tests compare runs of chosen lengths.
    explicit ObservedInputs(float fIterations)
    {
        std::vector<float> phi(M * N), z(M * N), edge(M * N);
        for (size_t x = 0; x < N; x++)
            for (size_t y = 0; y < M; y++) {
                phi[y + x * M] = static_cast<float>(std::hypot(x - 3.0, y - 2.5) - 2.0);
                // Falls from 1 along x = 0 and y = 0 to 1 / (1 + 3) = 0.25 at x = 6, y = 5, so the
                // edge map has a gradient and the attraction part has something to act on.
                edge[y + x * M] = static_cast<float>(1.0 / (1.0 + 0.1 * x * y));
            }
        arrays = {TestHostSingle(1, 4, {1, fIterations, 2, 0.25f}), TestHostSingle(M, N, phi),
                  TestHostSingle(M, N, z), TestHostSingle(1, 3, {1, 1, 1}),
                  TestHostSingle(M, N, edge), TestHostSingle(1, 3, {0, 0, 0}),
                  TestHostSingle(1, 7, {4, 3, 1, 0, 0, 0, 0}), TestHostArrayOf(mxSINGLE_CLASS, 0, 1),
                  TestHostArrayOf(mxSINGLE_CLASS, 0, 1), TestHostArrayOf(mxSINGLE_CLASS, 0, 1),
                  TestHostSingle(M, N, z), TestHostSingle(1, 4, {0, 0, 1, 0}),
                  TestHostSingle(M, N, z), TestHostSingle(M, N, z)};
    }
    ~ObservedInputs()
    {
        for (mxArray *pa : arrays)
            mxDestroyArray(pa);
    }
    // A null observer gives the plain fourteen-input call, otherwise the pointer becomes the
    // fifteenth entry. The caller keeps ownership of it; the destructor does not free it.
    std::vector<const mxArray *> Table(const mxArray *paObserver = nullptr) const
    {
        std::vector<const mxArray *> t(arrays.begin(), arrays.end());
        if (paObserver)
            t.push_back(paObserver);
        return t;
    }
};

// Copies the values of all outputs, so that two results can be compared with a single ==.
std::vector<std::vector<float>> Outputs(const TestHostResult &r)
{
    std::vector<std::vector<float>> v;
    for (const mxArray *pa : r.outputs)
        v.push_back(TestHostValues(pa));
    return v;
}

// The line that ends every call: "# iterations= <n>, ...".
std::string IterationsLine(const std::string &sPrinted)
{
    // Gives an empty string when the line is absent. Without a closing newline the length is huge
    // and substr cuts it at the end of the text.
    const size_t i = sPrinted.find("# iterations=");
    return i == std::string::npos ? std::string() : sPrinted.substr(i, sPrinted.find('\n', i) - i);
}

// What the observer records: the iteration number and a copy of phi, one entry in both vectors per
// call.
struct Seen {
    std::vector<double> done;
    std::vector<std::vector<float>> phi;
};

} // namespace

TEST(OstrelObserver, SeesEveryIterationAndEndsTheRunAsAShorterRunWould)
{
    const long iBefore = TestHostLiveArrays();
    mxArray *paHandle = TestHostFunctionHandle();
    // The observer sees numbers from 1 up, so 0 never matches and that run goes through all 6
    // iterations.
    for (int iStopAt : {0, 1, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "stop after " << iStopAt);
        Seen seen;
        // Captures seen and iStopAt by reference, so it may be called only within this round; the
        // next round installs a new one, and the null set after the loop removes the last.
        TestHostSetObserver([&](const std::vector<mxArray *> &in) -> mxArray * {
            EXPECT_EQ(in.size(), 4u);
            seen.done.push_back(mxGetScalar(in[0]));
            seen.phi.push_back(TestHostValues(in[1]));
            EXPECT_EQ(mxGetM(in[1]), 6u);
            EXPECT_EQ(mxGetN(in[1]), 7u);
            // The observer gets the pose as seven entries, equal to pose0 because no force moves
            // it here.
            EXPECT_EQ(TestHostValues(in[2]), (std::vector<float>{4, 3, 1, 0, 0, 0, 0}));
            EXPECT_EQ(mxGetNumberOfElements(in[3]), 0u);
            // A nonzero result ends the run: with iStopAt 3 the calls return 0, 0, 1 and no fourth
            // follows.
            return mxCreateDoubleScalar(static_cast<int>(mxGetScalar(in[0])) == iStopAt ? 1 : 0);
        });
        ObservedInputs in(6);
        TestHostResult observed = TestHostCall(8, in.Table(paHandle));
        ASSERT_FALSE(observed.bError) << observed.error.sMessage;
        const std::string sObserved = TestHostTakePrinted();

        const int iRun = iStopAt == 0 ? 6 : iStopAt;
        // The reference is a run asked from the start for as many iterations as the observed one
        // makes, such as 3 when stopped after 3.
        ObservedInputs plain(static_cast<float>(iRun));
        TestHostResult expected = TestHostCall(8, plain.Table());
        ASSERT_FALSE(expected.bError);
        const std::string sExpected = TestHostTakePrinted();

        EXPECT_EQ(Outputs(observed), Outputs(expected));
        EXPECT_EQ(IterationsLine(sObserved), IterationsLine(sExpected));
        // "# iterations= " has 14 characters, so 16 take in a one-digit count and its comma; the
        // comma keeps 1 from matching 10.
        EXPECT_EQ(IterationsLine(sObserved).substr(0, 16),
                  "# iterations= " + std::to_string(iRun) + ",");
        // Fatal on a mismatch, because the loop below indexes done up to iRun and back() needs at
        // least one entry.
        ASSERT_EQ(seen.done.size(), static_cast<size_t>(iRun));
        for (int i = 0; i < iRun; i++)
            EXPECT_EQ(seen.done[i], i + 1);
        // the last phi seen is the run's final phi
        EXPECT_EQ(seen.phi.back(), TestHostValues(observed.outputs[0]));
        TestHostRelease(observed);
        TestHostRelease(expected);
    }
    // Created after iBefore was taken, so it must go before the final count.
    mxDestroyArray(paHandle);
    TestHostSetObserver(nullptr);
    EXPECT_EQ(TestHostLiveArrays(), iBefore);
}

TEST(OstrelObserver, ItsErrorEndsTheRunAndIsRaisedAgainAfterTheRunIsReleased)
{
    const long iBefore = TestHostLiveArrays();
    mxArray *paHandle = TestHostFunctionHandle();
    int iCalls = 0;
    TestHostSetObserver([&](const std::vector<mxArray *> &) -> mxArray * {
        // Throws on the second of six iterations; iCalls staying at 2 shows that the observer is
        // not called again after its error.
        if (++iCalls == 2)
            throw TestHostError{"user:stop", "observer gave up"};
        return mxCreateDoubleScalar(0);
    });
    {
        // Lives in an inner block, so that its arrays are destroyed before the live count is
        // compared at the end.
        ObservedInputs in(6);
        TestHostResult r = TestHostCall(8, in.Table(paHandle));
        ASSERT_TRUE(r.bError);
        EXPECT_EQ(r.error.sId, "user:stop");
        EXPECT_EQ(r.error.sMessage, "observer gave up");
        EXPECT_EQ(iCalls, 2);
        for (mxArray *pa : r.outputs)
            EXPECT_EQ(pa, nullptr);
        TestHostTakePrinted();
    }
    mxDestroyArray(paHandle);
    TestHostSetObserver(nullptr);
    EXPECT_EQ(TestHostLiveArrays(), iBefore);
}

TEST(OstrelObserver, EmptyIsNoneAndOtherClassesAreRefused)
{
    ObservedInputs in(4);
    ObservedInputs again(4);
    // A 0 x 0 double is what [] gives in MATLAB; it counts as no observer, although its class is
    // not a function handle.
    mxArray *paEmpty = TestHostArrayOf(mxDOUBLE_CLASS, 0, 0);
    TestHostResult none = TestHostCall(8, in.Table(paEmpty));
    TestHostResult plain = TestHostCall(8, again.Table());
    ASSERT_FALSE(none.bError);
    EXPECT_EQ(Outputs(none), Outputs(plain));
    TestHostRelease(none);
    TestHostRelease(plain);

    // Not empty and not a function handle, so it is refused by class.
    mxArray *paNumber = TestHostSingle(1, 1, {1});
    TestHostResult refused = TestHostCall(1, in.Table(paNumber));
    EXPECT_TRUE(refused.bError);
    EXPECT_EQ(refused.error.sId, "ostrel_mex:class");
    TestHostRelease(refused);

    // The first fifteen entries were accepted above, so the number of inputs is what gets this
    // call refused. The same empty array fills both last places and is destroyed once.
    std::vector<const mxArray *> sixteen = in.Table(paEmpty);
    sixteen.push_back(paEmpty);
    TestHostResult tooMany = TestHostCall(1, sixteen);
    EXPECT_TRUE(tooMany.bError);
    EXPECT_EQ(tooMany.error.sId, "ostrel_mex:nargin");
    TestHostRelease(tooMany);
    mxDestroyArray(paEmpty);
    mxDestroyArray(paNumber);
    TestHostTakePrinted();
}
