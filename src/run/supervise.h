// Supervision of the update worker: thread start, the watch over its progress, failure and completion
// reports.
#pragma once

#include <cstdint>

#include "runtime/progress.h"
#include "runtime/request.h"

// Polls in a row without a rising percentage after which the watch gives up.
#define UPDATE_STALL_LIMIT 600
// Result of a watch that gave up on a stalled worker.
#define UPDATE_WATCH_STALLED (-5)
// How long a finished watch waits for the worker to leave its last steps.
#define UPDATE_WORKER_END_WAIT_SECONDS 30

// Starts one detached thread running pfnRoutine(pvArg). 0, or -1 when the set-up or the start failed.
int UPDATE_CreateThread(void* (*pfnRoutine)(void*), void* pvArg);

// Watches the worker once a second: 0 when it finished, its error code, or -5 when it stalled.
int UPDATE_WatchUpdate();
// The same watch with the pause between two polls supplied by the caller.
int UPDATE_WatchUpdateWith(void (*pfnSleep)(void* pvCtx), void* pvCtx);
// The same, waiting up to uiEndWaitSeconds for the worker to end after a finished watch. A worker that
// has not ended by then may still write: the result is then -5, as for a stall.
int UPDATE_WatchUpdateFor(void (*pfnSleep)(void* pvCtx), void* pvCtx, unsigned int uiEndWaitSeconds);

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

// Marks the update as failed for other processes (percentage 101) and for the watcher (the code, or -1
// for code 0).
void UPDATE_ReportFailure(int iErrCode);

// Prints the completion report of a successful run for the components the board supports
// (UPDATE_SupportMask).
void UPDATE_ReportResult(const UPDATE_PARAM_S* pstParam);

// The worker's life, as the watch sees it: the worker calls Begin first thing and End as the very last.
// A watch that ends other than by a stall waits (bounded) for End, so that the process outlives the
// worker's last steps.
void UPDATE_WorkerBegin();
void UPDATE_WorkerEnd();
// Waits up to uiSeconds for a begun worker to end. 0 when no worker runs (any more), -1 on time-out.
int UPDATE_WaitWorkerEnd(unsigned int uiSeconds);
