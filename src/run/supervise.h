// Supervision of the update worker: thread start, the watch over its progress, the completion report.
#pragma once

#include <cstdint>

#include "runtime/request.h"
#include "runtime/worker_state.h"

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

// Prints the completion report of a successful run for the components the board supports
// (UPDATE_SupportMask).
void UPDATE_ReportResult(const UPDATE_PARAM_S* pstParam);
