// Gateway tests of varnik_mex on the test host: outputs handed over within the host's table,
// argument checks before any work, printed lines, and allocation failures in every table.
#include "support/fault_alloc.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

// M and N differ on purpose: a call that swaps rows and columns gives a wrong size or prints 3x4
// instead of 4x3. The expected texts and sizes below are written for these values, so changing one
// means changing them too: a shape has 4 * 3 = 12 values, the training stack 36.
const int M = 4, N = 3, K = 3;

// Fixed values, so that calls with the same inputs can be compared. The sine and the five-step
// ramp keep the K shapes from being multiples of one another; index 7, for example, gives sin(4.9)
// + 0.1 * 2, about -0.78.
std::vector<float> TrainingValues()
{
    std::vector<float> v(M * N * K);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = std::sin(0.7f * float(i)) + 0.1f * float(i % 5);
    return v;
}

// Owns the input arrays of one call.
struct Inputs {
    // Each pointer here belongs to the struct and must be replaced through Replace, or destroyed
    // before it is removed. The struct is passed by reference, because a copy would destroy the
    // same arrays a second time.
    std::vector<mxArray *> arrays;
    ~Inputs()
    {
        for (mxArray *pa : arrays)
            mxDestroyArray(pa);
    }
    // The view borrows the arrays: its pointers hold only while this Inputs lives and its entries
    // stay in place.
    std::vector<const mxArray *> View() const { return {arrays.begin(), arrays.end()}; }
};

mxArray *Scalar(float f) { return TestHostSingle(1, 1, {f}); }

// Fills an empty Inputs with the eight inputs of mode 0, quiet unless told otherwise. N comes
// before M in the argument list, although the shape array itself is M x N x K. An Inputs already
// filled would lose its arrays without destroying them, as the assignment overwrites the pointers.
void Decomposition(Inputs &in, int iNbPc = 0, int iQuiet = 1)
{
    in.arrays = {TestHostInt32(0), TestHostSingle3(M, N, K, TrainingValues()), TestHostInt32(N),
                 TestHostInt32(M), TestHostInt32(K), Scalar(0.9f), TestHostInt32(iNbPc),
                 TestHostInt32(iQuiet)};
}

// Fills an empty Inputs with the nine inputs of mode 1 or 2. Only the fifth depends on the mode:
// iP coefficients to reconstruct from, or an M x N shape to project. The sizes all agree, so a
// test can spoil one input and know which one is refused.
void ModelCall(Inputs &in, int iMode, int iP = 2, int iQuiet = 1)
{
    std::vector<float> basis(M * N * iP), lambda(iP, 1.0f), mean(M * N, 0.5f);
    // The ramp is not an orthonormal basis, so calls built here serve for sizes, errors and
    // cleanup; UnitModelCall is the one with results that can be computed by hand.
    for (size_t i = 0; i < basis.size(); i++)
        basis[i] = 0.1f * float(i);
    in.arrays = {TestHostInt32(iMode),
                 TestHostSingle3(M, N, iP, basis),
                 TestHostSingle(iP, 1, lambda),
                 TestHostSingle(M, N, mean),
                 iMode == 1 ? TestHostSingle(iP, 1, std::vector<float>(iP, 0.0f))
                            : TestHostSingle(M, N, std::vector<float>(M * N, 1.0f)),
                 TestHostInt32(iP),
                 TestHostInt32(N),
                 TestHostInt32(M),
                 TestHostInt32(iQuiet)};
}

// Takes ownership of pa and destroys the array it displaces, which the destructor of Inputs would
// no longer reach. The index counts from 0, while the gateway's messages count inputs from 1.
void Replace(Inputs &in, size_t k, mxArray *pa)
{
    mxDestroyArray(in.arrays[k]);
    in.arrays[k] = pa;
}

// Makes the call and returns its error identifier, or an empty string when it succeeds, so an
// unexpected success shows as a mismatch in the caller. It also checks that the refused call left
// no array and no text behind.
std::string ErrorOf(int nlhs, const Inputs &in)
{
    // Counted after the inputs were built, so they are in both counts and only arrays left over by
    // the call can make a difference.
    long iLive = TestHostLiveArrays();
    TestHostResult r = TestHostCall(nlhs, in.View());
    std::string sId = r.bError ? r.error.sId : "";
    TestHostRelease(r);
    EXPECT_EQ(TestHostLiveArrays(), iLive);
    EXPECT_EQ(TestHostTakePrinted(), ""); // refused before any work
    return sId;
}

// Model of two unit modes at pixels 5 and 10 with eigenvalues 4 and 1 over a mean of 0.5: the
// coefficients (2, 1) give S = 4/4 + 1/1 = 2 and the probability exp(-1).
void UnitModelCall(Inputs &in, int iMode, int iQuiet)
{
    // The shape is the mean plus 2 times the first mode plus 1 times the second, that is 2.5 at
    // pixel 5 and 1.5 at pixel 10. Projecting it must therefore give back (2, 1), and
    // reconstructing from (2, 1) must give this shape.
    std::vector<float> basis(M * N * 2, 0.0f), shape(M * N, 0.5f);
    basis[5] = 1.0f;
    // The second mode starts after the 12 values of the first, so its pixel 10 is element 22 of
    // the basis.
    basis[M * N + 10] = 1.0f;
    shape[5] += 2.0f;
    shape[10] += 1.0f;
    in.arrays = {TestHostInt32(iMode),
                 TestHostSingle3(M, N, 2, basis),
                 TestHostSingle(2, 1, {4.0f, 1.0f}),
                 TestHostSingle(M, N, std::vector<float>(M * N, 0.5f)),
                 iMode == 1 ? TestHostSingle(2, 1, {2.0f, 1.0f}) : TestHostSingle(M, N, shape),
                 TestHostInt32(2),
                 TestHostInt32(N),
                 TestHostInt32(M),
                 TestHostInt32(iQuiet)};
}

} // namespace

// Calls the decomposition twice on the same inputs, first for one output and then for all four,
// and checks what the host holds afterwards and how the sizes of the outputs agree with the
// returned p.
TEST(VarnikGateway, DecompositionWithOneOutputHandsOverOnlyTheBasis)
{
    Inputs in;
    Decomposition(in);
    long iLive = TestHostLiveArrays();
    TestHostResult r = TestHostCall(1, in.View());
    ASSERT_FALSE(r.bError);
    ASSERT_EQ(r.outputs.size(), 1u);
    ASSERT_NE(r.outputs[0], nullptr);
    EXPECT_EQ(TestHostLiveArrays(), iLive + 1); // the three others were destroyed
    TestHostRelease(r);

    TestHostResult all = TestHostCall(4, in.View());
    ASSERT_EQ(all.outputs.size(), 4u);
    // The third output is the number of modes kept. It is read first because the sizes of the
    // basis and of the eigenvalues are checked against it: with p = 2 the basis must hold 12 * 2 =
    // 24 values.
    int iP = 0;
    std::memcpy(&iP, mxGetData(all.outputs[2]), sizeof iP);
    EXPECT_GE(iP, 1);
    EXPECT_EQ(mxGetNumberOfElements(all.outputs[0]), size_t(M * N * iP));
    EXPECT_EQ(mxGetM(all.outputs[1]), size_t(iP));
    EXPECT_EQ(mxGetClassID(all.outputs[2]), mxINT32_CLASS);
    EXPECT_EQ(mxGetM(all.outputs[3]), size_t(M));
    EXPECT_EQ(mxGetN(all.outputs[3]), size_t(N));
    TestHostRelease(all);
    EXPECT_EQ(TestHostTakePrinted(), "");
}

// Runs both model modes with every permitted number of outputs and compares the count of live
// arrays before and after each call.
TEST(VarnikGateway, ModelModesHandOverWithinTheTable)
{
    for (int iMode : {1, 2})
        for (int nlhs : {0, 1, 2, 3}) {
            // A reconstruction has two outputs at most; asking for three is an error, tested with
            // the bad arguments below.
            if (iMode == 1 && nlhs == 3)
                continue;
            Inputs in;
            ModelCall(in, iMode);
            long iLive = TestHostLiveArrays();
            TestHostResult r = TestHostCall(nlhs, in.View());
            ASSERT_FALSE(r.bError) << r.error.sMessage;
            // A call with nlhs = 0 still returns one array, the value MATLAB stores in ans, so 0
            // and 1 both add one array.
            EXPECT_EQ(TestHostLiveArrays(), iLive + (nlhs > 1 ? nlhs : 1));
            TestHostRelease(r);
        }
    TestHostTakePrinted();
}

// Each case starts from a valid call and spoils one thing, then expects the identifier of that
// check. A 1x1 double in place of the shapes is wrong in class and in size, yet must report the
// class, so the class is checked before the size.
TEST(VarnikGateway, BadArgumentsAreRefusedBeforeAnyWork)
{
    struct Case {
        const char *pcWhat;
        // The cases with a bad mode value use 0 here too: they start from a decomposition call and
        // replace its first input.
        int iMode;      // 0 decomposition, 1/2 model modes
        int nlhs;
        // Slots count from 0 and their meaning depends on the call: slot 5 is the goodness in a
        // decomposition but p in a model call.
        int iSlot;      // input to replace, -1 none, -2 drop the last input
        int iKind;      // 0 int32 value, 1 single scalar, 2 double, 3 complex single, 4 sparse single, 5 single 2x2
        // Used by kinds 0 and 1 only. The whole numbers of the table are exact in float, so the
        // conversion to int is exact; NAN must stay with kind 1, since converting it to int is
        // undefined.
        float fValue;
        // A wrong count can end as a size or a value error: K = 4 needs 48 shape values where the
        // stack has 36 and gives size, while 4 modes out of K = 3 give value.
        const char *pcId;
    } cases[] = {
        {"mode 3", 0, 1, 0, 0, 3, "varnik_mex:value"},
        {"mode -1", 0, 1, 0, 0, -1, "varnik_mex:value"},
        {"mode as single", 0, 1, 0, 1, 0, "varnik_mex:class"},
        {"too few inputs", 0, 1, -2, 0, 0, "varnik_mex:nargin"},
        {"five outputs", 0, 5, -1, 0, 0, "varnik_mex:nargout"},
        {"three outputs of a reconstruction", 1, 3, -1, 0, 0, "varnik_mex:nargout"},
        {"four outputs of a projection", 2, 4, -1, 0, 0, "varnik_mex:nargout"},
        {"double shapes", 0, 1, 1, 2, 0, "varnik_mex:class"},
        {"complex shapes", 0, 1, 1, 3, 0, "varnik_mex:class"},
        {"sparse shapes", 0, 1, 1, 4, 0, "varnik_mex:class"},
        {"N as single", 0, 1, 2, 1, 3, "varnik_mex:class"},
        {"goodness as int32", 0, 1, 5, 0, 1, "varnik_mex:class"},
        {"goodness 2x2", 0, 1, 5, 5, 0, "varnik_mex:size"},
        {"goodness NaN", 0, 1, 5, 1, NAN, "varnik_mex:value"},
        {"K zero", 0, 1, 4, 0, 0, "varnik_mex:value"},
        {"K larger than the stack", 0, 1, 4, 0, 4, "varnik_mex:size"},
        {"M not matching", 0, 1, 3, 0, 3, "varnik_mex:size"},
        {"p above K", 0, 1, 6, 0, 4, "varnik_mex:value"},
        {"quiet as double", 0, 1, 7, 2, 0, "varnik_mex:class"},
        {"p larger than the basis", 1, 1, 5, 0, 3, "varnik_mex:size"},
        {"p zero", 2, 1, 5, 0, 0, "varnik_mex:value"},
        {"N negative", 2, 1, 6, 0, -3, "varnik_mex:value"},
        {"coefficients as double", 1, 1, 4, 2, 0, "varnik_mex:class"},
        {"coefficients too short", 1, 1, 4, 1, 0, "varnik_mex:size"},
        {"shape to project too short", 2, 1, 4, 1, 0, "varnik_mex:size"},
        {"mean too short", 1, 1, 3, 1, 0, "varnik_mex:size"},
        {"eigenvalues too short", 2, 1, 2, 1, 0, "varnik_mex:size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pcWhat);
        Inputs in;
        if (c.iMode == 0)
            Decomposition(in);
        else
            ModelCall(in, c.iMode);
        if (c.iSlot == -2) {
            // The array has to be destroyed before its pointer leaves the vector, as nothing else
            // owns it.
            mxDestroyArray(in.arrays.back());
            in.arrays.pop_back();
        } else if (c.iSlot >= 0) {
            mxArray *pa = nullptr;
            switch (c.iKind) {
            case 0: pa = TestHostInt32(int(c.fValue)); break;
            case 1: pa = Scalar(c.fValue); break;
            case 2: pa = TestHostArrayOf(mxDOUBLE_CLASS, 1, 1); break;
            // M x (N * K) holds the same 36 values as the real stack, so the complex and sparse
            // cases differ from a valid input in kind and not in element count.
            case 3: pa = TestHostArrayOf(mxSINGLE_CLASS, M, N * K, true); break;
            case 4: pa = TestHostArrayOf(mxSINGLE_CLASS, M, N * K, false, true); break;
            default: pa = TestHostArrayOf(mxSINGLE_CLASS, 2, 2); break;
            }
            Replace(in, size_t(c.iSlot), pa);
        }
        EXPECT_EQ(ErrorOf(c.nlhs, in), c.pcId);
    }
    // Without inputs there is no mode to read, so the number of inputs must be checked before the
    // first one is looked at.
    Inputs none;
    EXPECT_EQ(ErrorOf(0, none), "varnik_mex:nargin");
}

// Makes the same decomposition quiet and then loud. The loud text is only compared at its start
// and from the unit of the time onwards, because the time itself changes from run to run.
TEST(VarnikGateway, QuietCallsPrintNothingAndTimingReadsRowsFirst)
{
    Inputs quiet;
    Decomposition(quiet, 2, 1);
    TestHostResult r = TestHostCall(4, quiet.View());
    TestHostRelease(r);
    EXPECT_EQ(TestHostTakePrinted(), "");

    Inputs loud;
    Decomposition(loud, 2, 0);
    r = TestHostCall(4, loud.View());
    TestHostRelease(r);
    std::string s = TestHostTakePrinted();
    // rfind from position 0 can match only at the start, so this tests that the text begins with
    // these lines.
    EXPECT_EQ(s.rfind("\nStart PCA program\nMODE_PCA_DECOMPOSITION\n", 0), 0u) << s;
    EXPECT_NE(s.find(" sec \n   for an image 4x3 and 3 training data\nEnd PCA program\n\n"),
              std::string::npos)
        << s;
}

// Compares the whole printed text of each mode and, for the model modes, the values returned. Both
// model calls describe the same shape, so they share the rebuilt shape and the probability.
TEST(VarnikGateway, LoudCallsPrintExactlyTheirLinesAndTheProbability)
{
    // The outputs are compared without tolerance. The exponential is therefore taken in double and
    // then narrowed, which fixes the rounding; about 0.36788, it prints as 0.3679. The rebuilt
    // values 0.5, 2.5 and 1.5 are exact in binary.
    const float fExp1 = static_cast<float>(std::exp(-1.0));
    std::vector<float> rebuilt(M * N, 0.5f);
    rebuilt[5] = 2.5f;
    rebuilt[10] = 1.5f;
    struct Case {
        int iMode;
        int iDecimals; // of the time in seconds, which is replaced by T
        // The texts are not uniform: the projection has an extra blank line after its mode name
        // and another before the closing line. Code that prints them in common has to keep these
        // differences.
        const char *pcText;
    } cases[] = {
        {0, 5,
         "\nStart PCA program\nMODE_PCA_DECOMPOSITION\n"
         "Computation of Dual Covariance Matrix\n"
         "Computation of Eigenvectors and Eigenvalues\n"
         "Computation of the matrix containing the basis of SDF- principal components\n"
         "number of p principal components: 2\n"
         "Computing Time for PCA program: T sec \n   for an image 4x3 and 3 training data\n"
         "End PCA program\n\n"},
        {1, 5,
         "\nStart PCA program\nMODE_PCA_RECONSTRUCTION\n"
         "Construction of a new data using the basis of the principal components\n"
         "Probability of the reconstructed data: 0.3679\n"
         "Computing Time for PCA program: T sec \n   for an image 4x3 and 2 principal components\n"
         "End PCA program\n\n"},
        {2, 2,
         "\nStart PCA program\nMODE_PCA_PROJECTION\n\n"
         "Projection of a data\n"
         "Probability of the projected data: 0.3679\n"
         "Computing Time for PCA program: T sec \n   for an image 4x3 and 2 principal "
         "components\n\n"
         "End PCA program\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.iMode);
        Inputs in;
        if (c.iMode == 0)
            Decomposition(in, 2, 0);
        else
            UnitModelCall(in, c.iMode, 0);
        // The model modes are asked for all their outputs, two or three, which is what makes
        // outputs.back() the probability in both.
        TestHostResult r = TestHostCall(c.iMode == 1 ? 2 : 3, in.View());
        ASSERT_FALSE(r.bError) << r.error.sMessage;
        std::string s = TestHostTakePrinted();
        // The pattern requires the exact number of decimals: with 5, a time of 0.00123 becomes T,
        // while 0.001 stays in the text and fails the comparison.
        std::regex time("program: [0-9]+\\.[0-9]{" + std::to_string(c.iDecimals) + "} sec");
        EXPECT_EQ(std::regex_replace(s, time, "program: T sec"), c.pcText);
        if (c.iMode != 0) {
            EXPECT_EQ(TestHostValues(r.outputs[0]), rebuilt);
            if (c.iMode == 2) {
                EXPECT_EQ(TestHostValues(r.outputs[1]), std::vector<float>({2.0f, 1.0f}));
            }
            EXPECT_EQ(TestHostValues(r.outputs.back()), std::vector<float>({fExp1}));
        }
        TestHostRelease(r);
    }
}

// The failure lines, the closing line, then varnik_mex:memory with no output and nothing left.
TEST(VarnikGateway, AllocationFailureInEachTableRaisesMemoryAfterItsLines)
{
    // A clean call first counts the allocation requests; the call is then repeated with request 1,
    // 2 and so on failing. This works because the same inputs lead to the same requests up to the
    // one that fails.
    struct Mode {
        int iMode;
        const char *pcError;
        bool bTiming; // the model modes print the time after a failure too
    } modes[] = {{0, "Error in PCA: MODE_PCA_DECOMPOSITION\n", false},
                 {1, "Error in PCA: MODE_PCA_RECONSTRUCTION\n", true},
                 {2, "Error in PCA: MODE_PCA_PROJECTION\n", true}};
    for (const Mode &mode : modes) {
        Inputs in;
        if (mode.iMode == 0)
            Decomposition(in, 0, 0);
        else
            ModelCall(in, mode.iMode, 2, 0);
        // The inputs are built before this reset, so the count read below covers the gateway call
        // alone.
        FaultAllocReset();
        TestHostResult ok = TestHostCall(1, in.View());
        TestHostRelease(ok);
        TestHostTakePrinted();
        long iRequests = FaultAllocRequests();
        // Counts the requests whose failure ends the call, not the tables: 14, 6 and 8 for modes
        // 0, 1 and 2.
        int iTables = 0;
        for (long k = 1; k <= iRequests; k++) {
            SCOPED_TRACE(std::to_string(mode.iMode) + " request " + std::to_string(k));
            FaultAllocReset();
            FaultAllocFailAt(k);
            long iLive = TestHostLiveArrays();
            TestHostResult r = TestHostCall(1, in.View());
            std::string s = TestHostTakePrinted();
            // Must hold for every k, also when the failed request was scratch and the call went on
            // to succeed.
            EXPECT_EQ(FaultAllocLive(), 0);
            // The printed line decides whether the request was fatal, and the next check ties the
            // raised error to it: neither may occur without the other.
            bool bFailed = s.find(mode.pcError) != std::string::npos;
            EXPECT_EQ(r.bError, bFailed) << r.error.sId;
            if (bFailed) {
                iTables++;
                EXPECT_EQ(r.error.sId, "varnik_mex:memory");
                EXPECT_NE(s.find("Memory allocation failure "), std::string::npos);
                EXPECT_NE(s.find("\nMemory allocation failure for "), std::string::npos);
                EXPECT_EQ(TestHostLiveArrays(), iLive);
                for (mxArray *pa : r.outputs)
                    EXPECT_EQ(pa, nullptr);
                EXPECT_EQ(s.find("Computing Time") != std::string::npos, mode.bTiming);
                // The closing line with its two line breaks is 17 characters long. The error line
                // already found in s is longer than that, so the subtraction cannot wrap.
                EXPECT_EQ(s.substr(s.size() - 17), "End PCA program\n\n");
            }
            TestHostRelease(r);
        }
        // two requests per table (pointer table, lines): 7 tables in the decomposition, 3 in the
        // reconstruction, 4 in the projection; the other requests are scratch with a fallback
        EXPECT_EQ(iTables, 2 * (mode.iMode == 0 ? 7 : (mode.iMode == 1 ? 3 : 4)));
    }
    FaultAllocReset();
}

// Training shapes holding NaN or an infinity are refused before any work; the other modes take
// non-finite data as they are (NaN in, NaN out).
TEST(VarnikGateway, NonFiniteTrainingShapesAreRefusedBeforeAnyWork)
{
    for (float fBad : {NAN, INFINITY, -INFINITY}) {
        // The first element, the last one (35) and one inside the second shape (17), so a scan
        // that stops early or covers only one shape is noticed. The message counts from 1: element
        // 17 is reported as 18.
        for (size_t iSpot : {size_t(0), size_t(M * N * K - 1), size_t(M * N + 5)}) {
            Inputs in;
            // The call is loud, so the empty text checked below shows that the refusal comes
            // before the first printed line; zero allocation requests show that no work memory was
            // obtained.
            Decomposition(in, 0, 0);
            std::vector<float> v = TrainingValues();
            v[iSpot] = fBad;
            Replace(in, 1, TestHostSingle3(M, N, K, v));
            FaultAllocReset();
            TestHostResult r = TestHostCall(4, in.View());
            EXPECT_TRUE(r.bError);
            EXPECT_EQ(r.error.sId, "varnik_mex:value");
            EXPECT_EQ(r.error.sMessage, "input 2 (shapes) must be finite (element " +
                                            std::to_string(iSpot + 1) + " is not)");
            EXPECT_EQ(FaultAllocRequests(), 0);
            EXPECT_EQ(TestHostTakePrinted(), "");
            TestHostRelease(r);
        }
    }
    Inputs in;
    ModelCall(in, 2, 2, 1);
    std::vector<float> shape(M * N, 1.0f);
    // One NaN pixel is enough to make a sum over the pixels NaN, whatever the weight of that pixel
    // in the mode.
    shape[3] = NAN;
    Replace(in, 4, TestHostSingle(M, N, shape));
    TestHostResult r = TestHostCall(3, in.View());
    ASSERT_FALSE(r.bError) << r.error.sMessage;
    EXPECT_TRUE(std::isnan(TestHostValues(r.outputs[1])[0]));
    TestHostRelease(r);
}

// Finite training shapes whose dual matrix (around 1e20) or modes (a large common offset)
// overflow single precision: the decomposition's lines, the closing line, then varnik_mex:failed
// naming the cause, with no output and nothing left obtained.
TEST(VarnikGateway, OverflowingDecompositionRaisesFailedNamingTheCause)
{
    struct Case {
        // All inputs remain finite, so they pass the check on the shapes. At 1e20 products reach
        // about 1e40, beyond the float limit of 3.4e38. The training values stay below 1.4 in
        // size, so -2e38 gives at most 2.8e38. Near 1e19 floats are about 1e12 apart, so adding
        // the offset turns all 36 values into the same number.
        float fScale, fOffset;
        const char *pcLine, *pcCause;
    } cases[] = {
        {1e20f, 0, "Eigen-decomposition failure for ppfT\n",
         "MODE_PCA_DECOMPOSITION failed: the dual covariance matrix of the training shapes "
         "overflows single precision (values too large)"},
        {-2e38f, 0, "Eigen-decomposition failure for ppfT\n",
         "MODE_PCA_DECOMPOSITION failed: the dual covariance matrix of the training shapes "
         "overflows single precision (values too large)"},
        {1, 1e19f, "Normalisation failure for ppfU\n",
         "MODE_PCA_DECOMPOSITION failed: the modes of the training shapes overflow single "
         "precision (values too large)"},
    };
    for (const Case &c : cases) {
        // The failure lines are printed even when quiet is 1; quiet drops only the closing line
        // from the expected tail.
        for (int iQuiet : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.fScale << " + " << c.fOffset << " quiet " << iQuiet);
            Inputs in;
            Decomposition(in, 0, iQuiet);
            std::vector<float> v = TrainingValues();
            for (float &f : v)
                f = f * c.fScale + c.fOffset;
            Replace(in, 1, TestHostSingle3(M, N, K, v));
            FaultAllocReset();
            const long iLive = TestHostLiveArrays();
            TestHostResult r = TestHostCall(4, in.View());
            ASSERT_TRUE(r.bError);
            EXPECT_EQ(r.error.sId, "varnik_mex:failed");
            EXPECT_EQ(r.error.sMessage, c.pcCause);
            const std::string s = TestHostTakePrinted();
            const std::string sTail = std::string(c.pcLine) + "Error in PCA: MODE_PCA_DECOMPOSITION\n" +
                                      (iQuiet ? "" : "End PCA program\n\n");
            // Stops the test here if the text is too short, since the unsigned subtraction below
            // would wrap.
            ASSERT_GE(s.size(), sTail.size()) << s;
            EXPECT_EQ(s.substr(s.size() - sTail.size()), sTail);
            for (mxArray *pa : r.outputs)
                EXPECT_EQ(pa, nullptr);
            EXPECT_EQ(FaultAllocLive(), 0);
            EXPECT_EQ(TestHostLiveArrays(), iLive);
        }
    }
}

// Only the outputs asked for are created, after the work; each creation the host refuses raises
// varnik_mex:memory with the work memory released and the outputs made before it destroyed.
TEST(VarnikGateway, OnlyTheOutputsAskedForAreCreatedAndARefusedOneRaisesMemory)
{
    // iOutputs is the largest number of outputs the mode accepts; the loop tries every number from
    // 0 up to it.
    struct Mode {
        int iMode, iOutputs;
    } modes[] = {{0, 4}, {1, 2}, {2, 3}};
    for (const Mode &mode : modes) {
        for (int nlhs = 0; nlhs <= mode.iOutputs; nlhs++) {
            const long iAsked = nlhs > 1 ? nlhs : 1;
            Inputs in;
            if (mode.iMode == 0)
                Decomposition(in, 0, 0);
            else
                ModelCall(in, mode.iMode, 2, 0);
            const long iLive = TestHostLiveArrays();
            // 0 means that no creation is refused. The call comes after the inputs are built, so
            // that the creations counted below are those of the gateway.
            TestHostFailCreateAt(0);
            TestHostResult ok = TestHostCall(nlhs, in.View());
            ASSERT_FALSE(ok.bError);
            EXPECT_EQ(TestHostCreations(), iAsked);
            TestHostRelease(ok);
            const std::string sOk = TestHostTakePrinted();
            for (long k = 1; k <= iAsked; k++) {
                SCOPED_TRACE(testing::Message() << "mode " << mode.iMode << " nlhs " << nlhs
                                                << " creation " << k);
                FaultAllocReset();
                TestHostFailCreateAt(k);
                TestHostResult r = TestHostCall(nlhs, in.View());
                ASSERT_TRUE(r.bError);
                EXPECT_EQ(r.error.sId, "varnik_mex:memory");
                // The number in the message is the refused output, counted from 1. Since it equals
                // k, the outputs must be created in order.
                EXPECT_EQ(r.error.sMessage.find("out of memory for output " + std::to_string(k) + " ("), 0u)
                    << r.error.sMessage;
                EXPECT_EQ(FaultAllocLive(), 0);
                // Checked without releasing anything first: when creation 3 is refused, outputs 1
                // and 2 must already have been destroyed by the gateway.
                EXPECT_EQ(TestHostLiveArrays(), iLive);
                const std::string s = TestHostTakePrinted();
                EXPECT_EQ(s.substr(s.size() - 17), "End PCA program\n\n");
                // The probability line may appear only once all outputs exist, so a refused output
                // must leave it out even though the work was done.
                EXPECT_EQ(s.find("Probability"), std::string::npos);
            }
        }
    }
    // Turns the refusals off again, so that the arrays of later tests can be created.
    TestHostFailCreateAt(0);
    FaultAllocReset();
    EXPECT_EQ(TestHostBadDestroys(), 0);
}

// Messages count inputs from 1 and use the README's names.
TEST(VarnikGateway, MessagesNumberInputsFromOne)
{
    // The same slot can have a different name in each mode: index 4 is input 5, called
    // coefficients in mode 1 and shapeIn in mode 2.
    struct Case {
        int iMode;
        size_t iInput; // 0-based
        bool bDouble;  // replaced by a double scalar, else by an int32 of iValue
        int iValue;
        const char *pcId, *pcMessage;
    } cases[] = {
        {0, 0, false, 5, "varnik_mex:value",
         "input 1 (mode) must be 0 (MODE_PCA_DECOMPOSITION), 1 (MODE_PCA_RECONSTRUCTION) or 2 "
         "(MODE_PCA_PROJECTION), got 5"},
        {0, 1, true, 0, "varnik_mex:class", "input 2 (shapes) must be a real, non-sparse single array"},
        {0, 3, false, 0, "varnik_mex:value", "input 4 (M) must be positive, got 0"},
        {0, 5, true, 0, "varnik_mex:class", "input 6 (goodness) must be a real, non-sparse single array"},
        {0, 6, false, 9, "varnik_mex:value", "input 7 (nbModes) must not exceed K = 3, got 9"},
        {0, 7, true, 0, "varnik_mex:class", "input 8 (quiet) must be a real, non-sparse int32 array"},
        {1, 2, true, 0, "varnik_mex:class", "input 3 (eigenvalues) must be a real, non-sparse single array"},
        {1, 4, true, 0, "varnik_mex:class", "input 5 (coefficients) must be a real, non-sparse single array"},
        {2, 4, true, 0, "varnik_mex:class", "input 5 (shapeIn) must be a real, non-sparse single array"},
        {2, 3, true, 0, "varnik_mex:class", "input 4 (meanShape) must be a real, non-sparse single array"},
        {2, 5, false, 0, "varnik_mex:value", "input 6 (p) must be positive, got 0"},
        {2, 8, true, 0, "varnik_mex:class", "input 9 (quiet) must be a real, non-sparse int32 array"},
    };
    for (const Case &c : cases) {
        Inputs in;
        if (c.iMode == 0)
            Decomposition(in);
        else
            ModelCall(in, c.iMode);
        Replace(in, c.iInput, c.bDouble ? TestHostArrayOf(mxDOUBLE_CLASS, 1, 1) : TestHostInt32(c.iValue));
        // One output is accepted in all modes, so the number of outputs cannot be the reason for
        // the refusal.
        TestHostResult r = TestHostCall(1, in.View());
        EXPECT_TRUE(r.bError);
        EXPECT_EQ(r.error.sId, c.pcId);
        EXPECT_EQ(r.error.sMessage, c.pcMessage);
        TestHostRelease(r);
    }
}
