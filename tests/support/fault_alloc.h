// Test allocator: the C library's zero-filled allocation with a counter, a live-block count and a
// switch that makes one chosen request fail, for exercising every failure path.
#ifndef OSTREL_FAULT_ALLOC_H
#define OSTREL_FAULT_ALLOC_H

// Makes the k-th request from now fail (1 = the next one); 0 turns injection off.
void FaultAllocFailAt(long k);
// Requests made since the last FaultAllocReset.
long FaultAllocRequests();
// Blocks obtained and not yet released since the last FaultAllocReset.
long FaultAllocLive();
// Clears the counters and turns injection off.
void FaultAllocReset();

#endif
