// Golden table of dalum_mex: bands (Inf among them), reinitialisation steps, quiet 0 and 1, on
// ellipses, two objects, a 0/1 mask and a grid whose zero level falls on grid points.
#include "golden.h"
#include "golden_inputs.h"

#include <cmath>
#include <limits>

namespace {

// Defines the runs of dalum_mex that the generator records and the replay test repeats.
// GoldenCases fills a DalumSetup for each run and hands it to Case, whose closure calls Phi and
// packs the level set, band, step count and quiet flag in the order the plug-in takes them. Case
// names tie runs to their records and become gtest parameter names, so they must be unique and
// free of punctuation, hence 4p5 for 4.5.
struct DalumSetup {
    size_t M = 23, N = 31;
    int iShape = 0; // 0 ellipse, 1 two objects, 2 mask 2*m - 1, 3 integer-valued level set
    float fBand = std::numeric_limits<float>::infinity();
    int iSteps = 0;
    int iQuiet = 1;
};

std::vector<float> Phi(const DalumSetup &s)
{
    std::vector<float> phi = GoldenEllipse(s.M, s.N, 13.4, 9.7, 8.0, 5.0, 0.35);
    if (s.iShape == 1) {
        // The maximum of two level sets is the union of their insides. Lowering the first by 1.5
        // shrinks it: a point at 1.0 drops to -0.5 and is outside unless the second ellipse covers
        // it.
        const std::vector<float> b = GoldenEllipse(s.M, s.N, 24.0, 15.5, 3.5, 4.5, -0.2);
        for (size_t i = 0; i < phi.size(); i++)
            phi[i] = std::max(phi[i] - 1.5f, b[i]);
    } else if (s.iShape == 2) {
        // A value of exactly 0 counts as outside and becomes -1.
        for (float &f : phi)
            f = f > 0 ? 1.0f : -1.0f;
    } else if (s.iShape == 3) {
        // Distance to the nearest side of a box over columns 4 to 20 and rows 3 to 16, exactly 0
        // on those sides and 6 at the middle. The casts to long keep x - 4 negative for x < 4,
        // where size_t would wrap.
        for (size_t x = 0; x < s.N; x++)
            for (size_t y = 0; y < s.M; y++)
                phi[y + x * s.M] = static_cast<float>(std::min<long>(
                    std::min<long>(static_cast<long>(x) - 4, 20 - static_cast<long>(x)),
                    std::min<long>(static_cast<long>(y) - 3, 16 - static_cast<long>(y))));
    }
    return phi;
}

GoldenCase Case(const std::string &sName, const DalumSetup &s, bool bFaults = false)
{
    GoldenCase c;
    c.sName = sName;
    c.nlhs = 1;
    c.bFaults = bFaults;
    // Captured by value, since GoldenCases goes on changing its setups and they are gone by the
    // time build runs.
    c.build = [s] {
        return std::vector<mxArray *>{TestHostSingle(s.M, s.N, Phi(s)), TestHostSingle(1, 1, {s.fBand}),
                                      TestHostInt32(s.iSteps), TestHostInt32(s.iQuiet)};
    };
    return c;
}

} // namespace

const char *GoldenPlugin() { return "dalum_mex"; }

std::vector<GoldenCase> GoldenCases()
{
    std::vector<GoldenCase> cases;
    const float fInf = std::numeric_limits<float>::infinity();
    // 38.6 is about the diagonal of the default 23 x 31 grid, sqrt(529 + 961), and so exceeds the
    // distance between any two of its points.
    const struct {
        const char *pcBand;
        float fBand;
    } bands[] = {{"BandInf", fInf}, {"Band2", 2.0f}, {"Band4p5", 4.5f}, {"BandDiagonal", 38.6f}};
    for (const auto &b : bands)
        for (int iSteps : {0, 1, 3}) {
            DalumSetup s;
            s.fBand = b.fBand;
            s.iSteps = iSteps;
            s.iQuiet = iSteps == 1 ? 0 : 1;
            cases.push_back(Case(std::string(b.pcBand) + "Steps" + std::to_string(iSteps), s));
        }
    const char *apcShapes[] = {"Ellipse", "TwoObjects", "Mask", "OnGridPoints"};
    // Starts at 1 because the band loop above already runs the ellipse, shape 0.
    for (int iShape = 1; iShape < 4; iShape++)
        for (float fBand : {fInf, 3.0f}) {
            DalumSetup s;
            s.iShape = iShape;
            s.fBand = fBand;
            s.iSteps = 2;
            cases.push_back(Case(std::string(apcShapes[iShape]) + (fBand == fInf ? "BandInf" : "Band3"), s));
        }
    DalumSetup big;
    big.M = 40;
    big.N = 48;
    big.iShape = 1;
    big.iSteps = 1;
    big.iQuiet = 0;
    cases.push_back(Case("Large40x48", big));
    DalumSetup fault;
    fault.iSteps = 2;
    fault.iQuiet = 0;
    cases.push_back(Case("FailuresBandInf", fault, true));
    fault.fBand = 3.0f;
    fault.iShape = 1;
    cases.push_back(Case("FailuresBand3TwoObjects", fault, true));
    return cases;
}
