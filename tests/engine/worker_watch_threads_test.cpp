// The worker on its own detached thread under the real watch, with the device's operations replaced
// by in-memory ones: the two threads meet only in the progress record and the worker's end, so this
// test is the one that ThreadSanitizer runs (scripts/test.d/tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/worker.h"
#include "package/sign/signature.h"
#include "run/supervise.h"
#include "runtime/progress.h"
#include "runtime/text.h"

namespace {

struct Script {
    const char* pszName;
    uint16_t usCheck;
    int iGate;       // result of the validity gate
    int iDispatch;   // result of the dispatch
    int iStepRates;  // percentages the dispatch reports, one per step (60, 65, ...)
    int iExpect;     // what the watch returns
};

const Script* g_pstScript = nullptr;
std::atomic<int> g_iRatesSeen{0};

void Pause() {
    timespec ts = {0, 200000};  // 0.2 ms: the steps interleave with the watch's polls
    nanosleep(&ts, nullptr);
}

void FakeSetRate(uint32_t u32Rate) {
    Pause();
    UPDATE_SetProgressState(0, u32Rate, 0);
    g_iRatesSeen++;
}

void FakeReportFailure(int iErrCode) {
    // As the device's routine: the code first (the failed rate that follows keeps it).
    UPDATE_SetProgressState(iErrCode, 0, 0);
}

const UPDATE_WORKER_OPS_S kstOps = [] {
    UPDATE_WORKER_OPS_S stOps{};
    stOps.pfnKillDaemon = [] {};
    stOps.pfnGetVersionInfo = [](uint16_t, const char*, const char*, const char*, const char*, const char*,
                                 char* pszHead, char* pszList) {
        strcpy(pszHead, "I2$$R1002P04L01$123");
        strcpy(pszList, "N7X16");
        return 0;
    };
    stOps.pfnGetFileStruct = [](const char*) {
        return static_cast<UPDATE_FILE_STRUCT_S*>(calloc(14, sizeof(UPDATE_FILE_STRUCT_S)));
    };
    stOps.pfnConfirmUpdate = [] { return 0; };
    stOps.pfnCheckUpdateValid = [](unsigned int, char* pszHead, char*, uint32_t* puCrc) {
        *puCrc = 123;
        char* pszSep = strchr(pszHead, '$');
        if (pszSep != nullptr) {
            *pszSep = '\0';
        }
        return g_pstScript->iGate;
    };
    stOps.pfnEnvNeedUpdate = [] { return 0; };
    stOps.pfnRewriteEnv = [] { return 0; };
    stOps.pfnCheckCrc = [](uint32_t, const char*) { return 0; };
    stOps.pfnDispatch = [](UPDATE_TASK_S* pstTask) {
        static const uint32_t kRates[] = {20, 60, 65, 70, 80, 85, 90, 95};
        for (int i = 0; i < g_pstScript->iStepRates; i++) {
            FakeSetRate(kRates[i]);
        }
        return pstTask->pstParam->UpdateType != 0 ? g_pstScript->iDispatch : -1;
    };
    stOps.pfnSetUpdateRate = FakeSetRate;
    stOps.pfnSetProgressState = [](int32_t s32Err, uint32_t u32Rate, uint32_t u32Done) {
        Pause();
        UPDATE_SetProgressState(s32Err, u32Rate, u32Done);
    };
    stOps.pfnReportFailure = FakeReportFailure;
    stOps.pfnWriteUpdateRecord = [](const char*) {};
    stOps.pfnCleanFiles = [] {};
    stOps.pfnCleanPackage = [] {};
    stOps.pfnCheckImages = [](uint32_t, const UPDATE_FILE_STRUCT_S*) { return 0; };
    stOps.pfnHasUpdater = [](const UPDATE_FILE_STRUCT_S*) { return 1; };
    stOps.pfnRunImages = [](uint32_t, int, const UPDATE_FILE_STRUCT_S*) { return PKG_IMAGES_ALL; };
    stOps.pfnCheckSignature = [](const char*, uint32_t, int, uint32_t, int* piCrcOk) {
        *piCrcOk = 0;
        return 0;
    };
    return stOps;
}();

struct WorkerArg {
    UPDATE_PARAM_S stParam;
};

void* Worker(void* pv) {
    // As the device's worker: its own copy of the request, the watch told of its end.
    WorkerArg stArg = *static_cast<WorkerArg*>(pv);
    delete static_cast<WorkerArg*>(pv);
    UPDATE_RunUpdate(&stArg.stParam, 0x7ff, &kstOps);
    UPDATE_WorkerEnd();
    return nullptr;
}

void ShortPoll(void*) {
    timespec ts = {0, 100000};
    nanosleep(&ts, nullptr);
}

TEST(WorkerWatchThreadsTest, WatchEndsAsTheWorkerOnItsThreadReports) {
    const Script kScripts[] = {
        {"installed", 0, 0, 0, 8, 0},
        {"checked only", 1, 0, 0, 0, 0},
        {"gate refuses", 0, -3, 0, 0, -3},
        {"dispatch fails after some steps", 0, 0, 7, 4, 7},
    };
    for (const Script& stScript : kScripts) {
        SCOPED_TRACE(stScript.pszName);
        for (int iRound = 0; iRound < 20; iRound++) {
            g_pstScript = &stScript;
            g_iRatesSeen = 0;
            UPDATE_SetProgressState(0, 0, 0);
            pthread_mutex_lock(&g_UpdateMutex);
            g_stUpdateProgress = UPDATE_PROGRESS_S{};
            pthread_mutex_unlock(&g_UpdateMutex);
            auto* pstArg = new WorkerArg{};
            pstArg->stParam.UpdateType = 0xa3;
            pstArg->stParam.TransType = UPDATE_TRANS_LOCAL;
            pstArg->stParam.CheckFlag = stScript.usCheck;
            UPDATE_CopyText(pstArg->stParam.LocalPath, "/nonexistent");
            UPDATE_WorkerBegin();
            ASSERT_EQ(UPDATE_CreateThread(Worker, pstArg), 0);
            EXPECT_EQ(UPDATE_WatchUpdateWith(ShortPoll, nullptr), stScript.iExpect);
            // The watch has waited for the worker's last step: nothing of it runs any more.
            EXPECT_EQ(UPDATE_WaitWorkerEnd(5), 0);
            if (stScript.iExpect == 0 && stScript.usCheck == 0) {
                EXPECT_EQ(g_iRatesSeen.load(), stScript.iStepRates + 2);  // the steps, then 99 and 100
            }
        }
    }
}

}  // namespace
