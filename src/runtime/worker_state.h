// The worker's side of its watch: holds on the stall count, the worker's life, the failure report, and
// the one look at all of it that the watch takes.
#pragma once

#include <cstdint>

#include "runtime/progress.h"

// While a hold is on, the watch counts no poll as a stall: the worker waits for the operator's answer,
// or for a relaunched updater, which has a watch of its own. Once the last hold is off the count
// starts again from zero.
void UPDATE_HoldWatch();
void UPDATE_ReleaseWatch();

// A hold on the watch for the life of the object.
class UPDATE_WatchHold {
  public:
    UPDATE_WatchHold() { UPDATE_HoldWatch(); }
    ~UPDATE_WatchHold() { UPDATE_ReleaseWatch(); }
    UPDATE_WatchHold(const UPDATE_WatchHold&) = delete;
    UPDATE_WatchHold& operator=(const UPDATE_WatchHold&) = delete;
};

// Tells the watch that the worker did work that raised no percentage (bytes of a download that
// announced no length): the poll that sees it counts no stall.
void UPDATE_NoteWorkerActivity();

// Marks the update as failed for other processes (percentage 101) and for the watcher (the code, or -1
// for code 0).
void UPDATE_ReportFailure(int iErrCode);

// The worker's life, as the watch sees it: the worker calls Begin first thing and End as the very last.
// A watch that ends other than by a stall waits (bounded) for End, so that the process outlives the
// worker's last steps.
void UPDATE_WorkerBegin();
void UPDATE_WorkerEnd();
// Waits up to uiSeconds for a begun worker to end. 0 when no worker runs (any more), -1 on time-out.
int UPDATE_WaitWorkerEnd(unsigned int uiSeconds);

// What the watch sees of the worker at one poll, read at once under g_UpdateMutex.
struct UPDATE_WORKER_VIEW_S {
    int32_t s32Err;           // the progress record's error code
    uint32_t u32Rate;         // its percentage
    uint32_t u32Done;         // 1 once a check is done
    int iHolds;               // holds on the watch now
    uint32_t u32HoldChanges;  // how often a hold was put on or taken off so far
    uint32_t u32Activity;     // how often the worker noted activity so far
};
UPDATE_WORKER_VIEW_S UPDATE_ViewWorker();
