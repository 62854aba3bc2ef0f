#include "parallel/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer cannot follow threads started in a child forked from a process with threads.
// The plain and AddressSanitizer builds run these tests. (AddressSanitizer's allocator lock is
// not kept across a fork: a child forked while a thread of the parent was starting could wait
// for it for ever. That is why a start of the workers waits until each has reached its loop.)
#define SKIP_WHEN_FORK_CANNOT_BE_TRACED() GTEST_SKIP() << "not under ThreadSanitizer"
#else
#define SKIP_WHEN_FORK_CANNOT_BE_TRACED()
#endif

namespace {

// Runs fn in a forked child and expects it to finish, without a failed expectation, within
// iSeconds: a hang then fails the test instead of blocking the run.
void ExpectFinishesWithin(int iSeconds, const std::function<void()> &fn)
{
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // ends with a killed parent, grandchildren too
        if (getppid() == 1)
            _exit(1);
        fn();
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int iStatus = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
    while (waitpid(pid, &iStatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &iStatus, 0);
            FAIL() << "no end within " << iSeconds << " s: a hang";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(WIFEXITED(iStatus)) << "ended by signal " << (WIFSIGNALED(iStatus) ? WTERMSIG(iStatus) : 0);
    EXPECT_EQ(WEXITSTATUS(iStatus), 0);
}

// A per-item value whose float arithmetic is long enough to differ if anything were shared.
float ItemValue(ptrdiff_t i)
{
    float f = 0.001f * static_cast<float>(i);
    for (int k = 0; k < 20; k++)
        f = std::sin(f) * 1.5f + std::sqrt(f * f + 0.25f) / (1.0f + k);
    return f;
}

std::vector<float> Values(ptrdiff_t iCount, ptrdiff_t iGrain)
{
    std::vector<float> v(static_cast<size_t>(iCount), -1.0f);
    parallel_for_chunks(iCount, iGrain, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        for (ptrdiff_t i = iBegin; i < iEnd; i++)
            v[static_cast<size_t>(i)] = ItemValue(i);
    });
    return v;
}

std::vector<float> SerialValues(ptrdiff_t iCount)
{
    std::vector<float> v(static_cast<size_t>(iCount));
    for (ptrdiff_t i = 0; i < iCount; i++)
        v[static_cast<size_t>(i)] = ItemValue(i);
    return v;
}

bool SameBits(const std::vector<float> &a, const std::vector<float> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

int TaskCount()
{
    int iCount = 0;
    DIR *pDir = opendir("/proc/self/task");
    if (pDir == nullptr)
        return -1;
    while (dirent *pEntry = readdir(pDir))
        if (pEntry->d_name[0] != '.')
            iCount++;
    closedir(pDir);
    return iCount;
}

// Waits (up to 10 s) until the process has iExpected threads; returns the last count seen.
int WaitForTaskCount(int iExpected)
{
    int iCount = TaskCount();
    for (int i = 0; i < 1000 && iCount != iExpected; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        iCount = TaskCount();
    }
    return iCount;
}

// Restores the default setting and releases the workers after each test.
class ParallelFor : public ::testing::Test {
protected:
    void TearDown() override
    {
        parallel_set_threads(0);
        parallel_release();
    }
};

} // namespace

TEST(ParallelSetting, TextGivesThreadCount)
{
    const int iDefault = parallel_default_threads();
    struct Case {
        const char *pcText;
        int iThreads;
    };
    const Case cases[] = {
        {nullptr, iDefault}, {"", iDefault}, {"0", iDefault}, {"00", iDefault},
        {"1", 1}, {"2", 2}, {"8", 8}, {"12", 12}, {"007", 7}, {"+4", 4},
        {" 3", 3}, {"3 ", 3}, {"\t5\n", 5}, {"64", 64}, {"65", 64},
        {"99999999999999999999999", 64}, {"-1", iDefault}, {"-0", iDefault},
        {"abc", iDefault}, {"4x", iDefault}, {"1.5", iDefault}, {"0x2", iDefault},
        {"2 3", iDefault}, {" ", iDefault}, {"+", iDefault}, {"1e2", iDefault},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parallel_threads_from_text(c.pcText), c.iThreads) << '"' << (c.pcText ? c.pcText : "(unset)") << '"';
}

TEST(ParallelSetting, DefaultIsTheProcessorsUpToEight)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    int iExpected = CPU_COUNT(&set) < 8 ? CPU_COUNT(&set) : 8;
    EXPECT_EQ(parallel_default_threads(), iExpected);
}

TEST_F(ParallelFor, SetCountIsKeptAndBounded)
{
    const int iDefault = parallel_default_threads();
    const int aSet[] = {1, 2, 8, 0, 64, 65, 1000, -3};
    const int aGot[] = {1, 2, 8, iDefault, 64, 64, 64, iDefault};
    for (int i = 0; i < 8; i++) {
        parallel_set_threads(aSet[i]);
        EXPECT_EQ(parallel_threads(), aGot[i]) << "set " << aSet[i];
    }
}

// Chunk c of k covers [c*n/k, (c+1)*n/k), k the smaller of 4 * threads and n / grain (at least
// 1); each item once; at most as many threads as set.
TEST_F(ParallelFor, SplitIsContiguousFixedAndOnAtMostTheSetThreads)
{
    const ptrdiff_t aCount[] = {0, 1, 2, 3, 7, 8, 9, 100, 1001};
    const int aThreads[] = {1, 2, 3, 8};
    const ptrdiff_t aGrain[] = {0, 1, 4, 1000};
    for (int iThreads : aThreads)
        for (ptrdiff_t iCount : aCount)
            for (ptrdiff_t iGrain : aGrain) {
                parallel_set_threads(iThreads);
                std::vector<ptrdiff_t> vEnd(static_cast<size_t>(iCount) + 1, -1);
                std::vector<pthread_t> vThread(static_cast<size_t>(iCount) + 1);
                std::vector<std::atomic<int>> vVisits(static_cast<size_t>(iCount));
                std::atomic<int> iCalls{0};
                parallel_for_chunks(iCount, iGrain, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
                    iCalls++;
                    vEnd[static_cast<size_t>(iBegin)] = iEnd;
                    vThread[static_cast<size_t>(iBegin)] = pthread_self();
                    for (ptrdiff_t i = iBegin; i < iEnd; i++)
                        vVisits[static_cast<size_t>(i)]++;
                });
                SCOPED_TRACE(::testing::Message() << "threads " << iThreads << " count " << iCount
                                                  << " grain " << iGrain);
                ptrdiff_t g = iGrain < 1 ? 1 : iGrain;
                ptrdiff_t k = iCount / g < 4 * iThreads ? iCount / g : 4 * iThreads;
                if (k < 1 || iThreads == 1)
                    k = 1;
                if (iCount == 0) {
                    EXPECT_EQ(iCalls.load(), 0);
                    continue;
                }
                EXPECT_EQ(iCalls.load(), k);
                std::vector<pthread_t> vSeen;
                for (ptrdiff_t c = 0; c < k; c++) {
                    ptrdiff_t iBegin = c * iCount / k, iEnd = (c + 1) * iCount / k;
                    EXPECT_EQ(vEnd[static_cast<size_t>(iBegin)], iEnd) << "chunk " << c;
                    bool bNew = true;
                    for (pthread_t t : vSeen)
                        bNew = bNew && !pthread_equal(t, vThread[static_cast<size_t>(iBegin)]);
                    if (bNew)
                        vSeen.push_back(vThread[static_cast<size_t>(iBegin)]);
                }
                EXPECT_LE(vSeen.size(), static_cast<size_t>(iThreads));
                if (k == 1) {
                    EXPECT_TRUE(pthread_equal(vThread[0], pthread_self()));
                }
                for (ptrdiff_t i = 0; i < iCount; i++)
                    EXPECT_EQ(vVisits[static_cast<size_t>(i)].load(), 1) << "item " << i;
            }
}

// A worker the system does not run for a while holds nobody up: its chunks go to the others. Here
// each worker stops in its first chunk until every other chunk is done, which only the free
// threads, the caller among them, can do.
TEST_F(ParallelFor, StalledWorkersChunksGoToTheOthers)
{
    parallel_set_threads(4);
    (void)Values(1000, 1); // workers started
    const pthread_t caller = pthread_self();
    std::atomic<int> iFinished{0}, iStalled{0}, iTimedOut{0};
    parallel_for_chunks(16, 1, [&](ptrdiff_t, ptrdiff_t) {
        if (!pthread_equal(pthread_self(), caller)) {
            thread_local int iLoopsSeen = 0; // the first chunk of each worker stalls
            if (iLoopsSeen++ == 0) {
                iStalled++;
                auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (iFinished.load() < 16 - iStalled.load()) {
                    if (std::chrono::steady_clock::now() > end) {
                        iTimedOut++;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
        }
        iFinished++;
    });
    EXPECT_EQ(iFinished.load(), 16);
    EXPECT_EQ(iTimedOut.load(), 0);
}

// Between the loops the workers spin a while, then sleep; the caller, waiting for chunks still
// running, spins a while, then sleeps. Each loop here comes after the workers' spin is over, its
// caller's chunk waits until a worker has run a chunk of this loop (so a sleeping worker must be
// woken), and the workers' chunks last longer than the caller's spin (so the caller must be woken
// by the last one). A lost wake-up on either side hangs, which fails the test.
TEST_F(ParallelFor, SleepingWorkersAndCallerAreWokenForEveryLoop)
{
    ExpectFinishesWithin(60, [] {
        parallel_set_threads(4);
        const pthread_t caller = pthread_self();
        for (int iLoop = 0; iLoop < 12; iLoop++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(iLoop % 3 == 0 ? 20 : 5));
            std::atomic<int> iWorkerChunks{0};
            std::vector<float> v(64, -1.0f);
            parallel_for_chunks(64, 8, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
                if (pthread_equal(pthread_self(), caller)) {
                    while (iWorkerChunks.load() == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    iWorkerChunks++;
                }
                for (ptrdiff_t i = iBegin; i < iEnd; i++)
                    v[static_cast<size_t>(i)] = ItemValue(i);
            });
            EXPECT_TRUE(SameBits(v, SerialValues(64))) << "loop " << iLoop;
            EXPECT_GE(iWorkerChunks.load(), 1) << "loop " << iLoop;
        }
    });
}

TEST_F(ParallelFor, EveryThreadCountGivesTheSameBits)
{
    const ptrdiff_t iCount = 100003;
    const std::vector<float> vSerial = SerialValues(iCount);
    for (int iThreads : {1, 2, 3, 4, 7, 8, 13}) {
        parallel_set_threads(iThreads);
        EXPECT_TRUE(SameBits(Values(iCount, 1), vSerial)) << iThreads << " threads";
        EXPECT_TRUE(SameBits(Values(iCount, 5000), vSerial)) << iThreads << " threads, grain 5000";
    }
}

TEST_F(ParallelFor, SmallWorkStaysOnTheCallingThread)
{
    parallel_release();
    parallel_set_threads(8);
    int iCalls = 0;
    bool bCaller = false;
    pthread_t caller = pthread_self();
    parallel_for_chunks(99, 50, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        iCalls++;
        bCaller = pthread_equal(pthread_self(), caller) && iBegin == 0 && iEnd == 99;
    });
    EXPECT_EQ(iCalls, 1);
    EXPECT_TRUE(bCaller);
    EXPECT_EQ(parallel_workers_running(), 0);
    parallel_set_threads(1);
    parallel_for_chunks(100000, 1, [&](ptrdiff_t, ptrdiff_t) { iCalls++; });
    EXPECT_EQ(iCalls, 2);
    EXPECT_EQ(parallel_workers_running(), 0);
}

// Cheap work per point is shared only on grids of at least kParallelCheapFactor times the least
// points of a chunk; then each chunk holds at least that least number; a test's lower least
// number lowers the bound too (so that the small-chunk golden runs still split such loops).
TEST_F(ParallelFor, CheapWorkIsSharedOnlyOnLargeGrids)
{
    const ptrdiff_t iBound = kParallelCheapFactor * kParallelMinPoints;
    struct Case {
        ptrdiff_t iItems, iPoints, iGrain;
    };
    const Case aCases[] = {
        {217, 217 * 180, 217},             // a small grid: one chunk
        {7, 217 * 180, 7},                 // blocks of columns of a small grid
        {256, iBound - 1, 256},            // just below the bound
        {256, iBound, (kParallelMinPoints + 255) / 256}, // at it: lines for the least points
        {8, 512 * 512, 1},                 // items larger than the least points: one each
        {1024, 1024 * 1024, 4},            // 1024 points a line: four lines a chunk
        {0, 0, 1},                         // nothing to do
    };
    for (const Case &c : aCases)
        EXPECT_EQ(parallel_cheap_grain(c.iItems, c.iPoints), c.iGrain)
            << c.iItems << " items, " << c.iPoints << " points";
    parallel_set_min_points(1);
    EXPECT_EQ(parallel_cheap_grain(217, 217 * 180), 1);
    EXPECT_EQ(parallel_cheap_grain(4, 15), 4);
    parallel_set_min_points(0);
    EXPECT_EQ(parallel_min_points(), kParallelMinPoints);
    // such a loop with one chunk runs once, on the calling thread
    parallel_set_threads(8);
    const pthread_t caller = pthread_self();
    int iCalls = 0;
    bool bCaller = false;
    const ptrdiff_t iGrain = parallel_cheap_grain(217, 217 * 180);
    parallel_for_chunks(217, iGrain, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        iCalls++;
        bCaller = pthread_equal(pthread_self(), caller) && iBegin == 0 && iEnd == 217;
    });
    EXPECT_EQ(iCalls, 1);
    EXPECT_TRUE(bCaller);
}

// Workers block every signal, so the host's handlers (an interrupt key) run on its own threads.
TEST_F(ParallelFor, WorkersTakeNoSignals)
{
    parallel_set_threads(4);
    std::atomic<int> iWorkerChunksWithSignals{0}, iWorkerChunks{0}, iTimedOut{0};
    pthread_t caller = pthread_self();
    // the caller's chunks wait until a worker has run one in this loop: a worker takes part in
    // each loop however the system schedules the threads (the bound only ends a lost worker)
    for (int i = 0; i < 3; i++) {
        std::atomic<int> iLoopWorkerChunks{0};
        parallel_for_chunks(16, 1, [&](ptrdiff_t, ptrdiff_t) {
            if (pthread_equal(pthread_self(), caller)) {
                auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (iLoopWorkerChunks.load() == 0)
                    if (std::chrono::steady_clock::now() > end) {
                        iTimedOut++;
                        break;
                    } else {
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    }
                return;
            }
            iLoopWorkerChunks++;
            iWorkerChunks++;
            sigset_t set;
            pthread_sigmask(SIG_SETMASK, nullptr, &set);
            if (!sigismember(&set, SIGINT) || !sigismember(&set, SIGTERM))
                iWorkerChunksWithSignals++;
        });
    }
    EXPECT_EQ(iTimedOut.load(), 0);
    EXPECT_GE(iWorkerChunks.load(), 3);
    EXPECT_EQ(iWorkerChunksWithSignals.load(), 0);
}

TEST_F(ParallelFor, RepeatedLoopsWithChangingCountsAndReleases)
{
    ExpectFinishesWithin(60, [] {
        const ptrdiff_t iCount = 4099;
        const std::vector<float> vSerial = SerialValues(iCount);
        const int aThreads[] = {8, 2, 1, 8, 3, 8};
        for (int i = 0; i < 600; i++) {
            parallel_set_threads(aThreads[i % 6]);
            EXPECT_TRUE(SameBits(Values(iCount, 16), vSerial)) << "loop " << i;
            if (i % 7 == 0) {
                parallel_release();
                EXPECT_EQ(parallel_workers_running(), 0);
            }
        }
        parallel_set_threads(8);
        (void)Values(iCount, 16);
        EXPECT_EQ(parallel_workers_running(), 7);
        parallel_set_threads(3); // fewer: the extra workers go
        (void)Values(iCount, 16);
        EXPECT_EQ(parallel_workers_running(), 2);
        parallel_release();
        EXPECT_EQ(parallel_workers_running(), 0);
    });
}

// A loop inside a loop, and loops of several threads at once, run alone with the same values.
TEST_F(ParallelFor, NestedAndConcurrentLoopsRunWithoutDeadlock)
{
    ExpectFinishesWithin(60, [] {
        parallel_set_threads(4);
        const ptrdiff_t iOuter = 8, iInner = 1000;
        std::vector<float> v(static_cast<size_t>(iOuter * iInner));
        parallel_for_chunks(iOuter, 1, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
            for (ptrdiff_t o = iBegin; o < iEnd; o++)
                parallel_for_chunks(iInner, 1, [&](ptrdiff_t b, ptrdiff_t e) {
                    for (ptrdiff_t i = b; i < e; i++)
                        v[static_cast<size_t>(o * iInner + i)] = ItemValue(o * iInner + i);
                });
        });
        EXPECT_TRUE(SameBits(v, SerialValues(iOuter * iInner)));

        const std::vector<float> vSerial = SerialValues(20011);
        std::atomic<int> iWrong{0};
        std::vector<std::thread> vThreads;
        for (int t = 0; t < 4; t++)
            vThreads.emplace_back([&] {
                for (int i = 0; i < 200; i++)
                    if (!SameBits(Values(20011, 64), vSerial))
                        iWrong++;
            });
        for (std::thread &t : vThreads)
            t.join();
        EXPECT_EQ(iWrong.load(), 0);
    });
}

// A child forked after the workers ran (and even while a loop runs on another thread) starts its
// own workers; the parent's keep working.
TEST_F(ParallelFor, ForkedChildAndParentKeepWorking)
{
    SKIP_WHEN_FORK_CANNOT_BE_TRACED();
    ExpectFinishesWithin(60, [] {
        const ptrdiff_t iCount = 50021;
        const std::vector<float> vSerial = SerialValues(iCount);
        parallel_set_threads(4);
        EXPECT_TRUE(SameBits(Values(iCount, 1), vSerial));
        ASSERT_EQ(parallel_workers_running(), 3);

        // a loop in flight on another thread while the process forks
        std::atomic<bool> bInLoop{false}, bLeave{false};
        std::thread busy([&] {
            parallel_for_chunks(4, 1, [&](ptrdiff_t, ptrdiff_t) {
                bInLoop = true;
                while (!bLeave)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        });
        while (!bInLoop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        for (int iChild = 0; iChild < 3; iChild++)
            ExpectFinishesWithin(30, [&] {
                EXPECT_EQ(parallel_workers_running(), 0);
                for (int i = 0; i < 50; i++)
                    EXPECT_TRUE(SameBits(Values(iCount, 1), vSerial)) << "child loop " << i;
                EXPECT_EQ(parallel_workers_running(), 3);
                ExpectFinishesWithin(30, [&] { // a grandchild as well
                    EXPECT_TRUE(SameBits(Values(iCount, 1), vSerial));
                    parallel_release();
                });
                parallel_release();
                EXPECT_EQ(parallel_workers_running(), 0);
            });
        bLeave = true;
        busy.join();
        for (int i = 0; i < 50; i++)
            EXPECT_TRUE(SameBits(Values(iCount, 1), vSerial)) << "parent loop " << i;
        EXPECT_EQ(parallel_workers_running(), 3);
        parallel_release();
    });
}

// Several processes at once, each with its workers.
TEST_F(ParallelFor, SeveralProcessesAtOnce)
{
    SKIP_WHEN_FORK_CANNOT_BE_TRACED();
    ExpectFinishesWithin(60, [] {
        const ptrdiff_t iCount = 30011;
        const std::vector<float> vSerial = SerialValues(iCount);
        parallel_set_threads(8);
        (void)Values(iCount, 1);
        std::vector<pid_t> vPids;
        for (int p = 0; p < 4; p++) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL); // ends with its parent, killed on a hang
                bool bSame = true;
                for (int i = 0; i < 100; i++)
                    bSame = bSame && SameBits(Values(iCount, 1), vSerial);
                parallel_release();
                _exit(bSame ? 0 : 1);
            }
            vPids.push_back(pid);
        }
        for (pid_t pid : vPids) {
            int iStatus = 0;
            ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
            EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
        }
        parallel_release();
    });
}

// A plug-in built on the pool, unloaded without releasing it: its workers are joined on unload.
TEST_F(ParallelFor, UnloadingJoinsTheWorkers)
{
    ExpectFinishesWithin(60, [] {
        const int iBefore = TaskCount();
        ASSERT_GT(iBefore, 0);
        for (int iRound = 0; iRound < 3; iRound++) {
            void *pv = dlopen(OSTREL_LOOP_MODULE, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(pv, nullptr) << dlerror();
            typedef int (*Run)(int, int, float *);
            Run run = reinterpret_cast<Run>(dlsym(pv, "loop_module_run"));
            ASSERT_NE(run, nullptr);
            std::vector<float> v(10007);
            EXPECT_EQ(run(6, 10007, v.data()), 5); // workers running after the loop
            EXPECT_TRUE(SameBits(v, SerialValues(10007)));
            // (a sanitizer's runtime may start a thread of its own on loading)
            const int iLoaded = TaskCount();
            EXPECT_GE(iLoaded, iBefore + 5);
            EXPECT_EQ(dlclose(pv), 0);
            EXPECT_EQ(WaitForTaskCount(iLoaded - 5), iLoaded - 5) << "round " << iRound;
        }
    });
}

namespace {

// Running sums along each of iLines lines of iLength floats, through a line buffer: the use of a
// scratch block per chunk.
std::vector<float> LineSums(int iLines, int iLength, float *pfCallerLine)
{
    std::vector<float> v(static_cast<size_t>(iLines) * iLength);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = ItemValue(static_cast<ptrdiff_t>(i));
    parallel_for_chunks_scratch(iLines, 1, pfCallerLine, iLength * sizeof(float),
                                [&](void *pvScratch, ptrdiff_t iBegin, ptrdiff_t iEnd) {
        float *pfLine = static_cast<float *>(pvScratch);
        for (ptrdiff_t l = iBegin; l < iEnd; l++) {
            float *pf = &v[static_cast<size_t>(l) * iLength];
            pfLine[0] = pf[0];
            for (int k = 1; k < iLength; k++)
                pfLine[k] = pfLine[k - 1] + pf[k];
            std::memcpy(pf, pfLine, iLength * sizeof(float));
        }
    });
    return v;
}

} // namespace

// Chunks on the calling thread work on the caller's block, those on a worker on a block of that
// worker's, zeroed at the start of each loop.
TEST_F(ParallelFor, ScratchBlocksAreEachThreadsOwnAndZeroed)
{
    for (int iRound = 0; iRound < 3; iRound++)
        for (size_t iBytes : {size_t(4), size_t(1000), size_t(100000), size_t(40)}) {
            parallel_set_threads(6);
            char acCaller[4] = {1, 2, 3, 4};
            std::mutex mutex;
            struct Seen {
                pthread_t thread;
                void *pvScratch;
                int iZeroed, iChunks;
            };
            std::vector<Seen> vSeen;
            std::atomic<int> iThreadsSeen{0}, iTimedOut{0};
            pthread_t caller = pthread_self();
            // Each chunk, once noted, waits until a second thread has run a chunk too, so two
            // threads take part however the system schedules them (the thread in the first chunk
            // holds one chunk, and the caller claims chunks until none is left). No time decides
            // it: the bound only turns a lost worker into a failure instead of a hang.
            parallel_for_chunks_scratch(24, 1, acCaller, iBytes, [&](void *pv, ptrdiff_t, ptrdiff_t) {
                const unsigned char *puc = static_cast<const unsigned char *>(pv);
                bool bZero = !pthread_equal(pthread_self(), caller);
                for (size_t i = 0; bZero && i < iBytes; i++)
                    bZero = puc[i] == 0;
                if (!pthread_equal(pthread_self(), caller))
                    std::memset(pv, 0xAB, iBytes); // a later chunk of the thread sees this
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    bool bNew = true;
                    for (Seen &s : vSeen)
                        if (pthread_equal(s.thread, pthread_self())) {
                            EXPECT_EQ(s.pvScratch, pv);
                            s.iZeroed += bZero;
                            s.iChunks++;
                            bNew = false;
                        }
                    if (bNew) {
                        vSeen.push_back({pthread_self(), pv, bZero, 1});
                        iThreadsSeen++;
                    }
                }
                auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (iThreadsSeen.load() < 2)
                    if (std::chrono::steady_clock::now() > end) {
                        iTimedOut++;
                        break;
                    } else {
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    }
            });
            EXPECT_EQ(iTimedOut.load(), 0);
            SCOPED_TRACE(::testing::Message() << iBytes << " bytes, round " << iRound);
            EXPECT_LE(vSeen.size(), 6u);
            EXPECT_GE(vSeen.size(), 2u);
            for (size_t t = 0; t < vSeen.size(); t++) {
                const bool bCaller = pthread_equal(vSeen[t].thread, caller);
                if (bCaller)
                    EXPECT_EQ(vSeen[t].pvScratch, static_cast<void *>(acCaller));
                else
                    EXPECT_EQ(vSeen[t].iZeroed, 1) << "zeroed once per loop, at its start";
                for (size_t d = 0; d < t; d++)
                    EXPECT_NE(vSeen[t].pvScratch, vSeen[d].pvScratch);
            }
            if (iRound == 1)
                parallel_release(); // the blocks go with the workers
        }
}

// A refused scratch block leaves its worker and the later ones out: fewer threads, the same bits.
TEST_F(ParallelFor, RefusedScratchMeansFewerThreadsAndTheSameBits)
{
    std::vector<float> vLine(257);
    parallel_set_threads(1);
    const std::vector<float> vSerial = LineSums(301, 257, vLine.data());
    for (int iThreads : {2, 3, 8}) {
        parallel_set_threads(iThreads);
        for (int iRefuse : {0, 1, 2, 3}) {
            parallel_refuse_scratch_from(iRefuse);
            EXPECT_TRUE(SameBits(LineSums(301, 257, vLine.data()), vSerial))
                << iThreads << " threads, refused from " << iRefuse;
            std::mutex mutex;
            std::vector<pthread_t> vThreads;
            for (int i = 0; i < 20; i++)
                parallel_for_chunks_scratch(64, 1, vLine.data(), 16, [&](void *, ptrdiff_t, ptrdiff_t) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    std::lock_guard<std::mutex> lock(mutex);
                    for (pthread_t t : vThreads)
                        if (pthread_equal(t, pthread_self()))
                            return;
                    vThreads.push_back(pthread_self());
                });
            size_t iAllowed = iRefuse == 0 || iRefuse > iThreads ? iThreads : iRefuse;
            EXPECT_LE(vThreads.size(), iAllowed) << iThreads << " threads, refused from " << iRefuse;
            if (iAllowed == 1) {
                EXPECT_TRUE(pthread_equal(vThreads[0], pthread_self()));
            }
        }
        parallel_refuse_scratch_from(0);
        parallel_release();
    }
}
