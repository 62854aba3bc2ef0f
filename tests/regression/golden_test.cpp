// Replays a plug-in's golden table and compares every run with the recorded one: outputs bit for
// bit, printed text line for line (timing numbers aside). Regenerate the records only when a change
// is meant to change results (see README.md beside this file).
#include "golden.h"

#include "parallel/parallel_for.h"
#if defined(OSTREL_GOLDEN_POISON)
#include "bspline/bspline_group.h"
#endif
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#ifndef OSTREL_GOLDEN_FILE
#error "OSTREL_GOLDEN_FILE names the plug-in's record file"
#endif

namespace {

const std::vector<GoldenRecord> &Recorded()
{
    static const std::vector<GoldenRecord> records = [] {
        std::vector<GoldenRecord> r;
        if (!bGoldenRead(OSTREL_GOLDEN_FILE, &r))
            r.clear();
        return r;
    }();
    return records;
}

const GoldenCase *CaseNamed(const std::string &sName)
{
    static const std::vector<GoldenCase> cases = GoldenCases();
    for (const GoldenCase &c : cases)
        if (c.sName == sName)
            return &c;
    return nullptr;
}

std::vector<std::string> CaseNames()
{
    std::vector<std::string> names;
    for (const GoldenCase &c : GoldenCases())
        names.push_back(c.sName);
    return names;
}

std::string Describe(const GoldenRecord &r)
{
    std::ostringstream s;
    s << GoldenPlugin() << " case " << r.sName;
    if (r.iFailAt)
        s << ", allocation request " << r.iFailAt << " failing";
    return s.str();
}

std::string ElementText(const std::vector<unsigned char> &bytes, size_t i, uint32_t iClass)
{
    std::ostringstream s;
    uint32_t w = 0;
    std::memcpy(&w, bytes.data() + 4 * i, 4);
    if (iClass == mxINT32_CLASS) {
        int32_t v;
        std::memcpy(&v, &w, 4);
        s << v;
    } else {
        float f;
        std::memcpy(&f, &w, 4);
        s.precision(9);
        s << f;
    }
    s << " (0x" << std::hex << w << ")";
    return s.str();
}

void ExpectSameText(const GoldenRecord &want, const GoldenRecord &got)
{
    const std::vector<std::string> a = GoldenMaskedLines(want.sPrinted);
    const std::vector<std::string> b = GoldenMaskedLines(got.sPrinted);
    for (size_t i = 0; i < a.size() || i < b.size(); i++) {
        const std::string sA = i < a.size() ? a[i] : "<no line>";
        const std::string sB = i < b.size() ? b[i] : "<no line>";
        if (sA != sB) {
            ADD_FAILURE() << Describe(want) << ": printed line " << i + 1 << " differs (of "
                          << a.size() << " recorded, " << b.size() << " now)\n  recorded: \"" << sA
                          << "\"\n  now:      \"" << sB << "\"";
            return;
        }
    }
}

void ExpectSameOutputs(const GoldenRecord &want, const GoldenRecord &got)
{
    if (want.outputs.size() != got.outputs.size()) {
        ADD_FAILURE() << Describe(want) << ": " << got.outputs.size() << " output slots, recorded "
                      << want.outputs.size();
        return;
    }
    for (size_t j = 0; j < want.outputs.size(); j++) {
        const GoldenOutput &a = want.outputs[j], &b = got.outputs[j];
        const std::string sWhere = Describe(want) + ": output " + std::to_string(j + 1);
        if (a.bPresent != b.bPresent) {
            ADD_FAILURE() << sWhere << (a.bPresent ? " missing" : " present, recorded missing");
            continue;
        }
        if (a.iClass != b.iClass || a.dims != b.dims) {
            std::ostringstream s;
            for (uint64_t d : a.dims)
                s << d << " ";
            s << "recorded, now ";
            for (uint64_t d : b.dims)
                s << d << " ";
            ADD_FAILURE() << sWhere << ": class " << b.iClass << " (recorded " << a.iClass
                          << ") or size differs: " << s.str();
            continue;
        }
        if (a.bytes.size() != b.bytes.size()) {
            ADD_FAILURE() << sWhere << ": " << b.bytes.size() << " bytes, recorded " << a.bytes.size();
            continue;
        }
        for (size_t i = 0; i < a.bytes.size() / 4; i++) {
            if (std::memcmp(a.bytes.data() + 4 * i, b.bytes.data() + 4 * i, 4) != 0) {
                ADD_FAILURE() << sWhere << ": element " << i << " (0-based, host order) is "
                              << ElementText(b.bytes, i, b.iClass) << ", recorded "
                              << ElementText(a.bytes, i, a.iClass);
                break;
            }
        }
    }
}

// What a call must do when an allocation failed and it printed its failure lines. A failure inside
// an iteration (a warp, an extension, a re-distancing) prints "Error in ..." lines too, and the
// call goes on and hands over its outputs, which the caller then compares with the recorded ones.
// When the plug-in's own failure line was printed, the call raises "<plug-in>:memory" after the
// same lines, with no output handed over. Returns whether the outputs are to be compared.
// THE ONE PLACE to change when a failure is meant to end differently.
bool bExpectFailureOutcome(const GoldenRecord &want, const GoldenRecord &got)
{
    const bool bPluginFailed =
        want.sPrinted.find("Error in SDF_FM: return an Array with null elements\n") != std::string::npos ||
        want.sPrinted.find("Error in ostrel_mex: return an array with null elements\n") != std::string::npos ||
        want.sPrinted.find("Error in PCA: MODE_PCA_") != std::string::npos;
    if (!bPluginFailed) {
        EXPECT_FALSE(got.bError) << Describe(want) << ": raised " << got.sErrorId;
        return !got.bError;
    }
    EXPECT_TRUE(got.bError) << Describe(want) << ": returned normally";
    EXPECT_EQ(got.sErrorId, std::string(GoldenPlugin()) + ":memory") << Describe(want);
    for (size_t j = 0; j < got.outputs.size(); j++)
        EXPECT_FALSE(got.outputs[j].bPresent) << Describe(want) << ": output " << j + 1 << " handed over";
    return false;
}

void ExpectSameRun(const GoldenRecord &want, const GoldenRecord &got)
{
    ExpectSameText(want, got);
    bool bCompareOutputs = true;
    if (bGoldenReportsFailure(want.sPrinted)) {
        bCompareOutputs = bExpectFailureOutcome(want, got);
    } else {
        EXPECT_EQ(got.bError, want.bError) << Describe(want) << ": raised \"" << got.sErrorId << "\"";
        EXPECT_EQ(got.sErrorId, want.sErrorId) << Describe(want);
    }
    if (bCompareOutputs)
        ExpectSameOutputs(want, got);
}

class Golden : public testing::TestWithParam<std::string> {};

} // namespace

TEST(GoldenRecords, CoverTheTableExactly)
{
    ASSERT_FALSE(Recorded().empty()) << "cannot read " << OSTREL_GOLDEN_FILE;
    std::map<std::string, int> recorded;
    for (const GoldenRecord &r : Recorded())
        if (r.iFailAt == 0)
            recorded[r.sName]++;
    for (const std::string &s : CaseNames())
        EXPECT_EQ(recorded[s], 1) << "case " << s << " has no record: regenerate the records";
    EXPECT_EQ(recorded.size(), CaseNames().size()) << "records of cases no longer in the table";
}

TEST_P(Golden, SameOutputsAndText)
{
    const GoldenCase *pc = CaseNamed(GetParam());
    ASSERT_NE(pc, nullptr);
    const long iLiveArrays = TestHostLiveArrays();
    const testing::TestResult *pResult = testing::UnitTest::GetInstance()->current_test_info()->result();
    int iRuns = 0, iDiffering = 0;
    for (const GoldenRecord &want : Recorded()) {
        if (want.sName != pc->sName)
            continue;
        iRuns++;
        const int iPartsBefore = pResult->total_part_count();
        const GoldenRecord got = GoldenRun(*pc, want.iFailAt);
        ExpectSameRun(want, got);
        EXPECT_EQ(FaultAllocLive(), 0) << Describe(want) << ": working memory left obtained";
        EXPECT_EQ(TestHostLiveArrays(), iLiveArrays) << Describe(want) << ": host arrays left alive";
        // the failure runs of a case number hundreds: the first few differing ones tell enough
        if (pResult->total_part_count() > iPartsBefore && ++iDiffering == 3) {
            ADD_FAILURE() << "three runs of case " << pc->sName << " differ; the rest are not run";
            return;
        }
    }
    EXPECT_GE(iRuns, 1) << "no record of case " << pc->sName;
    if (pc->bFaults) {
        EXPECT_GE(iRuns, 2) << "no failure records of case " << pc->sName;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Golden, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

// The same records with the loops over points and lines split into chunks of a point and up, on 3
// and 8 threads (the failure runs on 8), so that even these small grids are shared among threads:
// how the work is shared must not change a bit or a line.
class GoldenSmallChunks : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { parallel_set_min_points(1); }
    void TearDown() override { parallel_set_min_points(0); }
};

TEST_P(GoldenSmallChunks, SameOutputsAndText)
{
    const GoldenCase *pc = CaseNamed(GetParam());
    ASSERT_NE(pc, nullptr);
    int iRuns = 0;
    for (const char *pcThreads : {"8", "3"}) {
        GoldenCase c = *pc;
        c.pcThreads = pcThreads;
        int iDiffering = 0;
        const testing::TestResult *pResult =
            testing::UnitTest::GetInstance()->current_test_info()->result();
        for (const GoldenRecord &want : Recorded()) {
            if (want.sName != pc->sName || (want.iFailAt != 0 && pcThreads[0] != '8'))
                continue;
            iRuns++;
            const int iPartsBefore = pResult->total_part_count();
            const GoldenRecord got = GoldenRun(c, want.iFailAt);
            ExpectSameRun(want, got);
            EXPECT_EQ(FaultAllocLive(), 0) << Describe(want) << ": working memory left obtained";
            if (pResult->total_part_count() > iPartsBefore && ++iDiffering == 3) {
                ADD_FAILURE() << "three runs of case " << pc->sName << " differ on " << pcThreads
                              << " threads; the rest are not run";
                return;
            }
        }
    }
    EXPECT_GE(iRuns, 2) << "no record of case " << pc->sName;
}

INSTANTIATE_TEST_SUITE_P(Table, GoldenSmallChunks, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

#if defined(OSTREL_GOLDEN_POISON)
// The same records with the columns of coefficient planes that a warp at listed points leaves
// out of the conversion filled with NaN: had any of them been read, a result would differ.
class GoldenUnreadColumnsPoisoned : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { BsplinePoisonUnreadColumns(true); }
    void TearDown() override { BsplinePoisonUnreadColumns(false); }
};

TEST_P(GoldenUnreadColumnsPoisoned, SameOutputsAndText)
{
    const GoldenCase *pc = CaseNamed(GetParam());
    ASSERT_NE(pc, nullptr);
    int iRuns = 0, iDiffering = 0;
    const testing::TestResult *pResult = testing::UnitTest::GetInstance()->current_test_info()->result();
    for (const GoldenRecord &want : Recorded()) {
        if (want.sName != pc->sName)
            continue;
        iRuns++;
        const int iPartsBefore = pResult->total_part_count();
        ExpectSameRun(want, GoldenRun(*pc, want.iFailAt));
        if (pResult->total_part_count() > iPartsBefore && ++iDiffering == 3) {
            ADD_FAILURE() << "three runs of case " << pc->sName << " differ; the rest are not run";
            return;
        }
    }
    EXPECT_GE(iRuns, 1) << "no record of case " << pc->sName;
}

INSTANTIATE_TEST_SUITE_P(Table, GoldenUnreadColumnsPoisoned, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });
#endif
