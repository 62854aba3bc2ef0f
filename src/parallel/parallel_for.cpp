// The worker pool behind parallel_for.
//
// One pool per loaded copy of this library. A control mutex lets one loop at a time use the
// workers; a loop that cannot take it (another thread's loop, or a loop inside a loop) runs alone.
// A loop writes its job, then a claim word (generation, workers taking part, chunks, next chunk),
// then steps the wake word. The calling thread and the woken workers claim chunks one at a time
// by compare-and-swap on the claim word and run them; the caller returns when every chunk is
// done. A worker reads the job only after a successful claim, which the caller waits for, so a
// worker that wakes late finds the claims of its generation gone and reads nothing; and a worker
// the system is slow to run delays nobody, its chunks going to the others. Which thread runs a
// chunk changes nothing: the chunks and what each computes are fixed. Between loops the workers
// spin on the wake word while the machine has processors to spare for them, then sleep on it
// (a futex: waking them takes no lock, and each returns on its own); the caller waits for the last
// chunk the same way.
#include "parallel/parallel_for.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Chunks per thread a loop is cut into at most: spare chunks go to whichever thread is free.
constexpr ptrdiff_t kChunksPerThread = 4;

// Claim word: generation (32 bits), workers taking part (8), chunks (12), next chunk (12).
constexpr int kNextBits = 12, kChunksShift = 12, kTakersShift = 24, kGenerationShift = 32;
constexpr unsigned long long kFieldMask = (1ull << kNextBits) - 1;
static_assert(kParallelMaxThreads * kChunksPerThread <= (long long)kFieldMask, "chunks fit");
static_assert(kParallelMaxThreads < 256, "takers fit");

// How long an idle worker spins before sleeping. The loops of a call come in bursts with the
// serial work between them (marching, sums): mostly tens of microseconds apart, some a millisecond
// or two. A worker that slept is woken by the system in some tens of microseconds more (longer on
// a virtual machine), which a loop of that size does not earn back; so the workers spin across
// such gaps. They never spin beyond a call of the plug-ins, which joins them at its end.
constexpr long kSpinNanoseconds = 3000000; // 3 ms
// How long the caller spins for the last chunks before sleeping: those are running already.
constexpr long kDoneSpinNanoseconds = 200000; // 0.2 ms

struct Pool {
  pthread_mutex_t control; // held for the whole of a loop, and while workers start or stop
  pthread_mutex_t mutex;   // guards iLaunched and iInLoop
  pthread_cond_t cvStarted; // a fork waits here until no worker is starting or ending
  pthread_t aThreads[kParallelMaxThreads];
  std::atomic<int> iWorkers;              // started workers, the calling thread not counted
  pid_t iOwner;                           // process that started them
  std::atomic<int> iSleepers;             // workers asleep on uWake, or going to sleep
  int iLaunched;                          // workers created and not yet joined (under mutex)
  int iInLoop;                            // workers inside their loop (under mutex)
  std::atomic<bool> bSpin;                // spin before sleeping (see spin_pays)
  unsigned uLoopsSinceSpinCheck;          // loops since spin_pays was last asked (control held)
  std::atomic<unsigned> uWake;            // generation of the latest job (a futex word)
  std::atomic<unsigned long long> uClaim; // the claim word of the latest job
  std::atomic<int> iDone;                 // chunks of the latest job done (a futex word)
  std::atomic<int> iCallerAsleep;         // the caller sleeps on iDone
  std::atomic<bool> bStop;
  // the current job, written by the caller before the claim word
  ParallelScratchBody pfnBody;
  void *pvContext;
  void *pvScratch; // the calling thread's
  size_t iScratchBytes;
  ptrdiff_t iCount;
  // each worker's scratch block, by worker (1-based)
  void *apvScratch[kParallelMaxThreads];
  size_t aiScratchBytes[kParallelMaxThreads];
};

static_assert(sizeof(std::atomic<unsigned>) == 4 && sizeof(std::atomic<int>) == 4,
              "futex words are 32 bits");

Pool g_pool = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER,
               {}, {0}, 0, {0}, 0, 0, {false}, 0u, {0u}, {0ull}, {0}, {0}, {false},
               nullptr, nullptr, nullptr, 0, 0, {}, {}};

std::atomic<int> g_iSetting{0};      // 0: the default
std::atomic<int> g_iDefaultCache{0}; // 0: not yet known
int g_iRefuseScratchFrom = 0;        // for tests
std::atomic<ptrdiff_t> g_iMinPoints{kParallelMinPoints};
pthread_once_t g_forkHandlersOnce = PTHREAD_ONCE_INIT;

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Sleeps while *pWord holds uExpected (or until woken: the caller checks again).
void futex_wait(void *pWord, unsigned uExpected)
{
  syscall(SYS_futex, pWord, FUTEX_WAIT_PRIVATE, uExpected, nullptr, nullptr, 0);
}

// Wakes every thread asleep on *pWord.
void futex_wake_all(void *pWord)
{
  syscall(SYS_futex, pWord, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

long now_nanoseconds()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long)ts.tv_sec * 1000000000L + ts.tv_nsec;
}

int processors()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  int iCount = 0;
  if (sched_getaffinity(0, sizeof(set), &set) == 0)
    iCount = CPU_COUNT(&set);
  if (iCount < 1) {
    long lOnline = sysconf(_SC_NPROCESSORS_ONLN);
    iCount = lOnline > 0 && lOnline < INT_MAX ? (int)lOnline : 1;
  }
  return iCount;
}

// Whether idle workers should spin before sleeping: only when they and the calling thread have
// processors to themselves, counting the threads the system has ready to run now (the fourth
// field of /proc/loadavg, this thread included, and iOwnAwake of the pool's workers, which spin
// or run now and so are counted there too). On a busy machine a thread that spun counts as having
// used its share, so the scheduler runs it late when work comes: it sleeps at once there.
bool spin_pays(int iThreads, int iOwnAwake)
{
  const int iProcessors = processors();
  if (iThreads > iProcessors)
    return false;
  int iRunning = 1;
  FILE *pf = std::fopen("/proc/loadavg", "r");
  if (pf) {
    double d1, d5, d15;
    if (std::fscanf(pf, "%lf %lf %lf %d/", &d1, &d5, &d15, &iRunning) != 4)
      iRunning = 1;
    std::fclose(pf);
  }
  return iRunning - 1 - iOwnAwake + iThreads <= iProcessors;
}

// Forgets the workers and every lock state: in a forked child they belong to the parent, whose
// threads do not exist here. (Their scratch blocks are ordinary memory of the child now.)
//
// The locks are made anew rather than handed over from at_fork_prepare: the control mutex
// is held for a whole loop, whose chunks may wait on the very thread that forks (a fork must not
// wait for another thread's loop), and a condition variable keeps a count of its waiters inside,
// so a fork while a worker waits on cvStarted's mutex would leave it counted in the child's copy,
// and a broadcast there could wait for it for ever. Fresh locks and condition variables are right
// whatever the parent's threads were doing: none of them exists in the child. The futex words are
// plain memory: the system keeps no waiters of the parent's for the child.
void forget_pool()
{
  pthread_mutex_t mutexFresh = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condFresh = PTHREAD_COND_INITIALIZER;
  g_pool.control = mutexFresh;
  g_pool.mutex = mutexFresh;
  g_pool.cvStarted = condFresh;
  g_pool.iWorkers.store(0);
  g_pool.iOwner = getpid();
  g_pool.iSleepers.store(0);
  g_pool.iCallerAsleep.store(0);
  g_pool.iLaunched = 0;
  g_pool.iInLoop = 0;
  g_pool.bStop.store(false);
}

#if !defined(__SANITIZE_THREAD__)
// Before a fork: waits until no worker of the pool is starting or ending, i.e. every thread it
// created and has not joined is inside its loop, and keeps the mutex, so that no worker starts
// meanwhile (a start counts itself under it first). A thread still starting or ending is inside
// the thread library and, in a sanitizer's build, inside its runtime under the runtime's
// allocator lock: a child forked then would inherit that lock held, and its first thread or
// block would wait for it for ever. Inside their loop the workers only spin, sleep or run
// chunks, which hold nothing but the pool's own locks, made anew in the child. The wait is
// short: a start or an end needs nothing of the forking thread.
void at_fork_prepare()
{
  pthread_mutex_lock(&g_pool.mutex);
  while (g_pool.iInLoop != g_pool.iLaunched)
    pthread_cond_wait(&g_pool.cvStarted, &g_pool.mutex);
}

void at_fork_parent() { pthread_mutex_unlock(&g_pool.mutex); }
#endif

void at_fork_child() { forget_pool(); }

void register_fork_handlers()
{
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer takes its own locks before the fork handlers run, the ones a starting thread
  // needs: waiting for a start there would never end.
  pthread_atfork(nullptr, nullptr, at_fork_child);
#else
  pthread_atfork(at_fork_prepare, at_fork_parent, at_fork_child);
#endif
}

unsigned long long generation_of(unsigned long long uClaim) { return uClaim >> kGenerationShift; }
int takers_of(unsigned long long uClaim) { return (int)((uClaim >> kTakersShift) & 0xff); }
int chunks_of(unsigned long long uClaim) { return (int)((uClaim >> kChunksShift) & kFieldMask); }
int next_of(unsigned long long uClaim) { return (int)(uClaim & kFieldMask); }

// Claims the next chunk of generation uGeneration; -1 when none is left (or the job is another's).
int claim_chunk(unsigned long long uGeneration, int *piChunks)
{
  unsigned long long u = g_pool.uClaim.load(std::memory_order_acquire);
  for (;;) {
    if (generation_of(u) != uGeneration || next_of(u) >= chunks_of(u))
      return -1;
    if (g_pool.uClaim.compare_exchange_weak(u, u + 1, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
      *piChunks = chunks_of(u);
      return next_of(u);
    }
  }
}

void run_chunk(int iChunk, int iChunks, void *pvScratch)
{
  const ptrdiff_t iCount = g_pool.iCount;
  const ptrdiff_t iBegin = iChunk * iCount / iChunks, iEnd = (iChunk + 1) * iCount / iChunks;
  g_pool.pfnBody(g_pool.pvContext, pvScratch, iBegin, iEnd);
}

// Marks one chunk done; the one who finishes the last wakes the caller when it sleeps. (Both
// sides use sequentially consistent operations: the caller announces its sleep, then reads
// iDone; the last chunk steps iDone, then reads the announcement; one of them sees the other.)
void chunk_done(int iChunks)
{
  if (g_pool.iDone.fetch_add(1) + 1 == iChunks && g_pool.iCallerAsleep.load() != 0)
    futex_wake_all(&g_pool.iDone);
}

// Scratch blocks of at least iBytes for the workers 1 .. iWanted (control held); returns the
// number of workers that have one.
int obtain_scratch(int iWanted, size_t iBytes)
{
  for (int w = 1; w <= iWanted; w++) {
    if (g_iRefuseScratchFrom > 0 && w >= g_iRefuseScratchFrom)
      return w - 1;
    if (g_pool.aiScratchBytes[w] >= iBytes)
      continue;
    std::free(g_pool.apvScratch[w]);
    g_pool.apvScratch[w] = std::malloc(iBytes);
    g_pool.aiScratchBytes[w] = g_pool.apvScratch[w] ? iBytes : 0;
    if (!g_pool.apvScratch[w])
      return w - 1;
  }
  return iWanted;
}

void release_scratch()
{
  for (int w = 0; w < kParallelMaxThreads; w++) {
    std::free(g_pool.apvScratch[w]);
    g_pool.apvScratch[w] = nullptr;
    g_pool.aiScratchBytes[w] = 0;
  }
}

// Waits until the wake word differs from uSeen and returns it.
unsigned wait_wake(unsigned uSeen)
{
  unsigned u = g_pool.uWake.load(std::memory_order_acquire);
  if (u != uSeen)
    return u;
  if (g_pool.bSpin.load(std::memory_order_relaxed)) {
    long lEnd = now_nanoseconds() + kSpinNanoseconds;
    for (int i = 1;; i++) {
      cpu_relax();
      u = g_pool.uWake.load(std::memory_order_acquire);
      if (u != uSeen)
        return u;
      if ((i & 63) == 0 && (now_nanoseconds() > lEnd || !g_pool.bSpin.load(std::memory_order_relaxed)))
        break;
    }
  }
  // announce the sleep, then look again (see publish: one of the two sees the other)
  g_pool.iSleepers.fetch_add(1);
  while ((u = g_pool.uWake.load()) == uSeen)
    futex_wait(&g_pool.uWake, uSeen);
  g_pool.iSleepers.fetch_sub(1);
  return u;
}

struct WorkerStart {
  int iIndex;
  unsigned uWake;
};
WorkerStart g_aStarts[kParallelMaxThreads];

void *worker_main(void *pv)
{
  const WorkerStart *pStart = static_cast<const WorkerStart *>(pv);
  const int iIndex = pStart->iIndex;
  unsigned uSeen = pStart->uWake;
  pthread_mutex_lock(&g_pool.mutex); // in its loop now (see at_fork_prepare)
  g_pool.iInLoop++;
  pthread_cond_broadcast(&g_pool.cvStarted);
  pthread_mutex_unlock(&g_pool.mutex);
  for (;;) {
    uSeen = wait_wake(uSeen);
    if (g_pool.bStop.load(std::memory_order_acquire)) {
      pthread_mutex_lock(&g_pool.mutex); // ending now, until joined
      g_pool.iInLoop--;
      pthread_mutex_unlock(&g_pool.mutex);
      return nullptr;
    }
    // take part only when this worker is among the job's takers (the claim word says)
    const unsigned long long uClaim = g_pool.uClaim.load(std::memory_order_acquire);
    if (generation_of(uClaim) != uSeen || iIndex > takers_of(uClaim))
      continue;
    int iChunks = 0, iChunk;
    bool bFirst = true;
    while ((iChunk = claim_chunk(uSeen, &iChunks)) >= 0) {
      // the job is held now: its fields stay until this chunk is done
      void *pvScratch = nullptr;
      if (g_pool.iScratchBytes > 0) {
        pvScratch = g_pool.apvScratch[iIndex];
        if (bFirst)
          std::memset(pvScratch, 0, g_pool.iScratchBytes); // as a fresh block for each loop
      }
      bFirst = false;
      run_chunk(iChunk, iChunks, pvScratch);
      chunk_done(iChunks);
    }
  }
}

// Steps the wake word to uGeneration and wakes the sleeping workers.
void publish(unsigned uGeneration)
{
  g_pool.uWake.store(uGeneration);
  if (g_pool.iSleepers.load() > 0)
    futex_wake_all(&g_pool.uWake);
}

unsigned next_generation()
{
  return g_pool.uWake.load(std::memory_order_relaxed) + 1u;
}

// Joins the workers; control held.
void stop_workers()
{
  int iWorkers = g_pool.iWorkers.load();
  if (iWorkers == 0)
    return;
  if (g_pool.iOwner != getpid()) { // forked without the handlers: the parent's threads
    forget_pool();
    return;
  }
  g_pool.bStop.store(true, std::memory_order_release);
  publish(next_generation());
  for (int i = 0; i < iWorkers; i++)
    pthread_join(g_pool.aThreads[i], nullptr);
  pthread_mutex_lock(&g_pool.mutex);
  g_pool.iLaunched -= iWorkers;
  pthread_cond_broadcast(&g_pool.cvStarted);
  pthread_mutex_unlock(&g_pool.mutex);
  g_pool.iWorkers.store(0);
  g_pool.bStop.store(false);
}

// Starts workers up to iWanted (control held, no loop running); keeps the ones that started.
void start_workers(int iWanted)
{
  if (g_pool.iWorkers.load() > 0 && g_pool.iOwner != getpid())
    forget_pool();
  int iWorkers = g_pool.iWorkers.load();
  if (iWorkers == 0)
    g_pool.iOwner = getpid();
  g_pool.bSpin.store(spin_pays(iWanted + 1, iWorkers - g_pool.iSleepers.load()),
                     std::memory_order_relaxed);
  g_pool.uLoopsSinceSpinCheck = 0;
  // workers take no signals: the host's handlers stay on its own threads
  sigset_t setAll, setOld;
  sigfillset(&setAll);
  pthread_sigmask(SIG_SETMASK, &setAll, &setOld);
  const unsigned uWake = g_pool.uWake.load();
  while (iWorkers < iWanted) {
    g_aStarts[iWorkers].iIndex = iWorkers + 1;
    g_aStarts[iWorkers].uWake = uWake;
    pthread_mutex_lock(&g_pool.mutex); // starting from here (see at_fork_prepare)
    g_pool.iLaunched++;
    pthread_mutex_unlock(&g_pool.mutex);
    if (pthread_create(&g_pool.aThreads[iWorkers], nullptr, worker_main, &g_aStarts[iWorkers]) != 0) {
      pthread_mutex_lock(&g_pool.mutex);
      g_pool.iLaunched--;
      pthread_cond_broadcast(&g_pool.cvStarted);
      pthread_mutex_unlock(&g_pool.mutex);
      break;
    }
    iWorkers++;
  }
  pthread_sigmask(SIG_SETMASK, &setOld, nullptr);
  g_pool.iWorkers.store(iWorkers);
}

// Waits until all iChunks chunks of the current job are done.
void wait_done(int iChunks)
{
  if (g_pool.bSpin.load(std::memory_order_relaxed)) {
    long lEnd = now_nanoseconds() + kDoneSpinNanoseconds;
    for (int i = 1;; i++) {
      if (g_pool.iDone.load(std::memory_order_acquire) == iChunks)
        return;
      cpu_relax();
      if ((i & 63) == 0 && now_nanoseconds() > lEnd)
        break;
    }
  }
  // announce the sleep, then look again (see chunk_done)
  g_pool.iCallerAsleep.store(1);
  int iSeen;
  while ((iSeen = g_pool.iDone.load()) != iChunks)
    futex_wait(&g_pool.iDone, (unsigned)iSeen);
  g_pool.iCallerAsleep.store(0);
}

__attribute__((destructor)) void parallel_at_unload() { parallel_release(); }

} // namespace

int parallel_default_threads()
{
  int iDefault = g_iDefaultCache.load(std::memory_order_relaxed);
  if (iDefault == 0) {
    iDefault = processors();
    if (iDefault > kParallelMaxDefaultThreads)
      iDefault = kParallelMaxDefaultThreads;
    g_iDefaultCache.store(iDefault, std::memory_order_relaxed);
  }
  return iDefault;
}

int parallel_threads_from_text(const char *pcText)
{
  if (pcText == nullptr)
    return parallel_default_threads();
  const char *pc = pcText;
  while (*pc == ' ' || *pc == '\t')
    pc++;
  if (*pc == '+')
    pc++;
  if (*pc < '0' || *pc > '9')
    return parallel_default_threads();
  long long llValue = 0;
  for (; *pc >= '0' && *pc <= '9'; pc++)
    if (llValue <= kParallelMaxThreads)
      llValue = llValue * 10 + (*pc - '0');
  while (*pc == ' ' || *pc == '\t' || *pc == '\n' || *pc == '\r')
    pc++;
  if (*pc != '\0' || llValue == 0)
    return parallel_default_threads();
  return llValue > kParallelMaxThreads ? kParallelMaxThreads : (int)llValue;
}

void parallel_set_threads(int iThreads)
{
  if (iThreads > kParallelMaxThreads)
    iThreads = kParallelMaxThreads;
  g_iSetting.store(iThreads > 0 ? iThreads : 0, std::memory_order_relaxed);
}

int parallel_threads()
{
  int iSetting = g_iSetting.load(std::memory_order_relaxed);
  return iSetting > 0 ? iSetting : parallel_default_threads();
}

void parallel_for_scratch(ptrdiff_t iCount, ptrdiff_t iGrain, void *pvScratch,
                          size_t iScratchBytes, ParallelScratchBody pfnBody, void *pvContext)
{
  if (iCount <= 0)
    return;
  if (iGrain < 1)
    iGrain = 1;
  const int iThreads = parallel_threads();
  ptrdiff_t iChunks = iCount / iGrain;
  if (iChunks > iThreads * kChunksPerThread)
    iChunks = iThreads * kChunksPerThread;
  // the handlers before the first hold of the control: a child never inherits it held
  pthread_once(&g_forkHandlersOnce, register_fork_handlers);
  if (iThreads <= 1 || iChunks <= 1 || pthread_mutex_trylock(&g_pool.control) != 0) {
    pfnBody(pvContext, pvScratch, 0, iCount);
    return;
  }
  // workers for the set count: fewer after a lowered setting, more when a loop first needs them
  if (g_pool.iWorkers.load() > 0 &&
      (g_pool.iOwner != getpid() || g_pool.iWorkers.load() > iThreads - 1))
    stop_workers();
  if (g_pool.iWorkers.load() < iThreads - 1)
    start_workers(iThreads - 1);
  if (++g_pool.uLoopsSinceSpinCheck == 1024) { // the machine's load changes during a long call
    const int iWorkers = g_pool.iWorkers.load();
    g_pool.bSpin.store(spin_pays(iWorkers + 1, iWorkers - g_pool.iSleepers.load()),
                       std::memory_order_relaxed);
    g_pool.uLoopsSinceSpinCheck = 0;
  }
  int iTakers = g_pool.iWorkers.load();
  if (iTakers > iChunks - 1)
    iTakers = (int)iChunks - 1;
  if (iScratchBytes > 0)
    iTakers = obtain_scratch(iTakers, iScratchBytes);
  if (iTakers == 0) {
    pthread_mutex_unlock(&g_pool.control);
    pfnBody(pvContext, pvScratch, 0, iCount);
    return;
  }
  g_pool.pfnBody = pfnBody;
  g_pool.pvContext = pvContext;
  g_pool.pvScratch = pvScratch;
  g_pool.iScratchBytes = iScratchBytes;
  g_pool.iCount = iCount;
  g_pool.iDone.store(0, std::memory_order_relaxed);
  const unsigned uGeneration = next_generation();
  g_pool.uClaim.store((unsigned long long)uGeneration << kGenerationShift |
                          (unsigned long long)iTakers << kTakersShift |
                          (unsigned long long)iChunks << kChunksShift,
                      std::memory_order_release);
  publish(uGeneration);
  int iChunk, iClaimedChunks = 0;
  while ((iChunk = claim_chunk(uGeneration, &iClaimedChunks)) >= 0) {
    run_chunk(iChunk, (int)iChunks, pvScratch);
    chunk_done((int)iChunks);
  }
  wait_done((int)iChunks);
  pthread_mutex_unlock(&g_pool.control);
}

namespace {

struct PlainLoop {
  ParallelBody pfnBody;
  void *pvContext;
};

void run_plain(void *pv, void *, ptrdiff_t iBegin, ptrdiff_t iEnd)
{
  const PlainLoop *pLoop = static_cast<const PlainLoop *>(pv);
  pLoop->pfnBody(pLoop->pvContext, iBegin, iEnd);
}

} // namespace

void parallel_for(ptrdiff_t iCount, ptrdiff_t iGrain, ParallelBody pfnBody, void *pvContext)
{
  PlainLoop loop = {pfnBody, pvContext};
  parallel_for_scratch(iCount, iGrain, nullptr, 0, run_plain, &loop);
}

void parallel_release()
{
  pthread_once(&g_forkHandlersOnce, register_fork_handlers);
  pthread_mutex_lock(&g_pool.control);
  stop_workers();
  release_scratch();
  pthread_mutex_unlock(&g_pool.control);
}

int parallel_workers_running()
{
  if (g_pool.iOwner != getpid())
    return 0;
  return g_pool.iWorkers.load();
}

void parallel_refuse_scratch_from(int iWorker)
{
  g_iRefuseScratchFrom = iWorker;
}

ptrdiff_t parallel_min_points()
{
  return g_iMinPoints.load(std::memory_order_relaxed);
}

void parallel_set_min_points(ptrdiff_t iPoints)
{
  g_iMinPoints.store(iPoints > 0 ? iPoints : kParallelMinPoints, std::memory_order_relaxed);
}
