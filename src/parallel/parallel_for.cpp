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
// spin a short while on the wake word, then sleep on a condition variable.
#include "parallel/parallel_for.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Chunks per thread a loop is cut into at most: spare chunks go to whichever thread is free.
constexpr ptrdiff_t kChunksPerThread = 4;

// Claim word: generation (32 bits), workers taking part (8), chunks (12), next chunk (12).
constexpr int kNextBits = 12, kChunksShift = 12, kTakersShift = 24, kGenerationShift = 32;
constexpr unsigned long long kFieldMask = (1ull << kNextBits) - 1;
static_assert(kParallelMaxThreads * kChunksPerThread <= (long long)kFieldMask, "chunks fit");
static_assert(kParallelMaxThreads < 256, "takers fit");

// How long an idle worker, or the caller waiting for the last chunks, spins before sleeping.
constexpr long kSpinNanoseconds = 200000; // 0.2 ms

struct Pool {
  pthread_mutex_t control; // held for the whole of a loop, and while workers start or stop
  pthread_mutex_t mutex;   // guards the sleeping side of the counters
  pthread_cond_t cvWork;   // workers sleep here between loops
  pthread_cond_t cvDone;   // the caller sleeps here until the last chunk is done
  pthread_t aThreads[kParallelMaxThreads];
  std::atomic<int> iWorkers;              // started workers, the calling thread not counted
  pid_t iOwner;                           // process that started them
  int iSleepers;                          // workers waiting on cvWork (under mutex)
  std::atomic<bool> bSpin;                // spin before sleeping (see spin_pays)
  unsigned uLoopsSinceSpinCheck;          // loops since spin_pays was last asked (control held)
  std::atomic<unsigned long long> uWake;  // generation of the latest job
  std::atomic<unsigned long long> uClaim; // the claim word of the latest job
  std::atomic<int> iDone;                 // chunks of the latest job done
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

Pool g_pool = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER,
               PTHREAD_COND_INITIALIZER, {}, {0}, 0, 0, {false}, 0u, {0ull}, {0ull}, {0}, {false},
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
// field of /proc/loadavg, this thread included). On a busy machine a thread that spun counts as
// having used its share, so the scheduler runs it late when work comes: it sleeps at once there.
bool spin_pays(int iThreads)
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
  return iRunning - 1 + iThreads <= iProcessors;
}

// Forgets the workers and every lock state: in a forked child they belong to the parent, whose
// threads do not exist here. (Their scratch blocks are ordinary memory of the child now.)
void forget_pool()
{
  pthread_mutex_t mutexFresh = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condFresh = PTHREAD_COND_INITIALIZER;
  g_pool.control = mutexFresh;
  g_pool.mutex = mutexFresh;
  g_pool.cvWork = condFresh;
  g_pool.cvDone = condFresh;
  g_pool.iWorkers.store(0);
  g_pool.iOwner = getpid();
  g_pool.iSleepers = 0;
  g_pool.bStop.store(false);
}

void at_fork_child() { forget_pool(); }

void register_fork_handlers() { pthread_atfork(nullptr, nullptr, at_fork_child); }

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

// Marks one chunk done; the one who finishes the last wakes the caller.
void chunk_done(int iChunks)
{
  if (g_pool.iDone.fetch_add(1, std::memory_order_acq_rel) + 1 == iChunks) {
    pthread_mutex_lock(&g_pool.mutex);
    pthread_cond_signal(&g_pool.cvDone);
    pthread_mutex_unlock(&g_pool.mutex);
  }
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
unsigned long long wait_wake(unsigned long long uSeen)
{
  unsigned long long u = g_pool.uWake.load(std::memory_order_acquire);
  if (u != uSeen)
    return u;
  if (g_pool.bSpin.load(std::memory_order_relaxed)) {
    long lEnd = now_nanoseconds() + kSpinNanoseconds;
    for (int i = 1;; i++) {
      cpu_relax();
      u = g_pool.uWake.load(std::memory_order_acquire);
      if (u != uSeen)
        return u;
      if ((i & 63) == 0 && now_nanoseconds() > lEnd)
        break;
    }
  }
  pthread_mutex_lock(&g_pool.mutex);
  g_pool.iSleepers++;
  while ((u = g_pool.uWake.load(std::memory_order_acquire)) == uSeen)
    pthread_cond_wait(&g_pool.cvWork, &g_pool.mutex);
  g_pool.iSleepers--;
  pthread_mutex_unlock(&g_pool.mutex);
  return u;
}

struct WorkerStart {
  int iIndex;
  unsigned long long uWake;
};
WorkerStart g_aStarts[kParallelMaxThreads];

void *worker_main(void *pv)
{
  const WorkerStart *pStart = static_cast<const WorkerStart *>(pv);
  const int iIndex = pStart->iIndex;
  unsigned long long uSeen = pStart->uWake;
  for (;;) {
    uSeen = wait_wake(uSeen);
    if (g_pool.bStop.load(std::memory_order_acquire))
      return nullptr;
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
void publish(unsigned long long uGeneration)
{
  pthread_mutex_lock(&g_pool.mutex);
  g_pool.uWake.store(uGeneration, std::memory_order_release);
  if (g_pool.iSleepers > 0)
    pthread_cond_broadcast(&g_pool.cvWork);
  pthread_mutex_unlock(&g_pool.mutex);
}

unsigned long long next_generation()
{
  return (g_pool.uWake.load(std::memory_order_relaxed) + 1) & 0xffffffffull;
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
  g_pool.bSpin.store(spin_pays(iWanted + 1), std::memory_order_relaxed);
  g_pool.uLoopsSinceSpinCheck = 0;
  // workers take no signals: the host's handlers stay on its own threads
  sigset_t setAll, setOld;
  sigfillset(&setAll);
  pthread_sigmask(SIG_SETMASK, &setAll, &setOld);
  const unsigned long long uWake = g_pool.uWake.load();
  while (iWorkers < iWanted) {
    g_aStarts[iWorkers].iIndex = iWorkers + 1;
    g_aStarts[iWorkers].uWake = uWake;
    if (pthread_create(&g_pool.aThreads[iWorkers], nullptr, worker_main, &g_aStarts[iWorkers]) != 0)
      break;
    iWorkers++;
  }
  pthread_sigmask(SIG_SETMASK, &setOld, nullptr);
  g_pool.iWorkers.store(iWorkers);
}

// Waits until all iChunks chunks of the current job are done.
void wait_done(int iChunks)
{
  if (g_pool.bSpin.load(std::memory_order_relaxed)) {
    long lEnd = now_nanoseconds() + kSpinNanoseconds;
    for (int i = 1;; i++) {
      if (g_pool.iDone.load(std::memory_order_acquire) == iChunks)
        return;
      cpu_relax();
      if ((i & 63) == 0 && now_nanoseconds() > lEnd)
        break;
    }
  }
  pthread_mutex_lock(&g_pool.mutex);
  while (g_pool.iDone.load(std::memory_order_acquire) != iChunks)
    pthread_cond_wait(&g_pool.cvDone, &g_pool.mutex);
  pthread_mutex_unlock(&g_pool.mutex);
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
    g_pool.bSpin.store(spin_pays(g_pool.iWorkers.load() + 1), std::memory_order_relaxed);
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
  const unsigned long long uGeneration = next_generation();
  g_pool.uClaim.store(uGeneration << kGenerationShift |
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
