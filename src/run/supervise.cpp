// Supervision of the update worker: thread start, the watch over its progress, the completion report.
#include "run/supervise.h"

#include <pthread.h>
#include <unistd.h>

#include "run/request_parse.h"
#include "runtime/clock.h"
#include "runtime/report.h"
#include "runtime/run_context.h"

namespace {

// Names of the completion report by bit number; bit 6 (the updater) has none.
constexpr const char* kapszReportName[] = {
    "uImage", "program", "uboot",       "config",       "bootlogo",      "activex",
    nullptr,  "oem",     "slave_uboot", "slave_kernel", "slave_program",
};
constexpr unsigned kuReportBits = sizeof(kapszReportName) / sizeof(kapszReportName[0]);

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
    // The default stack (8 MiB) holds whole 2 MiB-aligned stretches, and where the kernel backs
    // anonymous memory with huge pages the first touch of one makes 2 MiB resident; this one cannot
    // hold such a stretch. A whole update (signed, downloaded by HTTPS, with the boot loader) touched
    // 20-24 KiB of the worker's stack on the boards. Should the size be refused, the default stays.
    (void)pthread_attr_setstacksize(&stAttr, UPDATE_WORKER_STACK_BYTES);
    pthread_t tid;
    if (pthread_create(&tid, &stAttr, pfnRoutine, pvArg) != 0) {
        pthread_attr_destroy(&stAttr);
        return -1;
    }
    pthread_attr_destroy(&stAttr);
    return 0;
}

int UPDATE_WatchUpdate() {
    UPDATE_LOG(MOD_UPDATE, "Begin to start watch!");
    uint32_t u32Best = 0;
    int iIdle = 0;
    int iRet = 0;
    // Work reported and holds changed before the watch began are no news to it.
    const UPDATE_WORKER_VIEW_S stStart = UPDATE_ViewWorker();
    uint32_t u32HoldChangesSeen = stStart.u32HoldChanges;
    uint32_t u32ActivitySeen = stStart.u32Activity;
    for (;;) {
        const UPDATE_WORKER_VIEW_S stView = UPDATE_ViewWorker();
        int32_t s32Err = stView.s32Err;
        uint32_t u32Rate = stView.u32Rate;
        uint32_t u32Done = stView.u32Done;
        bool bHeld = stView.iHolds > 0 || stView.u32HoldChanges != u32HoldChangesSeen;
        u32HoldChangesSeen = stView.u32HoldChanges;
        // Bytes of a download that announced no length raise no percentage, yet show the worker alive.
        bool bActive = stView.u32Activity != u32ActivitySeen;
        u32ActivitySeen = stView.u32Activity;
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
        } else if (bHeld || bActive) {
            // Held now or since the last poll, or new work since then: no stall is counted, and the
            // count starts afresh.
            iIdle = 0;
        } else {
            iIdle++;
        }
        UPDATE_Sleep(1);
        if (iIdle > UPDATE_STALL_LIMIT) {
            break;
        }
    }
    if (iIdle > UPDATE_STALL_LIMIT) {
        // The worker may still be running; nothing is waited for.
        return UPDATE_WATCH_STALLED;
    }
    const unsigned int uiEndWaitSeconds = g_stRunContext.uiWorkerEndWaitSeconds;
    if (UPDATE_WaitWorkerEnd(uiEndWaitSeconds) != 0) {
        // Its request and the log must stay valid for it: the run ends as after a stall.
        UPDATE_LOG(MOD_UPDATE, "update worker did not end within %u seconds.\n", uiEndWaitSeconds);
        return UPDATE_WATCH_STALLED;
    }
    return iRet;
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
