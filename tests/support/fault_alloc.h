// Test allocator: the C library's zero-filled allocation with a counter, a live-block count and a
// switch that makes one chosen request fail, for exercising every failure path.
#ifndef OSTREL_FAULT_ALLOC_H
#define OSTREL_FAULT_ALLOC_H

// Makes the k-th request from now fail (1 = the next one); 0 turns injection off.
void FaultAllocFailAt(long k);
// Makes the k-th reusable request (ZeroAllocReusable) from now and every later one fail (1 = from
// the next one); 0 grants them again. Reusable requests never count as requests, so with them
// refused the k of FaultAllocFailAt numbers the per-call requests alone. FaultAllocReset keeps
// a refusal on, as a refusal of every reusable request; RefuseReusableBlocks below scopes it.
void FaultAllocRefuseReusable(long k);
// Reusable requests made since the last FaultAllocReset, refused ones included.
long FaultAllocReusableRequests();
// Requests made since the last FaultAllocReset.
long FaultAllocRequests();
// Blocks obtained and not yet released since the last FaultAllocReset.
long FaultAllocLive();
// Clears the counters and turns injection off.
void FaultAllocReset();

// Refuses every reusable block while it lives: the run takes its per-call path throughout.
struct RefuseReusableBlocks {
    RefuseReusableBlocks() { FaultAllocRefuseReusable(1); }
    ~RefuseReusableBlocks() { FaultAllocRefuseReusable(0); }
    RefuseReusableBlocks(const RefuseReusableBlocks &) = delete;
    RefuseReusableBlocks &operator=(const RefuseReusableBlocks &) = delete;
};

#endif
