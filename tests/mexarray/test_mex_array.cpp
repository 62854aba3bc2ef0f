// The array records of our own hosts: the sizes after the host rules, exactly sized zero-filled
// data, refused sizes, records over a caller's buffer, the scalar of each class, the error call.
#include "mexarray/mex_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::vector<mwSize> Dims(const mxArray *pa)
{
    return std::vector<mwSize>(mxGetDimensions(pa), mxGetDimensions(pa) + mxGetNumberOfDimensions(pa));
}

struct SizeCase {
    std::vector<mwSize> in;
    std::vector<mwSize> dims; // as the accessors give them
    size_t M, N, iNumel;
};

TEST(MexArray, SizesFollowTheHostRules)
{
    const SizeCase cases[] = {
        {{}, {1, 1}, 1, 1, 1},
        {{4}, {4, 1}, 4, 1, 4},
        {{3, 5}, {3, 5}, 3, 5, 15},
        {{3, 5, 1}, {3, 5}, 3, 5, 15},
        {{3, 1, 1, 1}, {3, 1}, 3, 1, 3},
        {{3, 5, 2}, {3, 5, 2}, 3, 10, 30},
        {{3, 5, 1, 2}, {3, 5, 1, 2}, 3, 10, 30},
        {{2, 3, 4, 1}, {2, 3, 4}, 2, 12, 24},
        {{0, 5}, {0, 5}, 0, 5, 0},
        {{1, 0, 1}, {1, 0}, 1, 0, 0},
    };
    for (const SizeCase &c : cases) {
        mxArray *pa = MexArrayNew(c.in.size(), c.in.data(), mxSINGLE_CLASS, mxREAL);
        ASSERT_NE(pa, nullptr);
        EXPECT_EQ(Dims(pa), c.dims);
        EXPECT_EQ(mxGetM(pa), c.M);
        EXPECT_EQ(mxGetN(pa), c.N);
        EXPECT_EQ(mxGetNumberOfElements(pa), c.iNumel);
        EXPECT_EQ(mxGetClassID(pa), mxSINGLE_CLASS);
        EXPECT_FALSE(mxIsComplex(pa));
        EXPECT_FALSE(mxIsSparse(pa));
        EXPECT_FALSE(mxIsFunctionHandle(pa));
        MexArrayFree(pa);
    }
}

// Every byte of the data is there and zero (a read past them is the sanitizers' to catch).
TEST(MexArray, DataAreZeroFilledForEachClass)
{
    struct {
        mxClassID eClass;
        mxComplexity eFlag;
        size_t iBytesPerElement;
    } const cases[] = {
        {mxDOUBLE_CLASS, mxREAL, 8},  {mxSINGLE_CLASS, mxREAL, 4}, {mxINT32_CLASS, mxREAL, 4},
        {mxSINGLE_CLASS, mxCOMPLEX, 8}, {mxINT16_CLASS, mxREAL, 2}, {mxUINT8_CLASS, mxREAL, 1},
        {mxLOGICAL_CLASS, mxREAL, 1}, {mxUINT64_CLASS, mxREAL, 8},
    };
    const mwSize dims[3] = {3, 5, 2};
    for (const auto &c : cases) {
        EXPECT_EQ(MexElementSize(c.eClass) * (c.eFlag == mxCOMPLEX ? 2 : 1), c.iBytesPerElement);
        mxArray *pa = MexArrayNew(3, dims, c.eClass, c.eFlag);
        ASSERT_NE(pa, nullptr);
        EXPECT_EQ(mxIsComplex(pa), c.eFlag == mxCOMPLEX);
        const unsigned char *pc = static_cast<const unsigned char *>(mxGetData(pa));
        const size_t iBytes = 30 * c.iBytesPerElement;
        EXPECT_EQ(std::vector<unsigned char>(pc, pc + iBytes), std::vector<unsigned char>(iBytes, 0));
        MexArrayFree(pa);
    }
    // an empty array still has a block to point at
    const mwSize empty[2] = {0, 0};
    mxArray *pa = MexArrayNew(2, empty, mxDOUBLE_CLASS, mxREAL);
    ASSERT_NE(pa, nullptr);
    EXPECT_NE(mxGetData(pa), nullptr);
    MexArrayFree(pa);
}

TEST(MexArray, SizesBeyondWhatMemoryCountsAreRefused)
{
    const mwSize iHuge = static_cast<mwSize>(-1) / 2;
    const mwSize elements[2] = {iHuge, 3}; // the element count overflows
    // the byte count of doubles overflows, to 8 bytes when taken modulo the word
    const mwSize bytes[2] = {(static_cast<mwSize>(1) << (sizeof(mwSize) * 8 - 3)) + 1, 1};
    EXPECT_EQ(MexArrayNew(2, elements, mxUINT8_CLASS, mxREAL), nullptr);
    EXPECT_EQ(MexArrayNew(2, bytes, mxDOUBLE_CLASS, mxREAL), nullptr);
    EXPECT_EQ(MexArrayWrap(2, elements, mxUINT8_CLASS, false, nullptr), nullptr);
    // a count of zero makes any other size fine
    const mwSize zero[3] = {iHuge, 0, iHuge};
    mxArray *pa = MexArrayNew(3, zero, mxDOUBLE_CLASS, mxREAL);
    ASSERT_NE(pa, nullptr);
    EXPECT_EQ(mxGetNumberOfElements(pa), 0u);
    MexArrayFree(pa);
}

// A record over the caller's buffer reads it in place and leaves it to the caller.
TEST(MexArray, WrappedBufferIsReadInPlaceAndNotReleased)
{
    std::vector<float> values = {1, 2, 3, 4, 5, 6};
    const mwSize dims[3] = {2, 3, 1};
    mxArray *pa = MexArrayWrap(3, dims, mxSINGLE_CLASS, false, values.data());
    ASSERT_NE(pa, nullptr);
    EXPECT_EQ(mxGetData(pa), values.data());
    EXPECT_EQ(Dims(pa), (std::vector<mwSize>{2, 3}));
    EXPECT_FALSE(pa->bOwnsData);
    EXPECT_EQ(mxGetScalar(pa), 1.0);
    MexArrayFree(pa);
    EXPECT_EQ(values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    MexArrayFree(nullptr);
}

TEST(MexArray, ScalarIsTheFirstElementOfEachClass)
{
    struct {
        mxClassID eClass;
        std::vector<unsigned char> bytes; // of the first element, then a second one
        double dExpected;
    } const cases[] = {
        {mxDOUBLE_CLASS, {0, 0, 0, 0, 0, 0, 0x0c, 0xc0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}, -3.5},
        {mxSINGLE_CLASS, {0, 0, 0x20, 0x40, 0, 0, 0x80, 0x3f}, 2.5},
        {mxINT32_CLASS, {0xfe, 0xff, 0xff, 0xff, 1, 0, 0, 0}, -2.0},
        {mxUINT32_CLASS, {0xfe, 0xff, 0xff, 0xff, 1, 0, 0, 0}, 4294967294.0},
        {mxINT16_CLASS, {0x00, 0x80, 1, 0}, -32768.0},
        {mxUINT16_CLASS, {0x00, 0x80, 1, 0}, 32768.0},
        {mxINT8_CLASS, {0x80, 1}, -128.0},
        {mxUINT8_CLASS, {0x80, 1}, 128.0},
        {mxLOGICAL_CLASS, {1, 0}, 1.0},
        {mxINT64_CLASS, {0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0, 0, 0, 0, 0}, -3.0},
        {mxUINT64_CLASS, {0, 0, 0, 0, 0, 0, 0, 0x80, 1, 0, 0, 0, 0, 0, 0, 0}, 9223372036854775808.0},
        {mxCHAR_CLASS, {0x41, 0, 0x42, 0}, 0.0},
        {mxFUNCTION_CLASS, {7, 7}, 0.0},
    };
    const mwSize dims[2] = {1, 2};
    for (const auto &c : cases) {
        std::vector<unsigned char> bytes = c.bytes;
        mxArray *pa = MexArrayWrap(2, dims, c.eClass, false, bytes.data());
        ASSERT_NE(pa, nullptr);
        EXPECT_EQ(mxGetScalar(pa), c.dExpected) << "class " << c.eClass;
        MexArrayFree(pa);
    }
    // the real part of a complex array; nothing of an empty one
    float afComplex[2] = {-1.5f, 9.0f};
    mxArray *pa = MexArrayWrap(2, dims, mxSINGLE_CLASS, true, afComplex);
    EXPECT_EQ(mxGetScalar(pa), -1.5);
    MexArrayFree(pa);
    const mwSize empty[2] = {0, 1};
    pa = MexArrayWrap(2, empty, mxDOUBLE_CLASS, false, afComplex);
    EXPECT_EQ(mxGetScalar(pa), 0.0);
    MexArrayFree(pa);
}

TEST(MexArray, ErrorCallThrowsTheIdentifierAndTheFormattedMessage)
{
    try {
        mexErrMsgIdAndTxt("dalum_mex:size", "input %d (%s) must be %zu x %zu", 1, "phi", size_t(3),
                          size_t(5));
        FAIL() << "the error call returned";
    } catch (const MexError &e) {
        EXPECT_EQ(e.sId, "dalum_mex:size");
        EXPECT_EQ(e.sMessage, "input 1 (phi) must be 3 x 5");
    }
    // a message longer than the host keeps is cut, not overrun
    const std::string sLong(3000, 'x');
    try {
        mexErrMsgIdAndTxt("ostrel_mex:value", "%s", sLong.c_str());
        FAIL() << "the error call returned";
    } catch (const MexError &e) {
        EXPECT_EQ(e.sMessage, sLong.substr(0, 1023));
    }
}

} // namespace
