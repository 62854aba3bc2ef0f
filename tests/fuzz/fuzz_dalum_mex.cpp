// libFuzzer target: dalum_mex on the test host, with calls drawn from the bytes (counts, classes,
// sizes, band, steps, level-set values with huge, tiny and non-finite ones) and an injected failure
// now and then. Besides the checks of every call: a finite phi gives a finite result with the
// sign of phi at every point.
#include "fuzz_call.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize)
{
    ByteSource b(pData, iSize);
    const FuzzFault fault = DrawFault(b);
    FuzzCall call;
    const int nrhs = b.OneIn(16) ? b.Below(6) : 4;
    call.nlhs = b.OneIn(16) ? 2 : b.Below(2);
    const size_t M = b.OneIn(16) ? b.Below(3) : 1 + b.Below(18);
    const size_t N = b.OneIn(16) ? b.Below(3) : 1 + b.Below(18);
    const float fScale = b.Pick({1, 10, 0.01f, 1e19f, 1e-39f, 3e38f});
    std::vector<mxArray *> in;
    in.push_back(FuzzSingle(b, call, M, N, 1, 24, [&](int x, int y, int) {
        return b.GridValue(x, y, fScale);
    }));
    const float fBand = b.Pick({0, 0.5f, 1, 2, 3.5f, 1e6f, INFINITY});
    in.push_back(FuzzSingle(b, call, 1, 1, 1, 24, [&](int, int, int) { return fBand; }));
    // steps stay small: each step takes every seed through the heap, so 2^31 steps take that long
    in.push_back(FuzzInt32(b, b.Below(9) - 2, 24));
    in.push_back(FuzzInt32(b, b.Below(3), 24));
    for (int i = 0; i < nrhs; i++)
        call.inputs.push_back(i < 4 ? in[i] : TestHostInt32(0));
    for (size_t i = static_cast<size_t>(nrhs); i < in.size(); i++)
        mxDestroyArray(in[i]);

    FuzzOutcome o = FuzzRun("dalum_mex", call, fault);
    const mxArray *paPhi = nrhs > 0 ? call.inputs[0] : nullptr;
    bool bFinitePhi = paPhi && mxGetClassID(paPhi) == mxSINGLE_CLASS;
    for (size_t k = 0; bFinitePhi && k < mxGetNumberOfElements(paPhi); k++)
        bFinitePhi = std::isfinite(static_cast<const float *>(mxGetData(paPhi))[k]);
    if (!o.result.bError && bFinitePhi) {
        const mxArray *paSdf = o.result.outputs[0];
        if (mxGetM(paSdf) != mxGetM(paPhi) || mxGetN(paSdf) != mxGetN(paPhi) ||
            mxGetClassID(paSdf) != mxSINGLE_CLASS)
            FuzzFinding("sdf is not a single array of phi's size");
        const float *pfPhi = static_cast<const float *>(mxGetData(paPhi));
        const float *pfSdf = static_cast<const float *>(mxGetData(paSdf));
        for (size_t k = 0; k < mxGetNumberOfElements(paPhi); k++) {
            if (!std::isfinite(pfSdf[k]))
                FuzzFinding("finite phi gave %g at element %zu", pfSdf[k], k + 1);
            if ((pfPhi[k] > 0 && !(pfSdf[k] > 0)) || (pfPhi[k] < 0 && !(pfSdf[k] < 0)))
                FuzzFinding("phi %g gave %g at element %zu", pfPhi[k], pfSdf[k], k + 1);
        }
    }
    FuzzRelease(call, o);
    return 0;
}
