// The worker pool behind parallel_for.
//
// One pool per loaded copy of this library. A control mutex lets one loop at a time use the
// workers; a loop that cannot take it (another thread's loop, or a loop inside a loop) runs alone.
// A loop publishes its job and steps a generation counter; each worker runs its chunk, if it has
// one, and acknowledges every generation, so the caller returns only when no worker still looks
// at the job. Between loops the workers spin a short while on the counter, then sleep on a
// condition variable.
#include "parallel/parallel_for.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace {

// How long an idle worker, or the caller waiting for its workers, spins before sleeping.
constexpr long kSpinNanoseconds = 200000; // 0.2 ms

struct Pool {
  pthread_mutex_t control;  // held for the whole of a loop, and while workers start or stop
  pthread_mutex_t mutex;    // guards the sleeping side of the counters
  pthread_cond_t cvWork;    // workers sleep here between loops
  pthread_cond_t cvDone;    // the caller sleeps here until every worker has acknowledged
  pthread_t aThreads[kParallelMaxThreads];
  std::atomic<int> iWorkers; // started workers, the calling thread not counted
  pid_t iOwner;              // process that started them
  int iSleepers;             // workers waiting on cvWork (under mutex)
  std::atomic<bool> bSpin;   // spin before sleeping (not when threads outnumber processors)
  std::atomic<unsigned> uGeneration;
  std::atomic<int> iPending; // workers yet to acknowledge the current generation
  std::atomic<bool> bStop;
  // the current job, written by the caller before it steps the generation
  ParallelScratchBody pfnBody;
  void *pvContext;
  void *pvScratch; // chunk 0's
  size_t iScratchBytes;
  ptrdiff_t iCount;
  int iChunks;
  // the other chunks' scratch blocks, by chunk
  void *apvScratch[kParallelMaxThreads];
  size_t aiScratchBytes[kParallelMaxThreads];
};

Pool g_pool = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER,
               PTHREAD_COND_INITIALIZER, {}, {0}, 0, 0, {false}, {0u}, {0}, {false},
               nullptr, nullptr, nullptr, 0, 0, 0, {}, {}};

std::atomic<int> g_iSetting{0};      // 0: the default
std::atomic<int> g_iDefaultCache{0}; // 0: not yet known
int g_iRefuseScratchFrom = 0;        // for tests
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

// Forgets the workers and every lock state: in a forked child they belong to the parent, whose
// threads do not exist here.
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
  g_pool.iPending.store(0);
  g_pool.bStop.store(false);
}

void at_fork_child() { forget_pool(); }

void register_fork_handlers() { pthread_atfork(nullptr, nullptr, at_fork_child); }

void run_chunk(int iChunk)
{
  ptrdiff_t iCount = g_pool.iCount, iChunks = g_pool.iChunks;
  ptrdiff_t iBegin = iChunk * iCount / iChunks, iEnd = (iChunk + 1) * iCount / iChunks;
  void *pvScratch = g_pool.pvScratch;
  if (iChunk > 0 && g_pool.iScratchBytes > 0) {
    pvScratch = g_pool.apvScratch[iChunk];
    std::memset(pvScratch, 0, g_pool.iScratchBytes);
  }
  g_pool.pfnBody(g_pool.pvContext, pvScratch, iBegin, iEnd);
}

// Scratch blocks of at least iBytes for the chunks 1 .. iChunks-1 (control held); returns the
// number of chunks that have one, chunk 0 counted.
int obtain_scratch(int iChunks, size_t iBytes)
{
  for (int c = 1; c < iChunks; c++) {
    if (g_iRefuseScratchFrom > 0 && c >= g_iRefuseScratchFrom)
      return c;
    if (g_pool.aiScratchBytes[c] >= iBytes)
      continue;
    std::free(g_pool.apvScratch[c]);
    g_pool.apvScratch[c] = std::malloc(iBytes);
    g_pool.aiScratchBytes[c] = g_pool.apvScratch[c] ? iBytes : 0;
    if (!g_pool.apvScratch[c])
      return c;
  }
  return iChunks;
}

void release_scratch()
{
  for (int c = 0; c < kParallelMaxThreads; c++) {
    std::free(g_pool.apvScratch[c]);
    g_pool.apvScratch[c] = nullptr;
    g_pool.aiScratchBytes[c] = 0;
  }
}

// Waits until the generation differs from uSeen and returns it.
unsigned wait_generation(unsigned uSeen)
{
  unsigned u = g_pool.uGeneration.load(std::memory_order_acquire);
  if (u != uSeen)
    return u;
  if (g_pool.bSpin.load(std::memory_order_relaxed)) {
    long lEnd = now_nanoseconds() + kSpinNanoseconds;
    for (int i = 1;; i++) {
      cpu_relax();
      u = g_pool.uGeneration.load(std::memory_order_acquire);
      if (u != uSeen)
        return u;
      if ((i & 63) == 0 && now_nanoseconds() > lEnd)
        break;
    }
  }
  pthread_mutex_lock(&g_pool.mutex);
  g_pool.iSleepers++;
  while ((u = g_pool.uGeneration.load(std::memory_order_acquire)) == uSeen)
    pthread_cond_wait(&g_pool.cvWork, &g_pool.mutex);
  g_pool.iSleepers--;
  pthread_mutex_unlock(&g_pool.mutex);
  return u;
}

struct WorkerStart {
  int iIndex;
  unsigned uGeneration;
};
WorkerStart g_aStarts[kParallelMaxThreads];

void *worker_main(void *pv)
{
  const WorkerStart *pStart = static_cast<const WorkerStart *>(pv);
  int iIndex = pStart->iIndex;
  unsigned uSeen = pStart->uGeneration;
  for (;;) {
    uSeen = wait_generation(uSeen);
    if (g_pool.bStop.load(std::memory_order_acquire))
      return nullptr;
    if (iIndex < g_pool.iChunks)
      run_chunk(iIndex);
    if (g_pool.iPending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      pthread_mutex_lock(&g_pool.mutex);
      pthread_cond_signal(&g_pool.cvDone);
      pthread_mutex_unlock(&g_pool.mutex);
    }
  }
}

// Steps the generation and wakes the sleeping workers.
void publish()
{
  pthread_mutex_lock(&g_pool.mutex);
  g_pool.uGeneration.fetch_add(1u, std::memory_order_release);
  if (g_pool.iSleepers > 0)
    pthread_cond_broadcast(&g_pool.cvWork);
  pthread_mutex_unlock(&g_pool.mutex);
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
  publish();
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
  g_pool.bSpin.store(iWanted + 1 <= processors(), std::memory_order_relaxed);
  // workers take no signals: the host's handlers stay on its own threads
  sigset_t setAll, setOld;
  sigfillset(&setAll);
  pthread_sigmask(SIG_SETMASK, &setAll, &setOld);
  unsigned uGeneration = g_pool.uGeneration.load();
  while (iWorkers < iWanted) {
    g_aStarts[iWorkers].iIndex = iWorkers + 1;
    g_aStarts[iWorkers].uGeneration = uGeneration;
    if (pthread_create(&g_pool.aThreads[iWorkers], nullptr, worker_main, &g_aStarts[iWorkers]) != 0)
      break;
    iWorkers++;
  }
  pthread_sigmask(SIG_SETMASK, &setOld, nullptr);
  g_pool.iWorkers.store(iWorkers);
}

void wait_workers()
{
  if (g_pool.bSpin.load(std::memory_order_relaxed)) {
    long lEnd = now_nanoseconds() + kSpinNanoseconds;
    for (int i = 1;; i++) {
      if (g_pool.iPending.load(std::memory_order_acquire) == 0)
        return;
      cpu_relax();
      if ((i & 63) == 0 && now_nanoseconds() > lEnd)
        break;
    }
  }
  pthread_mutex_lock(&g_pool.mutex);
  while (g_pool.iPending.load(std::memory_order_acquire) != 0)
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
  ptrdiff_t iChunks = iCount / iGrain;
  int iThreads = parallel_threads();
  if (iChunks > iThreads)
    iChunks = iThreads;
  // the handlers before the first hold of the control: a child never inherits it held
  pthread_once(&g_forkHandlersOnce, register_fork_handlers);
  if (iChunks <= 1 || pthread_mutex_trylock(&g_pool.control) != 0) {
    pfnBody(pvContext, pvScratch, 0, iCount);
    return;
  }
  // workers for the set count: fewer after a lowered setting, more when a loop first needs them
  if (g_pool.iWorkers.load() > 0 && (g_pool.iOwner != getpid() || g_pool.iWorkers.load() > iThreads - 1))
    stop_workers();
  if (g_pool.iWorkers.load() < iChunks - 1)
    start_workers(iThreads - 1);
  int iWorkers = g_pool.iWorkers.load();
  if (iChunks > iWorkers + 1)
    iChunks = iWorkers + 1;
  if (iScratchBytes > 0)
    iChunks = obtain_scratch((int)iChunks, iScratchBytes);
  if (iChunks <= 1) {
    pthread_mutex_unlock(&g_pool.control);
    pfnBody(pvContext, pvScratch, 0, iCount);
    return;
  }
  g_pool.pfnBody = pfnBody;
  g_pool.pvContext = pvContext;
  g_pool.pvScratch = pvScratch;
  g_pool.iScratchBytes = iScratchBytes;
  g_pool.iCount = iCount;
  g_pool.iChunks = (int)iChunks;
  g_pool.iPending.store(iWorkers, std::memory_order_relaxed);
  publish();
  run_chunk(0);
  wait_workers();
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

void parallel_refuse_scratch_from(int iChunk)
{
  g_iRefuseScratchFrom = iChunk;
}
