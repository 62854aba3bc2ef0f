// Golden table of ostrel_mex on a 26 x 34 image of a noisy ellipse behind a bar: every
// combination of the three forces, shearing, the enlarging path and a warp leaving the grid,
// models without modes (K = 0 and a basis starting with 0) and with 2 to 5 modes, every
// re-distancing period from 1 to 7 and Uin/Uout period from 1 to 5, 0 iterations, quiet 0 and 1,
// thread counts 1, 2 and 8, a 40 x 48 image, allocation failures of four force sets on an
// 18 x 23 image, starts whose left third alternates in sign from point to point, and longer runs
// on larger images.
#include "golden.h"
#include "golden_inputs.h"

#include <map>
#include <tuple>

namespace {

struct OstrelSetup {
    size_t M = 26, N = 34;
    int iQuiet = 1;
    int iIterations = 8;
    int iReinit = 5;
    float fTimeStep = 0.5f;
    bool bBoundary = true, bShape = true, bRegion = true;
    int iShearing = 0;
    float fScale = 1.05f;
    float fAngle = 0.22f;
    float fShift = 0.0f; // added to Tx: the warp reads this far beyond the model's grid
    int iModes = 3;      // 0: empty eigenvalues
    bool bZeroFirst = false;
    int iRegionPeriod = 3;
    int nlhs = 8;
    bool bCheckerboardStart = false; // the start's left third alternates in sign point by point
};

const GoldenModel &Model(size_t M, size_t N, int iModes)
{
    static std::map<std::tuple<size_t, size_t, int>, GoldenModel> cache;
    auto key = std::make_tuple(M, N, iModes);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, GoldenModelOf(M, N, 6, iModes)).first;
    return it->second;
}

std::vector<mxArray *> Inputs(const OstrelSetup &s)
{
    const size_t M = s.M, N = s.N;
    const double dU = static_cast<double>(M) / 26.0;
    // the object, the start guess and the model's centre (0-based)
    const double dCx = 17.2 * dU, dCy = 12.6 * dU, dQx = 15.9 * dU, dQy = 13.4 * dU;
    const double dC0x = (N - 1) / 2.0, dC0y = (M - 1) / 2.0;
    const std::vector<float> image =
        GoldenImage(M, N, dCx, dCy, 9.0 * dU, 6.0 * dU, 0.3, static_cast<size_t>(22 * dU), 3, 1.5, 7);
    std::vector<float> phi0 = GoldenEllipse(M, N, dQx, dQy, 7.0 * dU, 6.0 * dU, 0.0);
    if (s.bCheckerboardStart)
        for (size_t x = 1; x < N / 3; x++)
            for (size_t y = 1; y + 1 < M; y++)
                if ((x + y) % 2)
                    phi0[x * M + y] = -phi0[x * M + y];
    std::vector<float> pose0 = {static_cast<float>(dQx + 1), static_cast<float>(dQy + 1), s.fScale,
                                s.fAngle, static_cast<float>(dC0x - dQx) + s.fShift,
                                static_cast<float>(dC0y - dQy), s.iShearing ? 0.08f : 0.0f};
    const GoldenModel &m = Model(M, N, s.iModes ? s.iModes : 3);
    const size_t K = s.iModes ? static_cast<size_t>(m.p) : 0;
    std::vector<float> basis = m.basis;
    if (s.bZeroFirst)
        basis[0] = 0.0f;
    std::vector<float> coef0(K);
    for (size_t k = 0; k < K; k++)
        coef0[k] = 0.3f * static_cast<float>(k + 1) - 0.5f;
    const float fB = s.bBoundary ? 1.0f : 0.0f, fS = s.bShape ? 1.0f : 0.0f, fR = s.bRegion ? 1.0f : 0.0f;
    std::vector<mxArray *> in = {
        TestHostSingle(1, 4, {static_cast<float>(s.iQuiet), static_cast<float>(s.iIterations),
                              static_cast<float>(s.iReinit), s.fTimeStep}),
        TestHostSingle(M, N, phi0),
        TestHostSingle(M, N, image),
        TestHostSingle(1, 3, {fB, 1.0f, 4.0f}),
        TestHostSingle(M, N, GoldenEdge(M, N, image)),
        TestHostSingle(1, 3, {fS, 5.0f, static_cast<float>(s.iShearing)}),
        TestHostSingle(1, 7, pose0),
        K ? TestHostSingle(K, 1, coef0) : TestHostArrayOf(mxSINGLE_CLASS, 0, 1),
        K ? TestHostSingle3(M, N, K, basis) : TestHostArrayOf(mxSINGLE_CLASS, 0, 1),
        K ? TestHostSingle(K, 1, m.eigenvalues) : TestHostArrayOf(mxSINGLE_CLASS, 0, 1),
        TestHostSingle(M, N, m.mean),
        TestHostSingle(1, 4, {fR, 0.5f, static_cast<float>(s.iRegionPeriod), 0.2f}),
        TestHostSingle(M, N, std::vector<float>(M * N, 7.5f)),
        TestHostSingle(M, N, std::vector<float>(M * N, 2.6f)),
    };
    return in;
}

GoldenCase Case(const std::string &sName, const OstrelSetup &s, const char *pcThreads = nullptr,
                bool bFaults = false)
{
    GoldenCase c;
    c.sName = sName;
    c.nlhs = s.nlhs;
    c.pcThreads = pcThreads;
    c.bFaults = bFaults;
    c.build = [s] { return Inputs(s); };
    return c;
}

std::string Forces(const OstrelSetup &s)
{
    std::string r;
    r += s.bBoundary ? "B" : "";
    r += s.bShape ? "S" : "";
    r += s.bRegion ? "R" : "";
    return r.empty() ? "None" : r;
}

} // namespace

const char *GoldenPlugin() { return "ostrel_mex"; }

std::vector<GoldenCase> GoldenCases()
{
    std::vector<GoldenCase> cases;
    // every force combination, shearing 0 and 1, printing on
    for (int iShear = 0; iShear <= 1; iShear++)
        for (int iForces = 0; iForces < 8; iForces++) {
            OstrelSetup s;
            s.bBoundary = iForces & 1;
            s.bShape = iForces & 2;
            s.bRegion = iForces & 4;
            s.iShearing = iShear;
            s.iQuiet = 0;
            s.iIterations = 6;
            cases.push_back(Case("Forces" + Forces(s) + "Shearing" + std::to_string(iShear), s));
        }
    // the enlarging path (scale 1.4 draws the prior smaller) and a warp reading beyond the grid
    for (int iForces : {2, 3, 6, 7})
        for (int iShear = 0; iShear <= 1; iShear++) {
            OstrelSetup s;
            s.bBoundary = iForces & 1;
            s.bShape = iForces & 2;
            s.bRegion = iForces & 4;
            s.iShearing = iShear;
            s.fScale = 1.4f;
            s.iQuiet = iForces == 7 ? 0 : 1;
            cases.push_back(Case("Enlarging" + Forces(s) + "Shearing" + std::to_string(iShear), s));
        }
    for (int iForces : {2, 7}) {
        OstrelSetup s;
        s.bBoundary = iForces & 1;
        s.bRegion = iForces & 4;
        s.fShift = 14.0f;
        s.iQuiet = 0;
        cases.push_back(Case("WarpBeyondGrid" + Forces(s), s));
    }
    {
        OstrelSetup s;
        s.fShift = 14.0f;
        s.fScale = 1.4f;
        s.iShearing = 1;
        cases.push_back(Case("WarpBeyondGridEnlargingShearing", s));
    }
    // models without modes and with 2 or 5
    for (int iForces : {2, 6, 7}) {
        OstrelSetup s;
        s.bBoundary = iForces & 1;
        s.bRegion = iForces & 4;
        s.iModes = 0;
        s.iQuiet = iForces == 7 ? 0 : 1;
        cases.push_back(Case("NoModes" + Forces(s), s));
        s.iModes = 3;
        s.bZeroFirst = true;
        cases.push_back(Case("BasisFirstZero" + Forces(s), s));
    }
    for (int iModes : {2, 5}) {
        OstrelSetup s;
        s.iModes = iModes;
        s.iQuiet = iModes == 2 ? 0 : 1;
        cases.push_back(Case("Modes" + std::to_string(iModes), s));
    }
    // re-distancing and Uin/Uout periods
    for (int iPeriod = 1; iPeriod <= 7; iPeriod++) {
        OstrelSetup s;
        s.iReinit = iPeriod;
        s.iIterations = 9;
        cases.push_back(Case("ReinitPeriod" + std::to_string(iPeriod), s));
        if (iPeriod <= 3) {
            s.bShape = s.bRegion = false;
            cases.push_back(Case("ReinitPeriod" + std::to_string(iPeriod) + "BoundaryOnly", s));
        }
    }
    for (int iPeriod = 1; iPeriod <= 5; iPeriod++) {
        OstrelSetup s;
        s.iRegionPeriod = iPeriod;
        s.iIterations = 7;
        s.iQuiet = iPeriod == 2 ? 0 : 1;
        cases.push_back(Case("RegionPeriod" + std::to_string(iPeriod), s));
        if (iPeriod == 1 || iPeriod == 4) {
            s.bBoundary = false;
            cases.push_back(Case("RegionPeriod" + std::to_string(iPeriod) + "ShapeRegion", s));
        }
    }
    // no iterations: the outputs of the start
    for (int iForces : {1, 4, 7}) {
        OstrelSetup s;
        s.bBoundary = iForces & 1;
        s.bShape = iForces & 2;
        s.bRegion = iForces & 4;
        s.iIterations = 0;
        s.iQuiet = 0;
        cases.push_back(Case("NoIterations" + Forces(s), s));
    }
    // quiet, fewer outputs asked for, longer runs, a larger image
    {
        OstrelSetup s;
        s.iIterations = 12;
        cases.push_back(Case("AllForcesQuiet12Iterations", s));
        s.iQuiet = 0;
        cases.push_back(Case("AllForcesPrinting12Iterations", s));
        s.nlhs = 3;
        s.iIterations = 4;
        cases.push_back(Case("AllForcesThreeOutputs", s));
        s.nlhs = 0;
        cases.push_back(Case("AllForcesNoOutputAsked", s));
        OstrelSetup big;
        big.M = 40;
        big.N = 48;
        big.iIterations = 10;
        big.iQuiet = 0;
        cases.push_back(Case("Large40x48AllForces", big));
        big.bShape = big.bRegion = false;
        big.iQuiet = 1;
        cases.push_back(Case("Large40x48Boundary", big));
    }
    // thread counts: the same results for every count
    for (const char *pcThreads : {"1", "2", "8"}) {
        OstrelSetup s;
        s.iIterations = 10;
        s.iRegionPeriod = 1;
        s.iReinit = 3;
        cases.push_back(Case(std::string("Threads") + pcThreads + "AllForces", s, pcThreads));
        s.iQuiet = 0;
        s.iShearing = 1;
        s.fScale = 1.4f;
        cases.push_back(Case(std::string("Threads") + pcThreads + "EnlargingShearingPrinting", s, pcThreads));
        OstrelSetup b;
        b.bShape = b.bRegion = false;
        b.M = 40;
        b.N = 48;
        cases.push_back(Case(std::string("Threads") + pcThreads + "Large40x48Boundary", b, pcThreads));
    }
    // allocation failures: every request of a short run failing in turn
    // (a smaller image and two iterations keep the records small: the first iteration obtains
    // what the run keeps, the second repeats the per-iteration requests)
    {
        OstrelSetup s;
        s.M = 18;
        s.N = 23;
        s.iIterations = 2;
        s.iReinit = 1;
        s.iRegionPeriod = 1;
        s.iQuiet = 0;
        cases.push_back(Case("FailuresAllForces", s, nullptr, true));
        OstrelSetup b = s;
        b.bShape = b.bRegion = false;
        cases.push_back(Case("FailuresBoundary", b, nullptr, true));
        OstrelSetup sr = s;
        sr.bBoundary = false;
        cases.push_back(Case("FailuresShapeRegion", sr, nullptr, true));
        sr.fScale = 1.4f;
        sr.iShearing = 1;
        sr.bBoundary = true;
        cases.push_back(Case("FailuresAllForcesEnlargingShearing", sr, nullptr, true));
    }
    // a start alternating in sign from point to point over its left third: every point there is
    // next to the contour, also where a whole column's run of points alternates, at the start
    // and in later re-distancings
    for (int iForces : {1, 2, 6, 7})
        for (int iShear = 0; iShear <= 1; iShear++) {
            OstrelSetup s;
            s.bBoundary = iForces & 1;
            s.bShape = iForces & 2;
            s.bRegion = iForces & 4;
            s.iShearing = iShear;
            s.bCheckerboardStart = true;
            s.iIterations = 10;
            s.iReinit = 2;
            s.iRegionPeriod = 2;
            s.iQuiet = iForces == 7 && iShear == 0 ? 0 : 1;
            cases.push_back(Case("CheckerboardStart" + Forces(s) + "Shearing" + std::to_string(iShear), s));
        }
    {
        OstrelSetup s;
        s.M = 64;
        s.N = 72;
        s.bBoundary = false;
        s.iShearing = 1;
        s.fAngle = 0.32f;
        s.bCheckerboardStart = true;
        s.iIterations = 60;
        s.iReinit = 2;
        s.iRegionPeriod = 2;
        cases.push_back(Case("CheckerboardStart64x72ShapeRegionShearing60Iterations", s));
    }
    // longer runs on a larger image, where the contour's neighbourhood builds up points of
    // alternating sign on its own (the first three outputs keep the record small)
    {
        OstrelSetup s;
        s.M = 144;
        s.N = 162;
        s.iIterations = 300;
        s.iReinit = 4;
        s.iRegionPeriod = 2;
        s.nlhs = 3;
        cases.push_back(Case("Long144x162AllForces300IterationsThreeOutputs", s));
    }
    return cases;
}
