// Counting allocator of the memory benchmark: the cores' zero-filled blocks from the C library,
// each with its size kept in front of it, and running totals of what is held and obtained.
#ifndef OSTREL_BENCH_ALLOC_COUNT_H
#define OSTREL_BENCH_ALLOC_COUNT_H

#include <cstddef>

struct AllocCounts {
    size_t iHeld;     // bytes held now
    size_t iPeak;     // largest iHeld since the last reset
    size_t iObtained; // bytes obtained since the last reset
    size_t iBlocks;   // blocks obtained since the last reset
};

AllocCounts CurrentAllocCounts();

// Starts the peak at what is held now and the totals at zero.
void ResetAllocCounts();

#endif
