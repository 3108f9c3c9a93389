// The worker's side of its watch: holds on the stall count, the worker's life, the failure report, and
// the one look at all of it that the watch takes.
#include "runtime/worker_state.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex g_WorkerLifeMutex;
std::condition_variable g_WorkerLifeCond;
int g_iWorkersRunning = 0;

// Holds on the watch, and how often one was put on or taken off; guarded by g_UpdateMutex.
int g_iWatchHolds = 0;
uint32_t g_u32WatchHoldChanges = 0;
// How often the worker noted activity; guarded by g_UpdateMutex.
uint32_t g_u32WorkerActivity = 0;

}  // namespace

void UPDATE_HoldWatch() {
    pthread_mutex_lock(&g_UpdateMutex);
    g_iWatchHolds++;
    g_u32WatchHoldChanges++;
    pthread_mutex_unlock(&g_UpdateMutex);
}

void UPDATE_ReleaseWatch() {
    pthread_mutex_lock(&g_UpdateMutex);
    if (g_iWatchHolds > 0) {
        g_iWatchHolds--;
    }
    g_u32WatchHoldChanges++;
    pthread_mutex_unlock(&g_UpdateMutex);
}

void UPDATE_NoteWorkerActivity() {
    pthread_mutex_lock(&g_UpdateMutex);
    g_u32WorkerActivity++;
    pthread_mutex_unlock(&g_UpdateMutex);
}

UPDATE_WORKER_VIEW_S UPDATE_ViewWorker() {
    pthread_mutex_lock(&g_UpdateMutex);
    UPDATE_WORKER_VIEW_S stView = {g_stUpdateProgress.s32Err,  g_stUpdateProgress.u32Rate,
                                   g_stUpdateProgress.u32Done, g_iWatchHolds,
                                   g_u32WatchHoldChanges,      g_u32WorkerActivity};
    pthread_mutex_unlock(&g_UpdateMutex);
    return stView;
}

void UPDATE_ReportFailure(int iErrCode) {
    // The code before the failed rate: a watch polling in between must not take the rate's plain -1.
    UPDATE_SetProgressState(iErrCode, 0, 0);
    UPDATE_SetUpdateRate(UPDATE_RATE_FAILED);
}

void UPDATE_WorkerBegin() {
    std::lock_guard<std::mutex> lock(g_WorkerLifeMutex);
    g_iWorkersRunning++;
}

void UPDATE_WorkerEnd() {
    // Notified under the lock: once the waiter sees the count drop, the process may end at once,
    // and the condition must no longer be in use by this thread.
    std::lock_guard<std::mutex> lock(g_WorkerLifeMutex);
    if (g_iWorkersRunning > 0) {
        g_iWorkersRunning--;
    }
    g_WorkerLifeCond.notify_all();
}

int UPDATE_WaitWorkerEnd(unsigned int uiSeconds) {
    std::unique_lock<std::mutex> lock(g_WorkerLifeMutex);
    bool bEnded = g_WorkerLifeCond.wait_for(lock, std::chrono::seconds(uiSeconds),
                                            [] { return g_iWorkersRunning == 0; });
    return bEnded ? 0 : -1;
}
