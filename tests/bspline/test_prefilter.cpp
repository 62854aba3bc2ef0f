#include "bspline/bspline_images.h"
#include "parallel/parallel_for.h"
#include "support/capture_print.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <limits>
#include <random>
#include <vector>

namespace {

std::vector<float> RandomImage(int N, int M, unsigned iSeed)
{
    std::mt19937 engine(iSeed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v((size_t)N * M);
    for (float &f : v)
        f = value(engine);
    return v;
}

// The filter written line by line through the copies: rows first, then (optionally) columns.
void FilterLineByLine(std::vector<float> &image, int N, int M, int iDegree, bool bColumns)
{
    float afPoles[2];
    const int iPoles = bspline_poles(iDegree, afPoles);
    std::vector<float> line(N > M ? N : M);
    for (int y = 0; y < M; y++) {
        bspline_row_out(image.data(), N, M, y, line.data());
        bspline_filter_line(line.data(), N, afPoles, iPoles);
        bspline_row_in(image.data(), N, M, y, line.data());
    }
    if (!bColumns)
        return;
    for (int x = 0; x < N; x++) {
        bspline_column_out(image.data(), M, x, line.data());
        bspline_filter_line(line.data(), M, afPoles, iPoles);
        bspline_column_in(image.data(), M, x, line.data());
    }
}

bool SameBits(const std::vector<float> &a, const std::vector<float> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

TEST(BsplinePrefilter, PolesAreTheClosedFormsOfEachDegree)
{
    struct Case {
        int iDegree, iPoles;
        double d1, d2;
    } cases[] = {{2, 1, -0.1715729, 0}, {3, 1, -0.2679492, 0}, {4, 2, -0.3613412, -0.0137254},
                 {5, 2, -0.4305753, -0.0430963}};
    for (const Case &c : cases) {
        float afPoles[2] = {0, 0};
        ASSERT_EQ(bspline_poles(c.iDegree, afPoles), c.iPoles) << c.iDegree;
        EXPECT_NEAR(afPoles[0], c.d1, 1e-7) << c.iDegree;
        if (c.iPoles == 2) {
            EXPECT_NEAR(afPoles[1], c.d2, 1e-7) << c.iDegree;
        }
    }
}

TEST(BsplinePrefilter, RejectsDegreesOutsideTwoToFive)
{
    for (int iDegree : {0, 1, 6, -3}) {
        std::vector<float> image = RandomImage(4, 3, 1), before = image;
        CapturedText();
        EXPECT_EQ(bspline_coefficients(image.data(), 4, 3, iDegree), 0);
        EXPECT_EQ(CapturedText(), "\nInvalid spline degree");
        EXPECT_TRUE(SameBits(image, before));
    }
}

// The tiled image passes do exactly the arithmetic of the line routines, including tile and group
// remainders, lines of length 1 and 2, and both poles of degrees 4 and 5.
TEST(BsplinePrefilter, ImagePassesEqualTheLineRoutinesBitForBit)
{
    const int aiSizes[][2] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {2, 7}, {7, 2}, {3, 5},
                              {9, 64}, {70, 130}, {130, 70}};
    for (int iDegree = 2; iDegree <= 5; iDegree++)
        for (const auto &size : aiSizes) {
            const int N = size[0], M = size[1];
            std::vector<float> fast = RandomImage(N, M, 7 * N + M), reference = fast;
            ASSERT_EQ(bspline_coefficients(fast.data(), N, M, iDegree), 1);
            FilterLineByLine(reference, N, M, iDegree, true);
            EXPECT_TRUE(SameBits(fast, reference)) << "degree " << iDegree << " N " << N << " M " << M;
        }
    EXPECT_EQ(CapturedText(), "");
}

// Whole lines converted in single precision, only the poles and z^(L-1) evaluated in double:
// the expected values were evaluated operation by operation in float (gain, then per pole in table
// order the exact causal sum, the causal pass, the anti-causal start and pass). Lines of length 2
// have no middle terms in the causal sum; the two poles of degrees 4 and 5 do not commute in float.
TEST(BsplinePrefilter, LinesConvertBitForBitInSinglePrecision)
{
    const float afInput[] = {1.0f, -2.0f, 0.5f, 3.0f, -1.5f};
    const struct {
        int iDegree, L;
        float afExpected[5];
    } cases[] = {
        {2, 2, {2.5f, -3.49999976f}},
        {2, 5, {2.37867665f, -3.13602924f, 0.4375f, 4.51102972f, -3.50367665f}},
        {3, 2, {4.00000048f, -5.00000048f}},
        {3, 5, {3.47321439f, -3.94642901f, 0.312499911f, 5.69642925f, -5.09821463f}},
        {4, 2, {6.69999981f, -7.69999886f}},
        {4, 5, {4.98001146f, -5.00980806f, 0.0440787189f, 7.43480778f, -7.41816998f}},
        {5, 2, {10.75f, -11.75f}},
        {5, 5, {6.69180584f, -6.17073011f, -0.390624881f, 9.60822964f, -10.2855568f}},
    };
    for (const auto &c : cases) {
        float afPoles[2];
        const int iPoles = bspline_poles(c.iDegree, afPoles);
        std::vector<float> line(afInput, afInput + c.L);
        bspline_filter_line(line.data(), c.L, afPoles, iPoles);
        for (int k = 0; k < c.L; k++)
            EXPECT_EQ(line[k], c.afExpected[k]) << "degree " << c.iDegree << " L " << c.L << " k " << k;
    }
}

TEST(BsplinePrefilter, ConstantImageStaysConstant)
{
    for (int iDegree = 2; iDegree <= 5; iDegree++) {
        std::vector<float> image(6 * 4, 3.5f);
        ASSERT_EQ(bspline_coefficients(image.data(), 6, 4, iDegree), 1);
        for (float f : image)
            EXPECT_NEAR(f, 3.5f, 1e-5) << iDegree;
    }
}

TEST(BsplinePrefilter, LineOfLengthOneIsLeftAlone)
{
    std::vector<float> image = RandomImage(1, 6, 3), reference = image;
    ASSERT_EQ(bspline_coefficients(image.data(), 1, 6, 3), 1); // rows of length 1
    FilterLineByLine(reference, 1, 6, 3, true);
    EXPECT_TRUE(SameBits(image, reference));
    float afLine[1] = {0.25f}, afPole[1] = {-0.5f};
    bspline_filter_line(afLine, 1, afPole, 1);
    EXPECT_EQ(afLine[0], 0.25f);
}

// Coefficients evaluated at the grid points give back the samples wherever the support fits.
TEST(BsplinePrefilter, InterpolationAtGridPointsReturnsTheSamples)
{
    const int N = 11, M = 8;
    for (int iDegree = 2; iDegree <= 5; iDegree++) {
        const std::vector<float> samples = RandomImage(N, M, 11);
        std::vector<float> coef = samples;
        ASSERT_EQ(bspline_coefficients(coef.data(), N, M, iDegree), 1);
        const int h = iDegree / 2;
        for (int x = h; x + iDegree - h < N; x++)
            for (int y = h; y + iDegree - h < M; y++)
                EXPECT_NEAR(bspline_interpol(coef.data(), N, M, (float)x, (float)y, iDegree, 99.0f),
                            samples[(size_t)x * M + y], 2e-6)
                    << "degree " << iDegree << " at " << x << "," << y;
    }
}

TEST(BsplinePrefilter, FailedRowBufferLeavesTheImageUnchanged)
{
    std::vector<float> image = RandomImage(5, 4, 5), before = image;
    FaultAllocReset();
    FaultAllocFailAt(1);
    CapturedText();
    EXPECT_EQ(bspline_coefficients(image.data(), 5, 4, 3), 0);
    EXPECT_EQ(CapturedText(), "\nRow allocation failed 1\n");
    EXPECT_TRUE(SameBits(image, before));
    EXPECT_EQ(FaultAllocLive(), 0);
    FaultAllocReset();
}

TEST(BsplinePrefilter, FailedColumnBufferLeavesTheRowsFiltered)
{
    for (int iDegree : {3, 5}) {
        std::vector<float> image = RandomImage(5, 4, 6), rowsOnly = image;
        FilterLineByLine(rowsOnly, 5, 4, iDegree, false);
        FaultAllocReset();
        FaultAllocFailAt(2);
        CapturedText();
        EXPECT_EQ(bspline_coefficients(image.data(), 5, 4, iDegree), 0);
        EXPECT_EQ(CapturedText(), "\nColumn allocation failed 1\n");
        EXPECT_TRUE(SameBits(image, rowsOnly));
        EXPECT_EQ(FaultAllocLive(), 0);
        FaultAllocReset();
    }
}

// The variant on the caller's work memory gives the same coefficients whatever that memory held,
// obtains nothing and prints nothing; an invalid degree leaves the image alone, silently.
TEST(BsplinePrefilter, CallersWorkMemoryGivesTheSameCoefficients)
{
    const int aaiSizes[][2] = {{13, 9}, {1, 7}, {6, 1}, {2, 2}, {40, 17}};
    for (int iDegree = 2; iDegree <= 5; iDegree++)
        for (const auto &aiSize : aaiSizes) {
            const int N = aiSize[0], M = aiSize[1];
            SCOPED_TRACE(testing::Message() << "degree " << iDegree << ", " << N << "x" << M);
            std::vector<float> afExpected = RandomImage(N, M, 7u + iDegree);
            std::vector<float> afImage = afExpected;
            ASSERT_EQ(1, bspline_coefficients(afExpected.data(), N, M, iDegree));
            std::vector<float> afWork(bspline_coefficients_work(N, M), 1e30f);
            CapturedText();
            FaultAllocReset();
            ASSERT_EQ(1, bspline_coefficients_with(afImage.data(), N, M, iDegree, afWork.data()));
            EXPECT_EQ(0, FaultAllocRequests());
            EXPECT_EQ("", CapturedText());
            EXPECT_EQ(0, std::memcmp(afExpected.data(), afImage.data(),
                                     afImage.size() * sizeof(float)));
        }
    std::vector<float> afImage = RandomImage(5, 4, 3u), afBefore = afImage;
    std::vector<float> afWork(bspline_coefficients_work(5, 4));
    EXPECT_EQ(0, bspline_coefficients_with(afImage.data(), 5, 4, 6, afWork.data()));
    EXPECT_EQ(afBefore, afImage);
    EXPECT_EQ("", CapturedText());
}

namespace {

// Samples of one of several kinds: ordinary values, values with NaN and infinities among them,
// denormals and signed zeros, magnitudes near the float limit (sums overflow), exponents spread
// over +-60 binary orders.
std::vector<float> SampleImage(int N, int M, int iKind, unsigned iSeed)
{
    std::mt19937 engine(iSeed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 15), exponent(-60, 60);
    std::vector<float> v((size_t)N * M);
    for (float &f : v) {
        f = value(engine);
        const int iPick = pick(engine);
        switch (iKind) {
        case 1:
            if (iPick == 0)
                f = std::numeric_limits<float>::quiet_NaN();
            else if (iPick == 1)
                f = std::numeric_limits<float>::infinity();
            else if (iPick == 2)
                f = -std::numeric_limits<float>::infinity();
            break;
        case 2:
            f = iPick == 0 ? 0.0f : iPick == 1 ? -0.0f : f * 1e-39f;
            break;
        case 3:
            f *= 3.0e38f;
            break;
        case 4:
            f = std::ldexp(f, exponent(engine));
            break;
        default:
            break;
        }
    }
    return v;
}

// The first element whose bits differ, with both bit patterns, or "" when there is none. Two
// NaNs count as equal: which of two NaN operands a sum passes on (and so the sign of the result)
// follows the operand order the compiler chose for that build, in either routine.
std::string FirstDifference(const std::vector<float> &a, const std::vector<float> &b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        uint32_t u, v;
        std::memcpy(&u, &a[i], sizeof u);
        std::memcpy(&v, &b[i], sizeof v);
        if (u != v && !(std::isnan(a[i]) && std::isnan(b[i]))) {
            char ac[64];
            std::snprintf(ac, sizeof ac, "element %zu: %08x against %08x", i, (unsigned)u,
                          (unsigned)v);
            return ac;
        }
    }
    return a.size() == b.size() ? "" : "sizes differ";
}

struct ThreadSetting {
    ThreadSetting(int iThreads)
    {
        parallel_set_threads(iThreads);
        parallel_set_min_points(1); // every tile and block a chunk of its own
    }
    ~ThreadSetting()
    {
        parallel_set_min_points(0);
        parallel_set_threads(0);
        parallel_release();
    }
};

} // namespace

// Every entry point equals the line routines bit for bit on many shapes (all of 1..9 x 1..9,
// tile and block remainders, lines shorter than a transposed block), every degree, samples with
// NaN, infinities, denormals and overflowing sums, on 1, 2 and 8 threads with a chunk per tile;
// the work memory and the target of the copying variant start full of rubbish.
TEST(BsplinePrefilter, EveryEntryEqualsTheLineRoutinesBitForBit)
{
    std::vector<std::pair<int, int>> sizes;
    for (int N = 1; N <= 9; N++)
        for (int M = 1; M <= 9; M++)
            sizes.push_back({N, M});
    const int aiMore[][2] = {{16, 16}, {17, 33}, {33, 17}, {31, 65}, {65, 31}, {1, 70},
                             {70, 1},  {2, 130}, {130, 3}, {64, 64}, {67, 129}, {217, 180},
                             {40, 8},  {8, 40},  {24, 23}, {100, 71}};
    for (const auto &a : aiMore)
        sizes.push_back({a[0], a[1]});
    const float fRubbish = std::numeric_limits<float>::quiet_NaN();
    for (int iThreads : {1, 2, 8}) {
        ThreadSetting sThreads(iThreads);
        for (const auto &size : sizes) {
            const int N = size.first, M = size.second;
            const bool bLarge = (size_t)N * M > 1000;
            for (int iDegree = 2; iDegree <= 5; iDegree++)
                for (int iKind = 0; iKind < 5; iKind++) {
                    if (bLarge && iThreads != 8 && iKind != 1 && iDegree != 3)
                        continue;
                    SCOPED_TRACE(testing::Message() << N << "x" << M << ", degree " << iDegree
                                                    << ", kind " << iKind << ", threads "
                                                    << iThreads);
                    const std::vector<float> source =
                        SampleImage(N, M, iKind, 131u * N + 7u * M + iKind);
                    std::vector<float> reference = source;
                    FilterLineByLine(reference, N, M, iDegree, true);

                    std::vector<float> image = source;
                    ASSERT_EQ(1, bspline_coefficients(image.data(), N, M, iDegree));
                    EXPECT_EQ("", FirstDifference(image, reference)) << "allocating";

                    std::vector<float> work(bspline_coefficients_work(N, M), fRubbish);
                    image = source;
                    ASSERT_EQ(1, bspline_coefficients_with(image.data(), N, M, iDegree, work.data()));
                    EXPECT_EQ("", FirstDifference(image, reference)) << "on work memory";

                    std::vector<float> target((size_t)N * M, fRubbish);
                    std::fill(work.begin(), work.end(), -1e30f);
                    ASSERT_EQ(1, bspline_coefficients_from(source.data(), target.data(), N, M,
                                                           iDegree, work.data()));
                    EXPECT_EQ("", FirstDifference(target, reference)) << "copying";

                    image = source;
                    ASSERT_EQ(1, bspline_coefficients_from(image.data(), image.data(), N, M,
                                                           iDegree, work.data()));
                    EXPECT_EQ("", FirstDifference(image, reference)) << "copying in place";

                    std::vector<std::vector<float>> columns(N);
                    std::vector<const float *> columnStarts(N);
                    for (int x = 0; x < N; x++) {
                        columns[x].assign(source.begin() + (ptrdiff_t)x * M,
                                          source.begin() + (ptrdiff_t)(x + 1) * M);
                        columnStarts[x] = columns[x].data();
                    }
                    std::fill(target.begin(), target.end(), fRubbish);
                    ASSERT_EQ(1, bspline_coefficients_from_columns(columnStarts.data(), target.data(),
                                                                   N, M, iDegree, work.data()));
                    EXPECT_EQ("", FirstDifference(target, reference)) << "copying from columns";
                }
        }
    }
    EXPECT_EQ(CapturedText(), "");
}

// The copying variants leave their source alone, write nothing for an invalid degree, and obtain
// nothing.
TEST(BsplinePrefilter, CopyingVariantsKeepTheSourceAndRefuseBadDegrees)
{
    const int N = 19, M = 11;
    const std::vector<float> source = SampleImage(N, M, 0, 5u);
    std::vector<float> keep = source, target((size_t)N * M, 2.0f), before = target;
    std::vector<float> work(bspline_coefficients_work(N, M));
    FaultAllocReset();
    EXPECT_EQ(0, bspline_coefficients_from(keep.data(), target.data(), N, M, 6, work.data()));
    EXPECT_TRUE(SameBits(target, before));
    ASSERT_EQ(1, bspline_coefficients_from(keep.data(), target.data(), N, M, 3, work.data()));
    EXPECT_EQ(0, FaultAllocRequests());
    EXPECT_TRUE(SameBits(keep, source));
    EXPECT_FALSE(SameBits(target, before));
    std::vector<const float *> columnStarts(N);
    for (int x = 0; x < N; x++)
        columnStarts[x] = keep.data() + (size_t)x * M;
    std::vector<float> fromColumns = before;
    EXPECT_EQ(0, bspline_coefficients_from_columns(columnStarts.data(), fromColumns.data(), N, M,
                                                   1, work.data()));
    EXPECT_TRUE(SameBits(fromColumns, before));
    ASSERT_EQ(1, bspline_coefficients_from_columns(columnStarts.data(), fromColumns.data(), N, M,
                                                   3, work.data()));
    EXPECT_TRUE(SameBits(fromColumns, target));
    EXPECT_TRUE(SameBits(keep, source));
    EXPECT_EQ(0, FaultAllocRequests());
    EXPECT_EQ(CapturedText(), "");
}

// A conversion limited to some columns makes each of them exactly as the whole conversion does
// (bit for bit against the line routines), writes no other column and finds the largest
// magnitude of those it made (NaN left out): patterns of none, one,
// all, runs across the 32-column blocks and scattered columns, on shapes with block and tile
// remainders, every degree, flat and column sources and in place, on 1, 2 and 8 threads.
TEST(BsplinePrefilter, ColumnsLeftOutAreNotWrittenTheOthersAreExact)
{
    const int aiSizes[][2] = {{1, 9}, {2, 5}, {7, 3}, {9, 1}, {33, 17}, {70, 65}, {97, 130},
                              {130, 31}, {64, 64}};
    const float fUnwritten = -12345.0f;
    for (int iThreads : {1, 2, 8}) {
        ThreadSetting sThreads(iThreads);
        for (const auto &a : aiSizes) {
            const int N = a[0], M = a[1];
            std::vector<std::vector<unsigned char>> patterns;
            patterns.push_back(std::vector<unsigned char>(N, 0));
            patterns.push_back(std::vector<unsigned char>(N, 1));
            std::vector<unsigned char> v(N, 0);
            v[N - 1] = 1;
            patterns.push_back(v);
            v.assign(N, 0);
            v[0] = 1;
            patterns.push_back(v);
            v.assign(N, 0);
            for (int x = N / 4; x < (3 * N) / 4 + 1 && x < N; x++)
                v[x] = 2; // any nonzero flag
            patterns.push_back(v);
            v.assign(N, 0);
            std::mt19937 engine(11u * N + M);
            for (int x = 0; x < N; x++)
                v[x] = (engine() % 3) == 0;
            patterns.push_back(v);
            for (int iDegree = 2; iDegree <= 5; iDegree++)
                for (size_t iPattern = 0; iPattern < patterns.size(); iPattern++) {
                    if (iThreads != 1 && iDegree != 3)
                        continue;
                    SCOPED_TRACE(testing::Message() << N << "x" << M << ", degree " << iDegree
                                                    << ", pattern " << iPattern << ", threads "
                                                    << iThreads);
                    const std::vector<unsigned char> &pc = patterns[iPattern];
                    const std::vector<float> source =
                        SampleImage(N, M, iPattern % 5, 17u * N + 3u * M + iPattern);
                    std::vector<float> whole = source;
                    FilterLineByLine(whole, N, M, iDegree, true);
                    // the expectation: marked columns as the whole conversion, the others
                    // untouched (in place: the samples)
                    auto Expected = [&](const std::vector<float> &before) {
                        std::vector<float> e = before;
                        for (int x = 0; x < N; x++)
                            if (pc[x])
                                std::copy(whole.begin() + (ptrdiff_t)x * M,
                                          whole.begin() + (ptrdiff_t)(x + 1) * M,
                                          e.begin() + (ptrdiff_t)x * M);
                        return e;
                    };
                    std::vector<float> work(bspline_coefficients_work(N, M), 7e30f);
                    std::vector<float> target((size_t)N * M, fUnwritten);
                    const std::vector<float> blank = target;
                    float fLargest = -1.0f;
                    ASSERT_EQ(1, bspline_coefficients_from(source.data(), target.data(), N, M,
                                                           iDegree, work.data(), pc.data(),
                                                           &fLargest));
                    EXPECT_EQ("", FirstDifference(target, Expected(blank))) << "copying";
                    // the largest magnitude of the coefficients made, NaN left out
                    float fWant = 0.0f;
                    for (int x = 0; x < N; x++)
                        for (int y = 0; pc[x] && y < M; y++) {
                            const float f = std::fabs(whole[(size_t)x * M + y]);
                            fWant = f > fWant ? f : fWant;
                        }
                    EXPECT_EQ(0, std::memcmp(&fWant, &fLargest, sizeof fWant))
                        << fWant << " against " << fLargest;

                    std::vector<float> image = source;
                    ASSERT_EQ(1, bspline_coefficients_from(image.data(), image.data(), N, M,
                                                           iDegree, work.data(), pc.data()));
                    EXPECT_EQ("", FirstDifference(image, Expected(source))) << "in place";

                    std::vector<const float *> columnStarts(N);
                    for (int x = 0; x < N; x++)
                        columnStarts[x] = source.data() + (size_t)x * M;
                    target = blank;
                    fLargest = -1.0f;
                    ASSERT_EQ(1, bspline_coefficients_from_columns(columnStarts.data(),
                                                                   target.data(), N, M, iDegree,
                                                                   work.data(), pc.data(),
                                                                   &fLargest));
                    EXPECT_EQ("", FirstDifference(target, Expected(blank))) << "from columns";
                    EXPECT_EQ(0, std::memcmp(&fWant, &fLargest, sizeof fWant));
                    // every column, the largest found alike
                    std::vector<unsigned char> all(N, 1);
                    ASSERT_EQ(1, bspline_coefficients_from(source.data(), target.data(), N, M,
                                                           iDegree, work.data(), nullptr,
                                                           &fLargest));
                    float fAll = 0.0f;
                    for (float f : whole)
                        fAll = std::fabs(f) > fAll ? std::fabs(f) : fAll;
                    EXPECT_EQ(0, std::memcmp(&fAll, &fLargest, sizeof fAll));
                }
        }
    }
    EXPECT_EQ(CapturedText(), "");
}
