// Golden table of varnik_mex: decompositions (automatic and fixed mode counts, one shape, a large
// grid), rebuilds and projections, quiet 0 and 1.
#include "golden.h"
#include "golden_inputs.h"

#include <map>
#include <tuple>

namespace {

// Describes calls of the plugin as a table of named cases, each holding an output count, a fault
// flag and a build function that makes the input arrays when it is called. Decomposition cases
// pass mode 0 with a stack of training shapes. Cases of modes 1 and 2 instead feed in a finished
// model, which the cache here computes on first use and then shares between cases with the same
// sizes and mode count.
const GoldenModel &Model(size_t M, size_t N, size_t K, int iModes)
{
    // A map keeps its elements in place when others are inserted, so references returned earlier
    // stay valid as the cache grows.
    static std::map<std::tuple<size_t, size_t, size_t, int>, GoldenModel> cache;
    auto key = std::make_tuple(M, N, K, iModes);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, GoldenModelOf(M, N, K, iModes)).first;
    return it->second;
}

GoldenCase Decomposition(const std::string &sName, size_t M, size_t N, size_t K, float fGoodness,
                         int iModes, int iQuiet, bool bFaults = false)
{
    GoldenCase c;
    c.sName = sName;
    c.nlhs = 4;
    c.bFaults = bFaults;
    // The capture is by value because build runs after this function has returned, when its
    // parameters no longer exist.
    c.build = [=] {
        // The leading 0 selects decomposition. The scalars go in as N, M, K, while the array
        // dimensions are M, N, K, so swapping them would only show on grids that are not square.
        return std::vector<mxArray *>{TestHostInt32(0),
                                      TestHostSingle3(M, N, K, GoldenTrainingShapes(M, N, K)),
                                      TestHostInt32(static_cast<int>(N)),
                                      TestHostInt32(static_cast<int>(M)),
                                      TestHostInt32(static_cast<int>(K)),
                                      TestHostSingle(1, 1, {fGoodness}),
                                      TestHostInt32(iModes),
                                      TestHostInt32(iQuiet)};
    };
    return c;
}

// iMode 1: rebuild from coefficients; 2: projection of a shape of its own.
GoldenCase ModelCall(const std::string &sName, int iMode, size_t M, size_t N, int iModes,
                     std::vector<float> coef, int iQuiet, bool bFaults = false)
{
    GoldenCase c;
    c.sName = sName;
    // A rebuild asks for two outputs, a projection for three.
    c.nlhs = iMode == 1 ? 2 : 3;
    c.bFaults = bFaults;
    c.build = [=] {
        // Fetching the model inside the lambda delays its computation until the case is built. The
        // model always comes from 6 training shapes.
        const GoldenModel &m = Model(M, N, 6, iModes);
        // The array sizes follow the model's own p rather than iModes, so in mode 1 coef must hold
        // exactly p values.
        const size_t p = static_cast<size_t>(m.p);
        // Mode 2 ignores coef, hence the empty lists in the table. On a 22 x 30 grid the ellipse
        // arguments come to 14.2, 10.8, 7.92, 4.4 and 0.25.
        mxArray *paData = iMode == 1
                              ? TestHostSingle(p, 1, coef)
                              : TestHostSingle(M, N, GoldenEllipse(M, N, N / 2.0 - 0.8, M / 2.0 - 0.2,
                                                                   0.36 * M, 0.2 * M, 0.25));
        return std::vector<mxArray *>{TestHostInt32(iMode),
                                      TestHostSingle3(M, N, p, m.basis),
                                      TestHostSingle(p, 1, m.eigenvalues),
                                      TestHostSingle(M, N, m.mean),
                                      paData,
                                      TestHostInt32(m.p),
                                      TestHostInt32(static_cast<int>(N)),
                                      TestHostInt32(static_cast<int>(M)),
                                      TestHostInt32(iQuiet)};
    };
    return c;
}

} // namespace

const char *GoldenPlugin() { return "varnik_mex"; }

std::vector<GoldenCase> GoldenCases()
{
    // Five of the model calls use 22, 30 and 3 modes and so share one cached model; those with 1
    // and 4 modes get their own. The three cases ending in true set bFaults, and two of them
    // repeat the inputs of DecomposeAutomatic and ProjectShape.
    return {
        Decomposition("DecomposeAutomatic", 22, 30, 5, 0.95f, 0, 0),
        Decomposition("DecomposeAutomaticQuiet", 22, 30, 5, 0.95f, 0, 1),
        Decomposition("DecomposeGoodnessHalf", 22, 30, 6, 0.5f, -1, 0),
        Decomposition("DecomposeTwoModes", 22, 30, 6, 0.95f, 2, 1),
        Decomposition("DecomposeAllModes", 22, 30, 4, 0.95f, 4, 1),
        Decomposition("DecomposeOneShape", 22, 30, 1, 0.95f, 0, 0),
        Decomposition("DecomposeLarge40x48", 40, 48, 3, 0.99f, 0, 1),
        ModelCall("RebuildMean", 1, 22, 30, 3, {0, 0, 0}, 0),
        ModelCall("RebuildCoefficients", 1, 22, 30, 3, {2.5f, -1.25f, 0.375f}, 1),
        ModelCall("RebuildOneMode", 1, 22, 30, 1, {-3.0f}, 0),
        ModelCall("ProjectShape", 2, 22, 30, 3, {}, 0),
        ModelCall("ProjectShapeQuiet", 2, 22, 30, 4, {}, 1),
        Decomposition("FailuresDecompose", 22, 30, 5, 0.95f, 0, 0, true),
        ModelCall("FailuresRebuild", 1, 22, 30, 3, {1.5f, 0.5f, -0.25f}, 0, true),
        ModelCall("FailuresProject", 2, 22, 30, 3, {}, 0, true),
    };
}
