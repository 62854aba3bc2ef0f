// A loadable module with its own copy of the pool, as a plug-in has: runs one loop and leaves
// its workers running, so that the test sees them joined when the module is unloaded.
#include "parallel/parallel_for.h"

#include <cmath>

extern "C" __attribute__((visibility("default"))) int loop_module_run(int iThreads, int iCount,
                                                                      float *pfOut)
{
    parallel_set_threads(iThreads);
    parallel_for_chunks(iCount, 1, [&](ptrdiff_t iBegin, ptrdiff_t iEnd) {
        for (ptrdiff_t i = iBegin; i < iEnd; i++) {
            float f = 0.001f * static_cast<float>(i);
            for (int k = 0; k < 20; k++)
                f = std::sin(f) * 1.5f + std::sqrt(f * f + 0.25f) / (1.0f + k);
            pfOut[i] = f;
        }
    });
    return parallel_workers_running();
}
