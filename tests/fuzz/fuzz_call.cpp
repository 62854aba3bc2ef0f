/*
 * Turns the fuzzer's bytes into numbers, host arrays and an injected fault, then runs one plug-in
 * call and aborts on a broken rule. Draws share one ByteSource and move its read position, so
 * their order decides what each byte means. A target draws the fault, builds the inputs into a
 * FuzzCall, passes both to FuzzRun, reads the outputs and ends with FuzzRelease. FuzzRun compares
 * live-array counts around the call, so the inputs must exist before it starts.
 */
#include "fuzz_call.h"

#include "support/fault_alloc.h"

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The position here is also the slot in galOutcomes, with slot 7 kept for success, so a new kind
// also changes the array size and the literal 7s.
const char *const kapcKinds[] = {"nargin", "nargout", "class", "size", "value", "memory", "failed"};

// With FUZZ_OUTCOMES set, a count of the outcomes (success, each error kind) printed at exit, to
// see how many drawn calls get past the checks.
long galOutcomes[8] = {};
void PrintOutcomes()
{
    std::fprintf(stderr, "outcomes: ok %ld", galOutcomes[7]);
    for (int k = 0; k < 7; k++)
        std::fprintf(stderr, ", %s %ld", kapcKinds[k], galOutcomes[k]);
    std::fprintf(stderr, "\n");
}
void CountOutcome(int k)
{
    // Decided once, at the first outcome; if the exit handler cannot be registered, nothing is
    // counted.
    static const bool bCount = std::getenv("FUZZ_OUTCOMES") != nullptr && std::atexit(PrintOutcomes) == 0;
    if (bCount)
        galOutcomes[k]++;
}

float Special(ByteSource &b)
{
    const float afSpecial[] = {0.0f,     -0.0f,     1.0f,        -1.0f,     INFINITY, -INFINITY,
                               NAN,      FLT_MAX,   -FLT_MAX,    1e20f,     -1e20f,   1e19f,
                               2e38f,    -2e38f,    FLT_MIN,     FLT_TRUE_MIN, -FLT_TRUE_MIN,
                               1e-40f,   0.5f,      1e-3f,       0.0009f,   3e9f,     -3e9f,
                               2.9f,     1024.0f,   -1024.0f};
    const int iCount = static_cast<int>(sizeof afSpecial / sizeof afSpecial[0]);
    return b.OneIn(8) ? b.AnyFloat() : afSpecial[b.Below(iCount)];
}

} // namespace

uint32_t ByteSource::Word()
{
    uint32_t w = 0;
    // The first byte ends up highest: 01 02 at the end of the input gives 0x01020000.
    for (int i = 0; i < 4; i++)
        w = (w << 8) | Byte();
    return w;
}

float ByteSource::AnyFloat()
{
    const uint32_t w = Word();
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

float ByteSource::GridValue(int x, int y, float fScale)
{
    // The four coefficients, each from -4 to about 3.97, are drawn on the first call and kept, so
    // all grids of one input share a wave.
    if (!m_bWave) {
        for (float &a : m_afWave)
            a = (Byte() - 128) / 32.0f;
        m_bWave = true;
    }
    if (OneIn(24))
        return Special(*this);
    const float fSmooth = m_afWave[0] + m_afWave[1] * x + m_afWave[2] * y +
                          m_afWave[3] * static_cast<float>(std::sin(0.7 * x + 0.3 * y));
    // The jitter, -2 to about 1.98, is not multiplied by fScale, so it dominates at small scales;
    // at 3e38 the product can overflow to infinity.
    return fScale * fSmooth + (OneIn(4) ? (Byte() - 128) / 64.0f : 0.0f);
}

float ByteSource::Pick(const std::vector<float> &values)
{
    // Once the bytes are used up the first listed value is returned, which makes it the default.
    if (values.empty() || OneIn(10))
        return Special(*this);
    return values[static_cast<size_t>(Below(static_cast<int>(values.size())))];
}

mxArray *FuzzInt32(ByteSource &b, int iValue, int iBreakOneIn)
{
    if (!b.OneIn(iBreakOneIn))
        return TestHostInt32(iValue);
    // In turn: a wrong class, an int32 array of 0 to 2 rows by 2 columns (never a scalar), a
    // complex scalar, and a well-formed scalar of another value.
    switch (b.Below(4)) {
    case 0: return TestHostArrayOf(mxSINGLE_CLASS, 1, 1);
    case 1: return TestHostArrayOf(mxINT32_CLASS, static_cast<size_t>(b.Below(3)), 2);
    case 2: return TestHostArrayOf(mxINT32_CLASS, 1, 1, true);
    // another value, not too large: some counts (dalum_mex's steps) take as long as they say
    default: return TestHostInt32(b.OneIn(8) ? -2147483647 - 1 : b.Below(2001) - 1000);
    }
}

FuzzFault DrawFault(ByteSource &b)
{
    FuzzFault f;
    // Five of the nine draws inject nothing, and at most one field is set, counting from 1 because
    // 0 means off.
    switch (b.Below(9)) { // 0 (bytes used up, too): no failure
    case 5: case 6: f.iFailAlloc = 1 + b.Below(64); break;
    case 7: f.iFailCreate = 1 + b.Below(5); break;
    case 8: f.iRefuseReusable = 1 + b.Below(4); break;
    default: break;
    }
    return f;
}

void FuzzFinding(const char *pcFormat, ...)
{
    va_list args;
    va_start(args, pcFormat);
    std::fprintf(stderr, "FUZZ FINDING: ");
    std::vfprintf(stderr, pcFormat, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    std::abort();
}

FuzzOutcome FuzzRun(const char *pcPlugin, FuzzCall &call, const FuzzFault &fault)
{
    FuzzOutcome o;
    TestHostTakePrinted();
    FaultAllocReset();
    const long iLiveBefore = TestHostLiveArrays();
    FaultAllocFailAt(fault.iFailAlloc);
    FaultAllocRefuseReusable(fault.iRefuseReusable);
    TestHostFailCreateAt(fault.iFailCreate);
    o.result = TestHostCall(call.nlhs, std::vector<const mxArray *>(call.inputs.begin(), call.inputs.end()));
    // Disarmed straight after the call, so that the checks and the release run without injected
    // failures.
    FaultAllocFailAt(0);
    FaultAllocRefuseReusable(0);
    TestHostFailCreateAt(0);
    o.sPrinted = TestHostTakePrinted();

    const TestHostResult &r = o.result;
    // With nlhs 0 one slot is still expected, as MATLAB can store a first output in ans.
    const size_t iAsked = static_cast<size_t>(call.nlhs > 1 ? call.nlhs : 1);
    if (r.outputs.size() != iAsked)
        FuzzFinding("%zu output slots for %zu asked", r.outputs.size(), iAsked);
    long iHanded = 0;
    for (const mxArray *pa : r.outputs)
        if (pa) {
            iHanded++;
            if (!TestHostIsAlive(pa))
                FuzzFinding("an output handed over is not a live host array");
        }
    if (r.bError && std::getenv("FUZZ_MESSAGES"))
        std::fprintf(stderr, "%s: %s\n", r.error.sId.c_str(), r.error.sMessage.c_str());
    if (r.bError) {
        const std::string sPrefix = std::string(pcPlugin) + ":";
        bool bKnown = false;
        for (int k = 0; k < 7 && !bKnown; k++)
            if (r.error.sId == sPrefix + kapcKinds[k]) {
                bKnown = true;
                CountOutcome(k);
            }
        if (!bKnown)
            FuzzFinding("identifier \"%s\" is not in the vocabulary (message \"%s\")",
                        r.error.sId.c_str(), r.error.sMessage.c_str());
        if (iHanded != 0)
            FuzzFinding("%ld outputs handed over with the error %s", iHanded, r.error.sId.c_str());
        if (r.error.sMessage.empty())
            FuzzFinding("error %s without a message", r.error.sId.c_str());
    } else {
        CountOutcome(7);
        if (iHanded != static_cast<long>(iAsked))
            FuzzFinding("%ld of %zu outputs handed over without an error", iHanded, iAsked);
    }
    // With 4 inputs alive before and 1 output handed over, 5 must be alive now; 6 means a leak, 4
    // a lost array.
    if (TestHostLiveArrays() != iLiveBefore + iHanded)
        FuzzFinding("%ld host arrays alive after the call, %ld before it, %ld handed over",
                    TestHostLiveArrays(), iLiveBefore, iHanded);
    if (FaultAllocLive() != 0)
        FuzzFinding("%ld blocks of working memory left obtained after the call", FaultAllocLive());
    if (TestHostBadDestroys() != 0)
        FuzzFinding("a host array destroyed twice, or one not created by the host");
    return o;
}

void FuzzRelease(FuzzCall &call, FuzzOutcome &outcome)
{
    TestHostRelease(outcome.result);
    for (mxArray *pa : call.inputs)
        mxDestroyArray(pa);
    call.inputs.clear();
    // Stricter than the balance in FuzzRun: the count must be zero, so a target has to destroy the
    // arrays it built but did not pass.
    if (TestHostLiveArrays() != 0)
        FuzzFinding("%ld host arrays left alive", TestHostLiveArrays());
    if (TestHostBadDestroys() != 0)
        FuzzFinding("a host array destroyed twice, or one not created by the host");
    FaultAllocReset();
}
