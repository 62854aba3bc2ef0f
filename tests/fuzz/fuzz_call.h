// What the three fuzz targets share: drawing a gateway call from the fuzzer's bytes, running it on
// the test host with an injected failure or none, and the checks every call must pass.
//
// A finding aborts the process with a line on stderr, which libFuzzer reports with the input
// that gave it; so do the sanitizers' reports. Checked after every call: an error identifier of
// the plug-in from the vocabulary, no output handed over with an error, every output asked for
// handed over without one, no host array left alive or destroyed twice, no working memory left
// obtained.
#ifndef OSTREL_FUZZ_CALL_H
#define OSTREL_FUZZ_CALL_H

#include "testhost.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The fuzzer's bytes read front to back; past their end every draw is 0.
class ByteSource {
  public:
    ByteSource(const uint8_t *pData, size_t iSize) : m_pData(pData), m_iSize(iSize) {}
    uint8_t Byte() { return m_iPos < m_iSize ? m_pData[m_iPos++] : 0; }
    uint32_t Word();
    // 0 .. n-1
    int Below(int n) { return n <= 1 ? 0 : static_cast<int>(Word() % static_cast<uint32_t>(n)); }
    // true with probability about 1/n (false once the bytes are used up)
    bool OneIn(int n) { return n <= 1 || Below(n) == n - 1; }
    // Any float bit pattern, NaNs, infinities and denormals included.
    float AnyFloat();
    // A value of a grid: mostly a smooth function of the point and the bytes, sometimes a special
    // value (0, +-0, +-Inf, NaN, denormals, FLT_MAX, 1e20, or any bit pattern).
    float GridValue(int x, int y, float fScale);
    // One of the given values, or now and then a special one.
    float Pick(const std::vector<float> &values);

  private:
    const uint8_t *m_pData;
    size_t m_iSize;
    size_t m_iPos = 0;
    float m_afWave[4] = {0, 0, 0, 0};
    bool m_bWave = false;
};

// One call's inputs, owned until the call is done.
struct FuzzCall {
    int nlhs = 1;
    std::vector<mxArray *> inputs;
    bool bAllFinite = true; // every float of every single input finite
};

// A single M x N (x P) array filled by f(x, y, page); or, about one time in iBreakOneIn, an array
// of another class, another size or complex, drawn from the bytes (f is called only within the
// size asked for). Records non-finite values.
template <typename F>
mxArray *FuzzSingle(ByteSource &b, FuzzCall &call, size_t M, size_t N, size_t P, int iBreakOneIn,
                    F f);

// An int32 scalar of value iValue; or, about one time in iBreakOneIn, a broken one.
mxArray *FuzzInt32(ByteSource &b, int iValue, int iBreakOneIn);

// How the call is run: no injected failure, the k-th working-memory request failing, the k-th
// host array creation refused, or the reused working memory refused (drawn first, so that it does not depend on how many bytes the
// inputs take).
struct FuzzFault {
    long iFailAlloc = 0;
    long iFailCreate = 0;
    long iRefuseReusable = 0; // the reused working memory refused from its k-th request on
};
FuzzFault DrawFault(ByteSource &b);

// The outcome of one checked call; the outputs are released by the caller with FuzzRelease.
struct FuzzOutcome {
    TestHostResult result;
    std::string sPrinted;
};

// Runs the call under the fault, checks it as described above (pcPlugin names the plug-in, the
// first part of every identifier) and returns its outcome. Aborts on a finding.
FuzzOutcome FuzzRun(const char *pcPlugin, FuzzCall &call, const FuzzFault &fault);

// Releases the outputs and the inputs, then checks that no host array and no working memory is
// left. Aborts on a finding.
void FuzzRelease(FuzzCall &call, FuzzOutcome &outcome);

// Reports a finding on stderr and aborts.
[[noreturn]] void FuzzFinding(const char *pcFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// ---- template definitions ----

template <typename F>
mxArray *FuzzSingle(ByteSource &b, FuzzCall &call, size_t M, size_t N, size_t P, int iBreakOneIn,
                    F f)
{
    mxClassID eClass = mxSINGLE_CLASS;
    bool bComplex = false, bSparse = false;
    const size_t M0 = M, N0 = N, P0 = P;
    if (b.OneIn(iBreakOneIn)) {
        switch (b.Below(6)) {
        case 0: eClass = mxDOUBLE_CLASS; break;
        case 1: eClass = mxINT32_CLASS; break;
        case 2: bComplex = true; break;
        case 3: bSparse = true; break;
        case 4: M = b.Below(5); break;
        default: N = b.Below(5); P = 1 + b.Below(3); break;
        }
    }
    mxArray *pa = P > 1 ? TestHostSingle3(M, N, P, {}) : TestHostArrayOf(eClass, M, N, bComplex, bSparse);
    if (P > 1 && eClass != mxSINGLE_CLASS) {
        mxDestroyArray(pa);
        pa = TestHostArrayOf(eClass, M, N * P, bComplex, bSparse);
        P = 1;
    }
    if (eClass == mxSINGLE_CLASS) {
        float *pf = static_cast<float *>(mxGetData(pa));
        for (size_t k = 0; k < P; k++)
            for (size_t x = 0; x < N; x++)
                for (size_t y = 0; y < M; y++) {
                    // f knows the intended size only
                    const bool bInside = x < N0 && y < M0 && k < P0;
                    const float v = bInside ? f(static_cast<int>(x), static_cast<int>(y), static_cast<int>(k))
                                            : b.GridValue(static_cast<int>(x), static_cast<int>(y), 1.0f);
                    pf[y + x * M + k * M * N] = v;
                    if (!(v - v == 0))
                        call.bAllFinite = false;
                }
    }
    return pa;
}

#endif
