// The worker on its own detached thread under the real watch, on a package made by the package tool and
// with the board's processes, clock, files and flash nodes replaced: the two threads meet only in the
// progress record and the worker's end, so this test is the one that ThreadSanitizer runs
// (scripts/test.d/tsan).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/worker.h"
#include "run/supervise.h"
#include "runtime/flash_guard.h"
#include "runtime/progress.h"
#include "runtime/run_dir.h"
#include "runtime/text.h"
#include "support/fake_layout.h"
#include "support/fake_nodes.h"
#include "support/fake_seams.h"
#include "support/test_files.h"
#include "support/test_package.h"

namespace {

struct Script {
    const char* pszName;
    uint16_t usCheck;
    bool bOtherBoard;        // a package for another board: the validity gate refuses it
    const char* pszFailing;  // the device whose write fails (7), or none
    int iRates;              // percentages the run reports
    int iExpect;             // what the watch returns
};

const Script* g_pstScript = nullptr;
std::atomic<int> g_iRatesSeen{0};

// A flash tool's run on the worker's thread: a short pause, so that the steps interleave with the
// watch's polls; the write of the script's device fails.
int Tool(const std::vector<std::string>& words) {
    timespec ts = {0, 200000};  // 0.2 ms
    nanosleep(&ts, nullptr);
    const char* pszFailing = g_pstScript->pszFailing;
    return pszFailing != nullptr && std::find(words.begin(), words.end(), pszFailing) != words.end() ? 7 : 0;
}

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

// The clock of both threads: every pause is short, so that the watch looks often, yet long enough
// that its stall limit (so many looks without a new percentage) stays far beyond a worker step, also
// under an emulator. It keeps no state: the two threads share it.
class ShortPauses : public UPDATE_Clock {
  public:
    void Sleep(unsigned int) override {
        timespec ts = {0, 2000000};
        nanosleep(&ts, nullptr);
    }

  private:
    UPDATE_ClockScope m_scope{*this};
};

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
    processes.onExec = Tool;
    // The run's directory with its staged updater; the flash's nodes as files of the test.
    const std::string strRunDir = dir / "tmp/run";
    ASSERT_EQ(0, mkdir(strRunDir.c_str(), 0700));
    ASSERT_TRUE(WriteFileText(strRunDir + "/busybox", "staged updater"));
    ASSERT_EQ(0, chmod((strRunDir + "/busybox").c_str(), 0700));
    const UPDATE_RunDirScope runDir(strRunDir.c_str());
    FileMtdNodes mtd(dir);
    FLASH_DeviceNodesScope nodes(mtd);
    ShortPauses clock;
    CountingFiles files(dir.path());
    TestLayoutScope layout;
    // The two packages, for this board and for another.
    ASSERT_EQ(0, mkdir((dir / "ours").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir / "other").c_str(), 0755));
    TestPackageContents contents;
    contents.strBoard = "N7X16";
    ASSERT_TRUE(BuildTestPackage(dir / "images", dir / "ours/Program.bin", contents));
    contents.strBoard = "N7X17";
    ASSERT_TRUE(BuildTestPackage(dir / "images", dir / "other/Program.bin", contents));
    const Script kScripts[] = {
        {"installed", 0, false, nullptr, 9, 0},
        {"checked only", 1, false, nullptr, 0, 0},
        {"gate refuses", 0, true, nullptr, 0, -3},
        {"a write fails after some steps", 0, false, "/dev/mtd5", 0, 7},
    };
    for (const Script& stScript : kScripts) {
        SCOPED_TRACE(stScript.pszName);
        for (int iRound = 0; iRound < 20; iRound++) {
            g_pstScript = &stScript;
            g_iRatesSeen = 0;
            unlink(files.Path(UPDATE_RATE_FILE).c_str());
            UPDATE_SetProgressState(0, 0, 0);
            UPDATE_ClearFlashIncomplete();  // each round is a run of its own
            pthread_mutex_lock(&g_UpdateMutex);
            g_stUpdateProgress = UPDATE_PROGRESS_S{};
            pthread_mutex_unlock(&g_UpdateMutex);
            auto* pstArg = new WorkerArg{};
            pstArg->stParam.UpdateType = 0xa3;
            pstArg->stParam.TransType = UPDATE_TRANS_LOCAL;
            pstArg->stParam.CheckFlag = stScript.usCheck;
            pstArg->stParam.PathFlag = 1;
            UPDATE_CopyText(pstArg->stParam.LocalPath,
                            (dir / (stScript.bOtherBoard ? "other" : "ours")).c_str());
            UPDATE_WorkerBegin();
            ASSERT_EQ(UPDATE_CreateThread(Worker, pstArg), 0);
            EXPECT_EQ(UPDATE_WatchUpdate(), stScript.iExpect);
            // The watch has waited for the worker's last step: nothing of it runs any more.
            EXPECT_EQ(UPDATE_WaitWorkerEnd(5), 0);
            UPDATE_ClearFlashIncomplete();
            if (stScript.iExpect == 0 && stScript.usCheck == 0) {
                EXPECT_EQ(g_iRatesSeen.load(), stScript.iRates);  // the steps' 60 to 95, then 99 and 100
            }
        }
    }
}

}  // namespace
