// The watch over an HTTP download whose server announced no length (a chunked answer): its percentage
// stays 0, and only the bytes that the progress callback sees arrive keep the watch from a stall.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fetch/http.h"
#include "run/supervise.h"
#include "runtime/clock.h"
#include "runtime/progress.h"
#include "support/run_context_scope.h"
#include "support/test_files.h"

namespace {

// The watch's pauses take no time; each one lets the download's callback run once.
class DownloadClock : public UPDATE_Clock {
  public:
    int iSleeps = 0;
    std::function<void(int)> fnAfterSleep;  // gets the number of pauses so far

    void Sleep(unsigned int) override {
        iSleeps++;
        fnAfterSleep(iSleeps);
    }

  private:
    UPDATE_ClockScope m_scope{*this};
};

struct DownloadCase {
    const char* pszName;
    int iLastGrowth;  // the last pause after which the package has grown
    int iDone;        // the pause after which the run reports 100 %, 0 for never
    int iResult;
    int iSleeps;
};

TEST(DownloadWatchTest, BytesWithoutALengthKeepTheWatchFromAStall) {
    TempDir dir("download_watch");
    ASSERT_TRUE(dir.ok());
    const std::string strRate = dir / "update_rate.log";
    const std::string strStat = dir / "download_stat.log";
    const std::string strPackage = dir / "Program.bin";
    const UPDATE_PROGRESS_FILES_S stFiles = {strRate.c_str(), strStat.c_str(), strPackage.c_str()};
    const DownloadCase astCases[] = {
        // a download of an hour, every poll sees new bytes, then the run ends well
        {"bytes all along", 3600, 3601, 0, 3601},
        // bytes long past the stall limit, then none: the count runs from the last poll that saw some
        {"bytes stop", 1000, 0, UPDATE_WATCH_STALLED, 1602},
        // the library calls back every poll, but nothing new arrives after the first chunk
        {"callbacks without bytes", 1, 0, UPDATE_WATCH_STALLED, 603},
    };
    for (const DownloadCase& stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        RunContextScope stContext(stFiles);
        // Each case starts from an empty progress record, whatever an earlier case of the process left.
        g_stUpdateProgress = UPDATE_PROGRESS_S{};
        ASSERT_EQ(UPDATE_InitDownloadStat(&g_stDownloadStat), 0);
        snprintf(g_stDownloadStat.szUrl, sizeof(g_stDownloadStat.szUrl), "%s",
                 "http://127.0.0.1/Program.bin");
        snprintf(g_stDownloadStat.szFile, sizeof(g_stDownloadStat.szFile), "%s", strPackage.c_str());
        UPDATE_HTTP_TARGET_S stTarget{};
        stTarget.lExpected = UPDATE_HTTP_ANSWER_WHOLE;
        stTarget.lAnswer = UPDATE_HTTP_ANSWER_WHOLE;
        UPDATE_HTTP_PROGRESS_S stProgress{};
        stProgress.pstTarget = &stTarget;
        bool bFilesAsBefore = true;
        DownloadClock stClock;
        stClock.fnAfterSleep = [&](int n) {
            if (n <= stCase.iLastGrowth) {
                stTarget.llWritten += 16384;
            }
            // The library knows no total size: 0.
            EXPECT_EQ(UPDATE_HttpProgress(&stProgress, 0, stTarget.llWritten, 0, 0), 0);
            bFilesAsBefore = bFilesAsBefore && ReadFileText(strRate) == "0" &&
                             ReadFileText(strStat) == "Stat:0,DownladRate:0";
            if (n == stCase.iDone) {
                UPDATE_SetProgressState(0, 100, 0);
            }
        };
        EXPECT_EQ(UPDATE_WatchUpdate(), stCase.iResult);
        EXPECT_EQ(stClock.iSleeps, stCase.iSleeps);
        // Neither file shows anything but a download without a percentage.
        EXPECT_TRUE(bFilesAsBefore);
        memset(&g_stDownloadStat, 0, sizeof(g_stDownloadStat));
        UPDATE_SetProgressState(0, 0, 0);
    }
}

}  // namespace
