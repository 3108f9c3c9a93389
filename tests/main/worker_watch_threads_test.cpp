// The worker on its own detached thread under the real watch, with the parts it hands over to in
// memory and the board's processes, clock and files replaced: the two threads meet only in the progress
// record and the worker's end, so this test is the one that ThreadSanitizer runs (scripts/test.d/tsan).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/worker.h"
#include "package/sign/signature.h"
#include "run/supervise.h"
#include "runtime/progress.h"
#include "runtime/text.h"
#include "support/fake_layout.h"
#include "support/fake_nodes.h"
#include "support/fake_seams.h"
#include "support/test_files.h"

namespace {

struct Script {
    const char* pszName;
    uint16_t usCheck;
    bool bOtherBoard;  // a package for another board: the validity gate refuses it
    int iDispatch;     // result of the dispatch
    int iStepRates;    // percentages the dispatch reports, one per step (60, 65, ...)
    int iExpect;       // what the watch returns
};

const Script* g_pstScript = nullptr;
std::atomic<int> g_iRatesSeen{0};

void Pause() {
    timespec ts = {0, 200000};  // 0.2 ms: the steps interleave with the watch's polls
    nanosleep(&ts, nullptr);
}

// The device's parts that the worker hands over to, in memory.
struct ScriptedParts : UPDATE_WorkerDevice {
    int GetVersionInfo(uint16_t, const char*, const char*, const char*, const char*, const char*,
                       char* pszHead, char* pszList) override {
        // The board's version B0116: the package's is newer; the gate refuses another board's.
        strcpy(pszHead, "I2$$B0117$123");
        strcpy(pszList, g_pstScript->bOtherBoard ? "N7X17" : "N7X16");
        return 0;
    }
    int UseTrustedPackage(char*, size_t, char*, char*) override { return 0; }
    UPDATE_FILE_STRUCT_S* GetFileStruct(const char*) override { return TestTable(false, true); }
    int CheckSignature(const char*, uint32_t, int, uint32_t, int* piCrcOk) override {
        *piCrcOk = 0;
        return 0;
    }
    int CheckCrc(uint32_t, const char*) override { return 0; }
    int Dispatch(UPDATE_TASK_S* pstTask) override {
        static const uint32_t kRates[] = {20, 60, 65, 70, 80, 85, 90, 95};
        for (int i = 0; i < g_pstScript->iStepRates; i++) {
            Pause();
            UPDATE_SetUpdateRate(kRates[i]);
        }
        return pstTask->pstParam->UpdateType != 0 ? g_pstScript->iDispatch : -1;
    }
};

// The fixed files under the test's root, each new percentage file counted.
class CountingFiles : public RootedFiles {
  public:
    using RootedFiles::RootedFiles;
    int Rename(const char* pszFrom, const char* pszTo) override {
        int iRet = RootedFiles::Rename(pszFrom, pszTo);
        if (iRet == 0 && strcmp(pszTo, UPDATE_RATE_FILE) == 0) {
            g_iRatesSeen++;
        }
        return iRet;
    }
};

struct WorkerArg {
    UPDATE_PARAM_S stParam;
};

void* Worker(void* pv) {
    // As the device's worker: its own copy of the request, the watch told of its end.
    WorkerArg stArg = *static_cast<WorkerArg*>(pv);
    delete static_cast<WorkerArg*>(pv);
    UPDATE_RunUpdate(&stArg.stParam, g_pstFlashLayout);
    UPDATE_WorkerEnd();
    return nullptr;
}

// A short pause between the watch's looks, yet long enough that its stall limit (so many looks
// without a new percentage) stays far beyond a worker step, also under an emulator.
void ShortPoll(void*) {
    timespec ts = {0, 2000000};
    nanosleep(&ts, nullptr);
}

TEST(WorkerWatchThreadsTest, WatchEndsAsTheWorkerOnItsThreadReports) {
    // The worker's own steps meet the board only through the fakes (its thread alone uses them).
    TempDir dir("worker_watch");
    ASSERT_TRUE(dir.ok());
    for (const char* pszDir : {"/tmp", "/var", "/var/runtime", "/var/runtime/log"}) {
        ASSERT_EQ(0, mkdir((dir.path() + pszDir).c_str(), 0755)) << pszDir;
    }
    ASSERT_TRUE(WriteFileText(dir / ".version", "PUB:B0116\nINN:I1\n"));
    FakeCalls calls;
    FakeProcesses processes(&calls);
    processes.outputs["cat /proc/board_type"] = "N7X16\n";
    processes.outputs["cat /proc/cmdline"] = "root=/dev/mtdblock5 rootfstype=jffs2\n";
    // The package where the plan finds its size; the MTD nodes the plan's checks read.
    ASSERT_TRUE(WriteFileText(dir / "tmp/Program.bin", std::string(2 * UPDATE_PKG_DATA_OFFSET, 'p')));
    FakeMtdNodes mtd;
    FLASH_DeviceNodesScope nodes(mtd);
    FakeClock clock(&calls);
    CountingFiles files(dir.path());
    TestLayoutScope layout;
    ScriptedParts parts;
    UPDATE_WorkerDeviceScope partsScope(parts);
    const Script kScripts[] = {
        {"installed", 0, false, 0, 8, 0},
        {"checked only", 1, false, 0, 0, 0},
        {"gate refuses", 0, true, 0, 0, -3},
        {"dispatch fails after some steps", 0, false, 7, 4, 7},
    };
    for (const Script& stScript : kScripts) {
        SCOPED_TRACE(stScript.pszName);
        for (int iRound = 0; iRound < 20; iRound++) {
            g_pstScript = &stScript;
            g_iRatesSeen = 0;
            unlink(files.Path(UPDATE_RATE_FILE).c_str());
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
