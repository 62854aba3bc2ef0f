// libFuzzer target: varnik_mex on the test host, its three modes (and bad mode values) with calls
// drawn from the bytes (counts, classes, sizes and size scalars that agree with the arrays or not,
// the number of modes, training values with huge, tiny and non-finite ones) and an injected
// failure now and then. Besides the checks of every call: a decomposition that succeeds gives
// finite outputs (its training shapes are finite, or it is refused), eigenvalues that never
// increase, and p between 1 and K.
#include "fuzz_call.h"

#include <cmath>
#include <cstdint>

namespace {

// A size scalar: mostly the true one, sometimes off by one or odd.
int SizeScalar(ByteSource &b, int iTrue)
{
    if (!b.OneIn(12))
        return iTrue;
    const int aiOdd[] = {iTrue + 1, iTrue - 1, 0, -1, 65536, 2147483647};
    return aiOdd[b.Below(6)];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize)
{
    ByteSource b(pData, iSize);
    const FuzzFault fault = DrawFault(b);
    FuzzCall call;
    const int iModeDraw = b.Below(16);
    const int iMode = iModeDraw < 6 ? 0 : (iModeDraw < 11 ? 1 : (iModeDraw < 15 ? 2 : b.Below(7) - 2));
    const int M = 1 + b.Below(7), N = 1 + b.Below(7);
    const float fScale = b.Pick({1, 10, 0.01f, 1e10f, 1e19f, 1e-30f});
    std::vector<mxArray *> in;
    in.push_back(FuzzInt32(b, iMode, 32));
    int iOutputs = 4;
    if (iMode == 0) {
        const int K = 1 + b.Below(6);
        in.push_back(FuzzSingle(b, call, M, N, K, 20, [&](int x, int y, int k) {
            return b.GridValue(x + 3 * k, y - k, fScale);
        }));
        in.push_back(FuzzInt32(b, SizeScalar(b, N), 32));
        in.push_back(FuzzInt32(b, SizeScalar(b, M), 32));
        in.push_back(FuzzInt32(b, SizeScalar(b, K), 32));
        const float fGoodness = b.Pick({0.5f, 0.9f, 0.95f, 1.0f, 1.5f, 0});
        in.push_back(FuzzSingle(b, call, 1, 1, 1, 32, [&](int, int, int) { return fGoodness; }));
        in.push_back(FuzzInt32(b, b.Below(K + 3) - 1, 32));
        in.push_back(FuzzInt32(b, b.Below(2), 32));
    } else {
        iOutputs = iMode == 2 ? 3 : 2;
        const int p = 1 + b.Below(4);
        in.push_back(FuzzSingle(b, call, M, N, p, 20, [&](int x, int y, int k) {
            return b.GridValue(x - k, y + 2 * k, 0.1f);
        }));
        in.push_back(FuzzSingle(b, call, p, 1, 1, 20, [&](int, int, int) {
            return b.Pick({1, 0.5f, 0.001f, 0.0011f, 0, 4});
        }));
        in.push_back(FuzzSingle(b, call, M, N, 1, 20, [&](int x, int y, int) {
            return b.GridValue(x, y, fScale);
        }));
        if (iMode == 1)
            in.push_back(FuzzSingle(b, call, p, 1, 1, 20, [&](int, int, int) {
                return b.Pick({0, 1, -2, 0.5f});
            }));
        else
            in.push_back(FuzzSingle(b, call, M, N, 1, 20, [&](int x, int y, int) {
                return b.GridValue(x, y, fScale);
            }));
        in.push_back(FuzzInt32(b, SizeScalar(b, p), 32));
        in.push_back(FuzzInt32(b, SizeScalar(b, N), 32));
        in.push_back(FuzzInt32(b, SizeScalar(b, M), 32));
        in.push_back(FuzzInt32(b, b.Below(2), 32));
    }
    const int nrhs = b.OneIn(24) ? b.Below(static_cast<int>(in.size()) + 2) : static_cast<int>(in.size());
    call.nlhs = b.OneIn(24) ? iOutputs + 1 : b.Below(iOutputs + 1);
    for (int i = 0; i < nrhs; i++)
        call.inputs.push_back(i < static_cast<int>(in.size()) ? in[i] : TestHostInt32(0));
    for (size_t i = static_cast<size_t>(nrhs); i < in.size(); i++)
        mxDestroyArray(in[i]);

    FuzzOutcome o = FuzzRun("varnik_mex", call, fault);
    if (!o.result.bError && iMode == 0) {
        const int K = *static_cast<const int *>(mxGetData(call.inputs[4]));
        for (const mxArray *pa : o.result.outputs) {
            if (mxGetClassID(pa) == mxINT32_CLASS) {
                const int p = *static_cast<const int *>(mxGetData(pa));
                if (p < 1 || p > K)
                    FuzzFinding("p = %d for K = %d", p, K);
                continue;
            }
            const float *pf = static_cast<const float *>(mxGetData(pa));
            for (size_t k = 0; k < mxGetNumberOfElements(pa); k++)
                if (!std::isfinite(pf[k]))
                    FuzzFinding("decomposition output holds %g at element %zu", pf[k], k + 1);
        }
        if (o.result.outputs.size() >= 2) {
            const mxArray *paL = o.result.outputs[1];
            const float *pf = static_cast<const float *>(mxGetData(paL));
            for (size_t k = 1; k < mxGetNumberOfElements(paL); k++)
                if (pf[k] > pf[k - 1])
                    FuzzFinding("eigenvalue %zu above the one before it", k + 1);
        }
    }
    FuzzRelease(call, o);
    return 0;
}
