// Parallel loops over independent items: a small pool of worker threads for the per-point and
// per-line work of the cores.
//
// parallel_for cuts [0, n) into contiguous chunks, the same cut for a given count, grain and
// number of threads, and the calling thread and the workers run them, each chunk once, whichever
// thread is free taking the next. The items must be independent (each writes only its own
// outputs, reading nothing another item writes), so the results are the same bit for bit
// whatever the number of threads and whichever thread runs a chunk: never use it for a sum.
//
// The number of threads is a setting of the process: the plug-ins set it at the start of each call
// and release the workers at its end, so no thread outlives a call (nor an unloading of the
// plug-in: a destructor joins what is left). Workers start when a loop first needs them. A loop
// too small to gain, a loop started inside another one or while another thread runs one, and any
// loop when the workers cannot be started, run on the calling thread alone, with the same results.
// A process forked while workers existed forgets its parent's workers and starts its own.
// Nothing here throws or obtains heap memory.
#ifndef OSTREL_PARALLEL_PARALLEL_FOR_H
#define OSTREL_PARALLEL_PARALLEL_FOR_H

#include <cstddef>
#include <type_traits>

// Largest number of threads a loop may use (a setting above it is lowered to it).
constexpr int kParallelMaxThreads = 64;

// Largest default number of threads.
constexpr int kParallelMaxDefaultThreads = 8;

// Points a chunk of a loop over the points of a grid holds at least: below it the gain of another
// thread is lost to handing the chunk over.
constexpr ptrdiff_t kParallelMinPoints = 4096;

// The least points of a chunk the loops use now: kParallelMinPoints unless a test lowered it.
ptrdiff_t parallel_min_points();

// For tests: chunks of at least iPoints points (0 or less: kParallelMinPoints), so that small
// grids are split too.
void parallel_set_min_points(ptrdiff_t iPoints);

// Handles the items [iBegin, iEnd) of a loop; pvContext is the loop's context.
typedef void (*ParallelBody)(void *pvContext, ptrdiff_t iBegin, ptrdiff_t iEnd);

// The same with a scratch block of the chunk's own (see parallel_for_scratch).
typedef void (*ParallelScratchBody)(void *pvContext, void *pvScratch, ptrdiff_t iBegin,
                                    ptrdiff_t iEnd);

// Default number of threads: the processors the machine has, at least 1, at most
// kParallelMaxDefaultThreads.
int parallel_default_threads();

// Number of threads a setting's text asks for: a whole decimal number (spaces around it allowed)
// of 1 or more gives that many, up to kParallelMaxThreads; null (unset), an empty text, 0, a
// negative number or anything that is not a whole number gives the default.
int parallel_threads_from_text(const char *pcText);

// Sets the number of threads of the loops that follow (0 or less: the default). Until a first
// setting, loops use the default.
void parallel_set_threads(int iThreads);

// Number of threads the loops use now.
int parallel_threads();

// Calls pfnBody(pvContext, iBegin, iEnd) on contiguous chunks covering [0, iCount) exactly once,
// k chunks of at least iGrain items each (iGrain below 1 counts as 1), k the smaller of iCount /
// iGrain and 4 * parallel_threads(): chunk c covers [c*iCount/k, (c+1)*iCount/k). Returns when
// every chunk is done. With one chunk, or one thread, the body runs once on [0, iCount) on the
// calling thread; nothing runs for iCount <= 0.
void parallel_for(ptrdiff_t iCount, ptrdiff_t iGrain, ParallelBody pfnBody, void *pvContext);

// parallel_for for loops that need a scratch block of iScratchBytes per thread (line buffers,
// position tables): the chunks the calling thread runs get the caller's pvScratch, those a worker
// runs a block of that worker's, which the pool keeps (obtained with the C library, held until
// parallel_release) and fills with zeros at the start of each loop. When such a block cannot be
// obtained the loop runs on fewer threads, down to the caller's alone: the results stay the same,
// nothing is printed.
void parallel_for_scratch(ptrdiff_t iCount, ptrdiff_t iGrain, void *pvScratch,
                          size_t iScratchBytes, ParallelScratchBody pfnBody, void *pvContext);

// Stops and joins the workers (a later loop starts them again). The plug-ins call it at the end of
// every call.
void parallel_release();

// Number of worker threads running now (besides the calling thread); for tests.
int parallel_workers_running();

// For tests: scratch blocks of the pool are refused from worker iWorker on (the calling thread
// counts as 0, so 1 refuses every block; 0: never refused).
void parallel_refuse_scratch_from(int iWorker);

// Grain of a loop over lines of iLength points: enough lines for kParallelMinPoints.
inline ptrdiff_t parallel_line_grain(ptrdiff_t iLength)
{
  const ptrdiff_t iMin = parallel_min_points();
  return iLength >= iMin ? 1 : (iMin + iLength - 1) / (iLength > 0 ? iLength : 1);
}

// Grids of fewer points than this many times parallel_min_points() keep a loop of cheap work
// per point (a copy, a flag, a pass of a recursive filter) on the calling thread: handing the
// chunks out moves their lines into the other threads' caches and the results back, which costs
// more there than the work.
constexpr ptrdiff_t kParallelCheapFactor = 16;

// Grain of a loop of cheap work over iItems items that cover iPoints points in all: iItems (the
// calling thread alone) below kParallelCheapFactor * parallel_min_points() points, else enough
// items for parallel_min_points() points.
inline ptrdiff_t parallel_cheap_grain(ptrdiff_t iItems, ptrdiff_t iPoints)
{
  const ptrdiff_t iMin = parallel_min_points();
  if (iItems < 1 || iPoints < kParallelCheapFactor * iMin)
    return iItems > 1 ? iItems : 1;
  const ptrdiff_t iPerItem = (iPoints + iItems - 1) / iItems;
  return iPerItem >= iMin ? 1 : (iMin + iPerItem - 1) / iPerItem;
}

// parallel_for over a callable f(iBegin, iEnd), e.g. a lambda holding the loop's locals.
template <typename Body>
void parallel_for_chunks(ptrdiff_t iCount, ptrdiff_t iGrain, Body &&body)
{
  typedef typename std::remove_reference<Body>::type BodyType;
  parallel_for(
      iCount, iGrain,
      [](void *pv, ptrdiff_t iBegin, ptrdiff_t iEnd) { (*static_cast<BodyType *>(pv))(iBegin, iEnd); },
      const_cast<void *>(static_cast<const void *>(&body)));
}

// parallel_for_scratch over a callable f(pvScratch, iBegin, iEnd).
template <typename Body>
void parallel_for_chunks_scratch(ptrdiff_t iCount, ptrdiff_t iGrain, void *pvScratch,
                                 size_t iScratchBytes, Body &&body)
{
  typedef typename std::remove_reference<Body>::type BodyType;
  parallel_for_scratch(
      iCount, iGrain, pvScratch, iScratchBytes,
      [](void *pv, void *pvChunkScratch, ptrdiff_t iBegin, ptrdiff_t iEnd) {
        (*static_cast<BodyType *>(pv))(pvChunkScratch, iBegin, iEnd);
      },
      const_cast<void *>(static_cast<const void *>(&body)));
}

#endif
