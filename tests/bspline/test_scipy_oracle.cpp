// Comparison with scipy.ndimage as an independent oracle: scipy_oracle.py (beside this file) is
// run with the project's Python and its cases are read back here.
#include "bspline/bspline_images.h"
#include "support/capture_print.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Runs a Python script once for the whole suite, parses the text file it writes into a static list
// of cases, and checks the project's spline conversion and interpolation against the expected
// values stored there. Each test walks the shared list and picks the cases of its own kind. Setup
// does not fail by itself: it records a message, so a test must check that message before it uses
// the list.
struct OracleCase {
    std::string sKind;
    int iDegree = 0, N = 0, M = 0;
    std::vector<float> input;     // image samples or coefficients
    std::vector<double> expected; // coefficients, or one value per position
    std::vector<float> x, y;      // positions (interpolation cases)
};

class BsplineScipyOracle : public ::testing::Test {
protected:
    static std::vector<OracleCase> cases;
    // Empty means that setup succeeded; otherwise it holds the reason, which the first assertion
    // of each test prints.
    static std::string sProblem;

    static void SetUpTestSuite()
    {
        const char *pcPython = std::getenv("OSTREL_PYTHON");
        const char *pcSource = std::getenv("OSTREL_SOURCE_DIR");
        if (!pcPython || !pcSource) {
            sProblem = "OSTREL_PYTHON and OSTREL_SOURCE_DIR must be set";
            return;
        }
        // one file per process: CTest runs the tests of this suite in parallel processes
        const std::string sOut = ::testing::TempDir() + "bspline_scipy_oracle_" +
                                 std::to_string(static_cast<long>(getpid())) + ".txt";
        // The quotes keep a path with spaces as one shell argument.
        const std::string sCommand = std::string("\"") + pcPython + "\" \"" + pcSource +
                                     "/tests/bspline/scipy_oracle.py\" \"" + sOut + "\"";
        if (std::system(sCommand.c_str()) != 0) {
            sProblem = "oracle script failed: " + sCommand;
            return;
        }
        std::ifstream in(sOut);
        // Reused for each case, so a prefilter case may still carry the positions of an earlier
        // interpol case; only interpol cases may read x and y.
        OracleCase c;
        while (in >> c.sKind >> c.iDegree >> c.N >> c.M) {
            // Only interpol headers carry this fourth number, the count of position lines after
            // the samples.
            int iCount = 0;
            if (c.sKind == "interpol")
                in >> iCount;
            c.input.assign((size_t)c.N * c.M, 0.0f);
            for (float &f : c.input)
                in >> f;
            if (c.sKind == "prefilter") {
                c.expected.assign(c.input.size(), 0.0);
                for (double &d : c.expected)
                    in >> d;
            } else {
                c.x.assign(iCount, 0.0f);
                c.y.assign(iCount, 0.0f);
                c.expected.assign(iCount, 0.0);
                for (int i = 0; i < iCount; i++)
                    in >> c.x[i] >> c.y[i] >> c.expected[i];
            }
            // A case cut short is dropped here, before it is stored; the exact case counts in the
            // tests then show the loss.
            if (!in)
                break;
            cases.push_back(c);
        }
        in.close();
        std::remove(sOut.c_str());
        if (cases.empty())
            sProblem = "no oracle cases read from " + sOut;
    }

    // Gives the scale for a relative tolerance: a largest magnitude of 200 allows an error of
    // 0.002, and all zeros demand an exact match.
    static double MaxAbs(const std::vector<double> &v)
    {
        double d = 0.0;
        for (double e : v)
            d = std::fmax(d, std::fabs(e));
        return d;
    }
};

std::vector<OracleCase> BsplineScipyOracle::cases;
std::string BsplineScipyOracle::sProblem;

} // namespace

// spline_filter(mode='mirror') for degrees 2 to 5, lines of length 1 and 2 included.
TEST_F(BsplineScipyOracle, PrefilterEqualsSplineFilterMirror)
{
    ASSERT_EQ(sProblem, "");
    int iCompared = 0;
    for (const OracleCase &c : cases) {
        if (c.sKind != "prefilter")
            continue;
        // The conversion works in place, so a copy keeps the shared case intact.
        std::vector<float> coef = c.input;
        ASSERT_EQ(bspline_coefficients(coef.data(), c.N, c.M, c.iDegree), 1);
        const double dScale = MaxAbs(c.expected);
        for (size_t i = 0; i < coef.size(); i++)
            ASSERT_LE(std::fabs(coef[i] - c.expected[i]), 1e-5 * dScale)
                << "degree " << c.iDegree << " N " << c.N << " M " << c.M << " element " << i;
        iCompared++;
    }
    // Without this count, an empty or shortened list would pass with nothing compared.
    EXPECT_EQ(iCompared, 40);
}

// map_coordinates(order=n, prefilter=False) at positions whose support lies inside the grid.
TEST_F(BsplineScipyOracle, InterpolationEqualsMapCoordinates)
{
    ASSERT_EQ(sProblem, "");
    int iCompared = 0;
    for (const OracleCase &c : cases) {
        if (c.sKind != "interpol")
            continue;
        const double dScale = MaxAbs(c.expected);
        for (size_t i = 0; i < c.x.size(); i++) {
            // The fill value 1e6 makes a position wrongly taken as outside stand out as a large
            // error.
            const float f = bspline_interpol(c.input.data(), c.N, c.M, c.x[i], c.y[i], c.iDegree, 1e6f);
            ASSERT_LE(std::fabs(f - c.expected[i]), 1e-5 * dScale)
                << "degree " << c.iDegree << " at " << c.x[i] << "," << c.y[i];
        }
        iCompared++;
    }
    EXPECT_EQ(iCompared, 4);
    // An invalid degree is reported by printed text, so silence is checked too.
    EXPECT_EQ(CapturedText(), "");
}
