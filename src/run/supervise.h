// Supervision of the update worker: thread start, the watch over its progress, the completion report.
#pragma once

#include <cstdint>

#include "runtime/request.h"
#include "runtime/worker_state.h"

// Polls in a row without a rising percentage after which the watch gives up.
#define UPDATE_STALL_LIMIT 600
// Result of a watch that gave up on a stalled worker.
#define UPDATE_WATCH_STALLED (-5)

// The stack of the thread that UPDATE_CreateThread starts: some forty times what a whole update used.
#define UPDATE_WORKER_STACK_BYTES (1024U * 1024U)

// Starts one detached thread running pfnRoutine(pvArg), on a stack of UPDATE_WORKER_STACK_BYTES. 0, or
// -1 when the set-up or the start failed.
int UPDATE_CreateThread(void* (*pfnRoutine)(void*), void* pvArg);

// Watches the worker once a second (by the clock in force): 0 when it finished, its error code, or -5
// when it stalled. A poll that finds the percentage risen, a hold on the watch put on or taken off, or
// new work reported by the worker (bytes of a download) starts the stall count afresh. A watch that
// did not stall then waits up to the run context's uiWorkerEndWaitSeconds for the worker to end; a
// worker that has not ended by then may still write: the result is then -5, as for a stall.
int UPDATE_WatchUpdate();

// Prints the completion report of a successful run for the components the board supports
// (UPDATE_SupportMask).
void UPDATE_ReportResult(const UPDATE_PARAM_S* pstParam);
