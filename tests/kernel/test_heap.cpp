#include "kernel/heap.h"
#include "kernel/march_arrays.h"
#include "support/fault_alloc.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A band over a grid of iRows x iCols points, with or without the entry index.
struct Band {
    NarrowBand s;
    Band(int iRows, int iCols, bool bIndexed)
    {
        size_t n = static_cast<size_t>(iRows) * iCols;
        EXPECT_EQ(iNarrowBandObtain(&s, n, bIndexed ? n : 0, iRows, "sNarBand"), 1);
    }
    ~Band() { NarrowBandRelease(&s); }
    std::vector<float> Keys() const { return std::vector<float>(s.pfPhiValue, s.pfPhiValue + s.iNbEntries); }
};

} // namespace

TEST(Heap, InsertKeepsSmallestAbsoluteKeyAtRootWithSign)
{
    Band b(4, 4, true);
    HeapInsert(&b.s, -0.5f, 0, 0);
    HeapInsert(&b.s, 0.3f, 1, 0);
    HeapInsert(&b.s, -0.2f, 2, 0);
    EXPECT_EQ(b.s.pfPhiValue[0], -0.2f);
    EXPECT_EQ(b.s.pix[0], 2);
    EXPECT_EQ(b.Keys(), (std::vector<float>{-0.2f, -0.5f, 0.3f}));
    EXPECT_TRUE(iHeapIsValid(&b.s));
}

TEST(Heap, RemovingOnlyEntryEmptiesIt)
{
    Band b(2, 2, true);
    HeapInsert(&b.s, 1.0f, 1, 1);
    HeapRemoveMin(&b.s);
    EXPECT_EQ(b.s.iNbEntries, 0);
    HeapRemoveMin(&b.s); // empty heap: ignored
    EXPECT_EQ(b.s.iNbEntries, 0);
}

TEST(Heap, RemovalPrefersRightChildOnEqualKeys)
{
    Band b(4, 4, true);
    const float keys[] = {0.1f, 0.7f, -0.7f, 0.9f};
    for (int i = 0; i < 4; i++)
        HeapInsert(&b.s, keys[i], i, 0); // already in heap order, array order kept
    ASSERT_EQ(b.Keys(), (std::vector<float>{0.1f, 0.7f, -0.7f, 0.9f}));
    HeapRemoveMin(&b.s);
    EXPECT_EQ(b.Keys(), (std::vector<float>{-0.7f, 0.7f, 0.9f}));
    EXPECT_EQ(b.s.pix[0], 2);
    EXPECT_TRUE(iHeapIsValid(&b.s));
}

// The entry moved to the root stops above a child of equal absolute key.
TEST(Heap, RemovalStopsAboveAnEqualChild)
{
    Band b(4, 4, true);
    const float keys[] = {0.1f, 0.5f, 0.9f, -0.5f};
    for (int i = 0; i < 4; i++)
        HeapInsert(&b.s, keys[i], i, 0);
    ASSERT_EQ(b.Keys(), (std::vector<float>{0.1f, 0.5f, 0.9f, -0.5f}));
    HeapRemoveMin(&b.s);
    EXPECT_EQ(b.Keys(), (std::vector<float>{-0.5f, 0.5f, 0.9f}));
    EXPECT_EQ(b.s.pix[0], 3);
    EXPECT_EQ(b.s.pix[1], 1);
    EXPECT_TRUE(iHeapIsValid(&b.s));
}

// The entry moved to the root sinks past a node's only (left) child when that child is smaller:
// at the root of three entries, and at the bottom of a deeper heap.
TEST(Heap, RemovalSinksBelowAnOnlyLeftChild)
{
    struct Case {
        std::vector<float> keys, expected;
    } cases[] = {
        {{0.1f, 0.2f, 0.3f}, {0.2f, 0.3f}},
        {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f},
         {0.2f, 0.4f, 0.3f, 0.8f, 0.5f, 0.6f, 0.7f, 0.9f}},
    };
    for (const Case &c : cases) {
        Band b(4, 4, true);
        for (size_t i = 0; i < c.keys.size(); i++)
            HeapInsert(&b.s, c.keys[i], static_cast<int>(i % 4), static_cast<int>(i / 4));
        ASSERT_EQ(b.Keys(), c.keys); // already in heap order, array order kept
        HeapRemoveMin(&b.s);
        EXPECT_EQ(b.Keys(), c.expected) << c.keys.size() << " entries";
        EXPECT_TRUE(iHeapIsValid(&b.s));
    }
}

TEST(Heap, UpdateMovesUpPastLargerAndStopsBelowEqual)
{
    for (bool bIndexed : {true, false}) {
        Band b(8, 1, bIndexed);
        const float keys[] = {0.1f, 0.5f, 0.6f, 0.8f, 0.9f, 0.95f, 0.97f};
        for (int i = 0; i < 7; i++)
            HeapInsert(&b.s, keys[i], 0, i);
        // entry 3 (y = 3) has ancestors 0.5 (entry 1) and 0.1 (root)
        HeapUpdate(&b.s, -0.5f, 0, 3);
        EXPECT_EQ(b.s.piy[1], 1) << "equal ancestor is not passed";
        EXPECT_EQ(b.s.piy[3], 3);
        EXPECT_EQ(b.s.pfPhiValue[3], -0.5f);
        HeapUpdate(&b.s, 0.2f, 0, 3);
        EXPECT_EQ(b.s.piy[1], 3);
        EXPECT_EQ(b.s.piy[3], 1);
        EXPECT_TRUE(iHeapIsValid(&b.s));
    }
}

TEST(Heap, UpdateToLargerKeyStaysInPlace)
{
    Band b(4, 1, true);
    HeapInsert(&b.s, 0.1f, 0, 0);
    HeapInsert(&b.s, 0.2f, 0, 1);
    HeapInsert(&b.s, 0.3f, 0, 2);
    HeapUpdate(&b.s, 5.0f, 0, 0);
    EXPECT_EQ(b.s.piy[0], 0);
    EXPECT_EQ(b.s.pfPhiValue[0], 5.0f);
    HeapUpdate(&b.s, 0.05f, 0, 3); // no entry for this point: ignored
    EXPECT_EQ(b.Keys(), (std::vector<float>{5.0f, 0.2f, 0.3f}));
}

TEST(Heap, IndexedUpdatesMatchLinearScanOnRandomSequences)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 50; trial++) {
        const int R = 9, C = 7;
        Band a(R, C, true), b(R, C, false);
        std::vector<int> inHeap(R * C, 0);
        std::uniform_real_distribution<float> key(-3.0f, 3.0f);
        // few distinct magnitudes, so ties are frequent
        auto tieKey = [&]() { return std::round(key(rng) * 2.0f) / 2.0f; };
        for (int step = 0; step < 400; step++) {
            int op = static_cast<int>(rng() % 3);
            int x = static_cast<int>(rng() % C), y = static_cast<int>(rng() % R);
            float k = trial % 2 ? key(rng) : tieKey();
            if (op == 0 && !inHeap[x * R + y]) {
                HeapInsert(&a.s, k, x, y);
                HeapInsert(&b.s, k, x, y);
                inHeap[x * R + y] = 1;
            } else if (op == 1 && inHeap[x * R + y]) {
                HeapUpdate(&a.s, k, x, y);
                HeapUpdate(&b.s, k, x, y);
            } else if (op == 2 && a.s.iNbEntries > 0) {
                inHeap[a.s.pix[0] * R + a.s.piy[0]] = 0;
                HeapRemoveMin(&a.s);
                HeapRemoveMin(&b.s);
            }
            ASSERT_EQ(a.s.iNbEntries, b.s.iNbEntries);
            for (int i = 0; i < a.s.iNbEntries; i++) {
                ASSERT_EQ(a.s.pfPhiValue[i], b.s.pfPhiValue[i]);
                ASSERT_EQ(a.s.pix[i], b.s.pix[i]);
                ASSERT_EQ(a.s.piy[i], b.s.piy[i]);
            }
            // updates to a larger key may leave the order broken, as specified; the index never is
            for (int i = 0; i < a.s.iNbEntries; i++)
                ASSERT_EQ(a.s.piEntry[a.s.pix[i] * R + a.s.piy[i]], i);
        }
    }
}

// The band of a march's working arrays finds each point of its grid of M rows: points with equal
// x + y (one anti-diagonal) keep entries of their own, so each update reaches the point it names.
TEST(Heap, MarchBandUpdatesReachTheirOwnPoints)
{
    const int M = 3, N = 4;
    MarchArrays s;
    ASSERT_EQ(iMarchArraysObtain(&s, M * N, M, "pfValues", "pfDistance"), 1);
    NarrowBand *psBand = &s.sNarBand;
    EXPECT_EQ(psBand->iNbEntries, 0);
    HeapInsert(psBand, 0.9f, 0, 2);
    HeapInsert(psBand, 0.8f, 1, 1);
    HeapInsert(psBand, 0.7f, 2, 0);
    const int points[][2] = {{0, 2}, {1, 1}, {2, 0}, {0, 2}};
    const float keys[] = {0.3f, 0.2f, 0.1f, 0.05f};
    for (int i = 0; i < 4; i++) {
        HeapUpdate(psBand, keys[i], points[i][0], points[i][1]);
        EXPECT_EQ(psBand->pfPhiValue[0], keys[i]) << i;
        EXPECT_EQ(psBand->pix[0], points[i][0]) << i;
        EXPECT_EQ(psBand->piy[0], points[i][1]) << i;
    }
    EXPECT_TRUE(iHeapIsValid(psBand));
    MarchArraysRelease(&s);
}

TEST(Heap, CheckerCatchesBrokenOrderAndIndex)
{
    Band b(4, 1, true);
    HeapInsert(&b.s, 0.1f, 0, 0);
    HeapInsert(&b.s, 0.2f, 0, 1);
    ASSERT_TRUE(iHeapIsValid(&b.s));
    b.s.pfPhiValue[0] = -0.3f; // parent now larger in magnitude
    EXPECT_FALSE(iHeapIsValid(&b.s));
    b.s.pfPhiValue[0] = 0.1f;
    b.s.piEntry[1] = 0; // index points at the wrong entry
    EXPECT_FALSE(iHeapIsValid(&b.s));
}

TEST(Heap, ObtainReleasesOnEachFailure)
{
    const char *lines[] = {"pfPhiValue", "pix", "piy", "piFlagNarrowBand"};
    for (long k = 1; k <= 4; k++) {
        FaultAllocReset();
        FaultAllocFailAt(k);
        NarrowBand s;
        EXPECT_EQ(iNarrowBandObtain(&s, 10, 10, 5, "sNarBand"), 0);
        EXPECT_EQ(FaultAllocLive(), 0) << lines[k - 1];
    }
    FaultAllocReset();
}
