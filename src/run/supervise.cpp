// Supervision of the update worker: thread start, the watch over its progress, the completion report.
#include "run/supervise.h"

#include <pthread.h>
#include <unistd.h>

#include "run/request_parse.h"
#include "runtime/clock.h"
#include "runtime/report.h"

namespace {

// Names of the completion report by bit number; bit 6 (the updater) has none.
constexpr const char* kapszReportName[] = {
    "uImage", "program", "uboot",       "config",       "bootlogo",      "activex",
    nullptr,  "oem",     "slave_uboot", "slave_kernel", "slave_program",
};
constexpr unsigned kuReportBits = sizeof(kapszReportName) / sizeof(kapszReportName[0]);

void SleepOneSecond(void*) {
    UPDATE_Sleep(1);
}

}  // namespace

int UPDATE_CreateThread(void* (*pfnRoutine)(void*), void* pvArg) {
    pthread_attr_t stAttr;
    if (pthread_attr_init(&stAttr) != 0) {
        return -1;
    }
    if (pthread_attr_setdetachstate(&stAttr, PTHREAD_CREATE_DETACHED) != 0) {
        pthread_attr_destroy(&stAttr);
        return -1;
    }
    pthread_t tid;
    if (pthread_create(&tid, &stAttr, pfnRoutine, pvArg) != 0) {
        pthread_attr_destroy(&stAttr);
        return -1;
    }
    pthread_attr_destroy(&stAttr);
    return 0;
}

int UPDATE_WatchUpdateWith(void (*pfnSleep)(void* pvCtx), void* pvCtx) {
    return UPDATE_WatchUpdateFor(pfnSleep, pvCtx, UPDATE_WORKER_END_WAIT_SECONDS);
}

int UPDATE_WatchUpdateFor(void (*pfnSleep)(void* pvCtx), void* pvCtx, unsigned int uiEndWaitSeconds) {
    UPDATE_LOG(MOD_UPDATE, "Begin to start watch!");
    uint32_t u32Best = 0;
    int iIdle = 0;
    int iRet = 0;
    uint32_t u32HoldChangesSeen = 0;
    for (;;) {
        const UPDATE_WORKER_VIEW_S stView = UPDATE_ViewWorker();
        int32_t s32Err = stView.s32Err;
        uint32_t u32Rate = stView.u32Rate;
        uint32_t u32Done = stView.u32Done;
        bool bHeld = stView.iHolds > 0 || stView.u32HoldChanges != u32HoldChangesSeen;
        u32HoldChangesSeen = stView.u32HoldChanges;
        if (s32Err != 0) {
            iRet = s32Err;
            UPDATE_LOG(MOD_UPDATE, "err:%d!\n", iRet);
            break;
        }
        if (u32Done == 1 || u32Rate >= 100) {
            break;
        }
        if (u32Rate > u32Best) {
            u32Best = u32Rate;
            iIdle = 0;
        } else if (bHeld) {
            // Held now, or since the last poll: no stall is counted, and the count starts afresh.
            iIdle = 0;
        } else {
            iIdle++;
        }
        pfnSleep(pvCtx);
        if (iIdle > UPDATE_STALL_LIMIT) {
            break;
        }
    }
    if (iIdle > UPDATE_STALL_LIMIT) {
        // The worker may still be running; nothing is waited for.
        return UPDATE_WATCH_STALLED;
    }
    if (UPDATE_WaitWorkerEnd(uiEndWaitSeconds) != 0) {
        // Its request and the log must stay valid for it: the run ends as after a stall.
        UPDATE_LOG(MOD_UPDATE, "update worker did not end within %u seconds.\n", uiEndWaitSeconds);
        return UPDATE_WATCH_STALLED;
    }
    return iRet;
}

int UPDATE_WatchUpdate() {
    return UPDATE_WatchUpdateWith(SleepOneSecond, nullptr);
}

void UPDATE_ReportResult(const UPDATE_PARAM_S* pstParam) {
    const uint32_t ulSupportMask = UPDATE_SupportMask();
    uint32_t ulType = pstParam->UpdateType;
    if ((ulType & UPDATE_TYPE_UPDATE) != 0) {
        return;
    }
    if (((ulSupportMask ^ ulType) & UPDATE_TYPE_ALL) == 0) {
        UPDATE_LOG(MOD_COMM, "update all success!");
        return;
    }
    for (unsigned uBit = 0; uBit < kuReportBits; uBit++) {
        if ((ulType & (1U << uBit)) != 0 && kapszReportName[uBit] != nullptr) {
            UPDATE_LOG(MOD_COMM, "update %s success!\n", kapszReportName[uBit]);
        }
    }
}
