// Work one step of an iteration hands to another, to be run once and whole.
#ifndef OSTREL_STATE_SIDE_WORK_H
#define OSTREL_STATE_SIDE_WORK_H

// pfnRun(pvContext), run once by the step it is given to, on whichever thread that step picks
// (beside its own work, or before or after it). What the work may read and write, and that it
// prints nothing, is stated by each routine that takes one.
struct SideWork {
    void (*pfnRun)(void *pvContext);
    void *pvContext;
};

#endif
