// libFuzzer target: ostrel_mex on the test host with calls drawn from the bytes: counts, classes
// and sizes of the fourteen inputs (mostly consistent, so that runs happen), the weights that
// switch the three forces, a few iterations, poses, models with 0 to 3 modes, grids with huge,
// tiny and non-finite values, one to three threads, and an injected failure now and then. The checks are those of every
// call; the outputs handed over must also have their documented sizes.
#include "fuzz_call.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize)
{
    ByteSource b(pData, iSize);
    const FuzzFault fault = DrawFault(b);
    // the loops' threads: mostly one (starting workers for every call is most of a small call's
    // time), now and then several; the results are the same either way
    setenv("OSTREL_NUM_THREADS", b.OneIn(8) ? (b.OneIn(2) ? "2" : "3") : "1", 1);
    FuzzCall call;
    const size_t M = b.OneIn(20) ? b.Below(4) : 3 + b.Below(12);
    const size_t N = b.OneIn(20) ? b.Below(4) : 3 + b.Below(12);
    const size_t K = b.Below(4);
    const int iBreak = 48;
    const float fScale = b.Pick({1, 5, 0.05f, 100, 1e19f});
    auto Grid = [&](float fS) {
        return FuzzSingle(b, call, M, N, 1, iBreak, [&](int x, int y, int) { return b.GridValue(x, y, fS); });
    };
    auto Vector = [&](size_t n, std::vector<float> values) {
        std::vector<float> v(n);
        for (float &f : v)
            f = b.Pick(values);
        return FuzzSingle(b, call, 1, n, 1, iBreak, [&](int x, int, int) { return v[x]; });
    };
    std::vector<mxArray *> in;
    // quiet, iterations (a few: every iteration is real work), reinitialisation period, time step
    {
        // iterations from a closed list: a count that fits an int runs that many iterations
        const float afIterations[] = {0, 1, 2, 3, 2.9f, -1, -5e9f, NAN, INFINITY, 3e9f, 1e20f};
        const float afP[4] = {b.Pick({1, 1, 0}), afIterations[b.Below(11)],
                              b.Pick({1, 2, 0, -1}), b.Pick({0.1f, 0.5f, 0, -0.1f})};
        mxArray *paParams = FuzzSingle(b, call, 1, 4, 1, iBreak, [&](int x, int, int) { return afP[x]; });
        // a broken-up shape (1 x 1 x 4, say) fills the entries past the first from grid values:
        // an iteration count among them that fits an int would run that long, so it is kept few
        if (mxGetClassID(paParams) == mxSINGLE_CLASS && mxGetNumberOfElements(paParams) >= 2) {
            float &fIterations = static_cast<float *>(mxGetData(paParams))[1];
            if (fIterations > 16 && fIterations < 2147483648.0f)
                fIterations = std::fmod(fIterations, 16.0f);
        }
        in.push_back(paParams);
    }
    in.push_back(Grid(fScale));                       // phi0
    in.push_back(Grid(fScale * 10));                  // image
    in.push_back(Vector(3, {0, 1, 0.5f, -1}));        // boundary weights
    in.push_back(FuzzSingle(b, call, M, N, 1, iBreak, [&](int x, int y, int) {
        return std::fabs(b.GridValue(x, y, 0.1f));   // edge indicator
    }));
    {
        const float afS[3] = {b.Pick({0, 1, 0.5f, 1e-7f}), b.Pick({0, 1, 2}), b.Pick({0, 1, 0, 2})};
        in.push_back(FuzzSingle(b, call, 1, 3, 1, iBreak, [&](int x, int, int) { return afS[x]; }));
    }
    {
        const float afPose[7] = {b.Pick({N / 2.0f + 1, 1, static_cast<float>(N)}),
                                 b.Pick({M / 2.0f + 1, 1, static_cast<float>(M)}),
                                 b.Pick({1, 0.9f, 1.2f, 0, 100}),
                                 b.Pick({0, 0.1f, 3.1415926f}),
                                 b.Pick({0, 0.5f, -2}),
                                 b.Pick({0, 0.5f, -2}),
                                 b.Pick({0, 0.2f})};
        in.push_back(FuzzSingle(b, call, 1, 7, 1, iBreak, [&](int x, int, int) { return afPose[x]; }));
    }
    in.push_back(Vector(K > 0 ? K : 1, {0, 0.5f, -1, 3}));   // coefficients
    in.push_back(FuzzSingle(b, call, M, N, K > 0 ? K : 1, iBreak, [&](int x, int y, int k) {
        return b.GridValue(x + k, y, 0.05f);                  // modes
    }));
    {
        std::vector<float> afL(K);
        for (float &f : afL)
            f = b.Pick({1, 0.5f, 0.001f, 0, 10});
        in.push_back(K > 0 ? FuzzSingle(b, call, K, 1, 1, iBreak, [&](int, int y, int) { return afL[y]; })
                           : TestHostArrayOf(mxSINGLE_CLASS, 0, 1));
    }
    in.push_back(Grid(fScale));                       // mean shape
    {
        const float afR[4] = {b.Pick({0, 1, 0.5f, 1e-7f}), b.Pick({0, 0.5f}), b.Pick({1, 2, 0}),
                              b.Pick({0.1f, 0.25f})};
        in.push_back(FuzzSingle(b, call, 1, 4, 1, iBreak, [&](int x, int, int) { return afR[x]; }));
    }
    in.push_back(Grid(fScale * 10));                  // Uin
    in.push_back(Grid(fScale * 10));                  // Uout

    const int nrhs = b.OneIn(32) ? b.Below(16) : 14;
    call.nlhs = b.OneIn(32) ? 9 : b.Below(9);
    for (int i = 0; i < nrhs; i++)
        call.inputs.push_back(i < 14 ? in[i] : TestHostInt32(0));
    for (size_t i = static_cast<size_t>(nrhs); i < in.size(); i++)
        mxDestroyArray(in[i]);

    FuzzOutcome o = FuzzRun("ostrel_mex", call, fault);
    if (!o.result.bError) {
        const size_t aiRows[8] = {M, M, 9, K, M, M, M, M};
        const size_t aiCols[8] = {N, N, 1, 1, N, N, N, N * 15};
        const size_t iK = mxGetNumberOfElements(call.inputs[9]);
        for (size_t k = 0; k < o.result.outputs.size(); k++) {
            const mxArray *pa = o.result.outputs[k];
            const size_t iRows = k == 3 ? iK : aiRows[k];
            if (mxGetClassID(pa) != mxSINGLE_CLASS || mxGetM(pa) != iRows ||
                mxGetN(pa) != (k == 3 ? 1 : aiCols[k]))
                FuzzFinding("output %zu is %zu x %zu", k + 1, static_cast<size_t>(mxGetM(pa)),
                            static_cast<size_t>(mxGetN(pa)));
        }
    }
    FuzzRelease(call, o);
    return 0;
}
