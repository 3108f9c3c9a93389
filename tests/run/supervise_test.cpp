// Tests of the worker watch, the failure reporter and the completion report.
#include "run/supervise.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "runtime/clock.h"
#include "runtime/flash_guard.h"
#include "support/run_context_scope.h"
#include "support/test_files.h"

namespace {

// Writes the three fields under one lock, so that a reader holding the same mutex sees them change
// together. The caller must not hold g_UpdateMutex.
void SetProgress(int32_t s32Err, uint32_t u32Rate, uint32_t u32Done) {
    pthread_mutex_lock(&g_UpdateMutex);
    g_stUpdateProgress.s32Err = s32Err;
    g_stUpdateProgress.u32Rate = u32Rate;
    g_stUpdateProgress.u32Done = u32Done;
    pthread_mutex_unlock(&g_UpdateMutex);
}

// Stands in for the clock while it is in scope: each pause of the watch plays the worker's part
// between two polls.
class PollClock : public UPDATE_Clock {
  public:
    int iSleeps = 0;
    bool bMutexFreeWhileSleeping = true;
    bool bOneSecondEach = true;
    std::function<void(int)> fnAfterSleep;  // gets the number of pauses so far

    void Sleep(unsigned int uSeconds) override {
        if (pthread_mutex_trylock(&g_UpdateMutex) == 0) {
            pthread_mutex_unlock(&g_UpdateMutex);
        } else {
            bMutexFreeWhileSleeping = false;
        }
        bOneSecondEach = bOneSecondEach && uSeconds == 1;
        iSleeps++;
        if (fnAfterSleep) {
            fnAfterSleep(iSleeps);
        }
    }

  private:
    UPDATE_ClockScope m_scope{*this};
};

// The progress record is global, so it is cleared on both sides of each test to keep one test's
// end state from deciding the next.
class WatchTest : public ::testing::Test {
  protected:
    void SetUp() override { SetProgress(0, 0, 0); }
    void TearDown() override { SetProgress(0, 0, 0); }
};

struct WatchCase {
    const char* pszName;
    int32_t s32InitialErr;              // progress record before the first poll
    std::function<void(int)> fnWorker;  // progress written after pause n
    int iResult;
    // Pauses taken before the watch returned. The first poll comes before any pause, so 0 means
    // that it ended there.
    int iSleeps;
};

// Runs the watch over each case's worker and checks how it ends, after how many pauses.
template <size_t N>
void ExpectWatches(const WatchCase (&astCases)[N]) {
    for (const WatchCase& stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        SetProgress(0, 0, 0);
        PollClock stClock;
        stClock.fnAfterSleep = stCase.fnWorker;
        SetProgress(stCase.s32InitialErr, 0, 0);
        EXPECT_EQ(UPDATE_WatchUpdate(), stCase.iResult);
        EXPECT_EQ(stClock.iSleeps, stCase.iSleeps);
    }
}

TEST_F(WatchTest, EndsByTheRulesOfTheProgressRecord) {
    const WatchCase astCases[] = {
        {"error at once", -3, [](int) {}, -3, 0},
        {"error after progress", 0,
         [](int n) { n == 3 ? SetProgress(-4, 101, 0) : SetProgress(0, 10u * n, 0); }, -4, 3},
        {"done flag", 0, [](int n) { SetProgress(0, 0, n == 5 ? 1 : 0); }, 0, 5},
        {"100 % without done", 0, [](int n) { SetProgress(0, n == 2 ? 100 : 50, 0); }, 0, 2},
        {"above 100 %", 0, [](int n) { SetProgress(0, n == 1 ? 150 : 0, 0); }, 0, 1},
        {"nothing ever reported", 0, [](int) {}, -5, 601},
        {"steady percentage is idle", 0, [](int) { SetProgress(0, 50, 0); }, -5, 603},
        {"a rise restarts the count", 0, [](int n) { SetProgress(0, n >= 300 ? 10 : 0, 0); }, -5, 902},
        {"a fall counts as idle", 0, [](int n) { SetProgress(0, n == 1 ? 40 : 20, 0); }, -5, 603},
        {"rise just before the limit", 0, [](int n) { SetProgress(0, n >= 600 ? 1 : 0, 0); }, -5, 1202},
    };
    for (const WatchCase& stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        SetProgress(0, 0, 0);
        PollClock stClock;
        stClock.fnAfterSleep = stCase.fnWorker;
        SetProgress(stCase.s32InitialErr, 0, 0);
        EXPECT_EQ(UPDATE_WatchUpdate(), stCase.iResult);
        EXPECT_EQ(stClock.iSleeps, stCase.iSleeps);
        EXPECT_TRUE(stClock.bMutexFreeWhileSleeping);
        EXPECT_TRUE(stClock.bOneSecondEach);
    }
}

TEST_F(WatchTest, FinishedWatchWaitsForTheWorkersLastSteps) {
    std::atomic<bool> bLastStepsDone{false};
    UPDATE_WorkerBegin();
    SetProgress(0, 100, 0);
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bLastStepsDone = true;
        UPDATE_WorkerEnd();
    });
    PollClock stClock;
    EXPECT_EQ(UPDATE_WatchUpdate(), 0);
    EXPECT_TRUE(bLastStepsDone);
    worker.join();
    EXPECT_EQ(UPDATE_WaitWorkerEnd(0), 0);
}

// A worker still running after the wait may still write to the log: the run ends as after a stall,
// whatever the progress said.
TEST_F(WatchTest, WorkerThatDoesNotEndInTheWaitIsTakenAsStalled) {
    struct Case {
        int32_t s32Err;
        uint32_t u32Rate;
        uint32_t u32Done;
    } cases[] = {{0, 100, 0}, {0, 40, 1}, {-3, 40, 0}};
    for (const Case& c : cases) {
        UPDATE_WorkerBegin();
        SetProgress(c.s32Err, c.u32Rate, c.u32Done);
        PollClock stClock;
        RunContextScope stContext;
        stContext.SetWorkerEndWaitSeconds(0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_WatchUpdate(), UPDATE_WATCH_STALLED);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("update worker did not end within 0 seconds.\n"), std::string::npos) << out;
        UPDATE_WorkerEnd();
        EXPECT_EQ(UPDATE_WaitWorkerEnd(0), 0);
    }
}

TEST_F(WatchTest, StalledWatchDoesNotWaitForTheWorker) {
    UPDATE_WorkerBegin();
    PollClock stClock;
    EXPECT_EQ(UPDATE_WatchUpdate(), -5);
    EXPECT_EQ(UPDATE_WaitWorkerEnd(0), -1);
    UPDATE_WorkerEnd();
    EXPECT_EQ(UPDATE_WaitWorkerEnd(0), 0);
}

// While the worker waits for the operator or for a relaunched updater, the watch counts no stall.
TEST_F(WatchTest, HeldWatchCountsNoStall) {
    const WatchCase astCases[] = {
        // held long past the limit, then done: no stall
        {"answer after an hour", 0,
         [](int n) {
             if (n == 1) {
                 UPDATE_HoldWatch();
             } else if (n == 3600) {
                 UPDATE_ReleaseWatch();
                 SetProgress(0, 100, 0);
             }
         },
         0, 3600},
        // the count starts from zero once the hold is off (one poll sees the change)
        {"silent after the hold", 0,
         [](int n) {
             if (n == 550) {
                 UPDATE_HoldWatch();
             } else if (n == 2000) {
                 UPDATE_ReleaseWatch();
             }
         },
         -5, 2602},
        // two holds: the watch is free only when both are off
        {"nested holds", 0,
         [](int n) {
             if (n == 1 || n == 2) {
                 UPDATE_HoldWatch();
             } else if (n == 700 || n == 1500) {
                 UPDATE_ReleaseWatch();
             }
         },
         -5, 2102},
        // a hold taken and given back between two polls still restarts the count
        {"hold between two polls", 0,
         [](int n) {
             if (n == 500) {
                 UPDATE_HoldWatch();
                 UPDATE_ReleaseWatch();
             }
         },
         -5, 1102},
        // an error still ends a held watch at once
        {"error while held", 0,
         [](int n) {
             if (n == 1) {
                 UPDATE_HoldWatch();
             } else if (n == 900) {
                 SetProgress(-3, 0, 0);
                 UPDATE_ReleaseWatch();
             }
         },
         -3, 900},
    };
    ExpectWatches(astCases);
}

// Work that raises no percentage (bytes of a download without a length) keeps the watch from
// counting a stall; once it stops, the count runs from the last poll that saw it.
TEST_F(WatchTest, ActivityCountsNoStall) {
    const WatchCase astCases[] = {
        {"busy an hour, then done", 0,
         [](int n) {
             UPDATE_NoteWorkerActivity();
             if (n == 3600) {
                 SetProgress(0, 100, 0);
             }
         },
         0, 3600},
        {"busy, then silent", 0,
         [](int n) {
             if (n <= 2000) {
                 UPDATE_NoteWorkerActivity();
             }
         },
         -5, 2602},
        {"now and then, within the limit", 0,
         [](int n) {
             if (n % 500 == 0) {
                 UPDATE_NoteWorkerActivity();
             }
             if (n == 5000) {
                 SetProgress(0, 100, 0);
             }
         },
         0, 5000},
        {"an error ends a busy watch", 0,
         [](int n) {
             UPDATE_NoteWorkerActivity();
             if (n == 900) {
                 SetProgress(-4, 0, 0);
             }
         },
         -4, 900},
    };
    ExpectWatches(astCases);
}

// Work noted before the watch began does not count for its first poll: the watch gives up after as
// many polls as one without it.
TEST_F(WatchTest, ActivityBeforeTheWatchIsNoNews) {
    PollClock stQuiet;
    EXPECT_EQ(UPDATE_WatchUpdate(), -5);
    UPDATE_NoteWorkerActivity();
    PollClock stClock;
    EXPECT_EQ(UPDATE_WatchUpdate(), -5);
    EXPECT_EQ(stClock.iSleeps, stQuiet.iSleeps);
}

// The operator answers on the worker's thread while the real watch polls on this one.
TEST_F(WatchTest, QuestionOnTheWorkerThreadIsNoStall) {
    UPDATE_WorkerBegin();
    std::atomic<int> iPolls{0};
    std::atomic<bool> bAsking{false};
    std::thread worker([&] {
        {
            UPDATE_WatchHold stHold;
            bAsking = true;
            while (iPolls < 2 * UPDATE_STALL_LIMIT) {
                std::this_thread::yield();
            }
        }
        SetProgress(0, 100, 0);
        UPDATE_WorkerEnd();
    });
    while (!bAsking) {
        std::this_thread::yield();
    }
    // The pause counts the polls and yields, so that the two threads interleave.
    class YieldingClock : public UPDATE_Clock {
      public:
        explicit YieldingClock(std::atomic<int>* piPolls) : m_piPolls(piPolls) {}
        void Sleep(unsigned int) override {
            m_piPolls->fetch_add(1);
            std::this_thread::yield();
        }

      private:
        std::atomic<int>* m_piPolls;
        UPDATE_ClockScope m_scope{*this};
    } stClock(&iPolls);
    EXPECT_EQ(UPDATE_WatchUpdate(), 0);
    worker.join();
    EXPECT_GE(iPolls.load(), 2 * UPDATE_STALL_LIMIT);
}

// Once the reboot is decided no write starts, and the decision waits for the write under way.
TEST_F(WatchTest, RebootWaitsForTheWriteUnderWayAndStartsNoNewOne) {
    // Two threads are needed: DecideReboot blocks while a write is under way, and this thread has
    // to end that write.
    UPDATE_FlashGuard stGuard;
    ASSERT_EQ(stGuard.Begin(), 0);
    std::atomic<bool> bDecided{false};
    // Static because the callback handed to DecideReboot has no capture; set to zero below so that
    // a repeated run starts afresh.
    static std::atomic<int> s_iWaitingCalls{0};
    s_iWaitingCalls = 0;
    std::thread reboot([&] {
        stGuard.DecideReboot([] { s_iWaitingCalls++; });
        bDecided = true;
    });
    // The decision becomes visible before DecideReboot returns, and waiting for it makes the
    // refusal below certain instead of a matter of timing.
    while (!stGuard.IsRebootDecided()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(stGuard.Begin(), -1);  // a new write is refused at once
    // Gives a DecideReboot that did not wait the time to return and set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bDecided);  // still waiting for the write under way
    stGuard.End();
    reboot.join();
    EXPECT_TRUE(bDecided);
    // The callback runs once for the whole wait, not again and again while the write lasts.
    EXPECT_EQ(s_iWaitingCalls, 1);
    EXPECT_EQ(stGuard.Begin(), -1);

    UPDATE_FlashGuard stIdle;  // nothing under way: decided without waiting
    stIdle.DecideReboot([] { s_iWaitingCalls++; });
    EXPECT_EQ(s_iWaitingCalls, 1);
    EXPECT_TRUE(stIdle.IsRebootDecided());
}

TEST(CreateThreadTest, RunsTheRoutineOnItsArgument) {
    static std::atomic<int> s_iSeen{0};
    // The new thread is not joined, so its argument and result are static and remain valid even if
    // it runs after the test has given up.
    static int s_iArg = 42;
    auto pfn = [](void* pv) -> void* {
        s_iSeen = *static_cast<int*>(pv);
        return nullptr;
    };
    ASSERT_EQ(UPDATE_CreateThread(pfn, &s_iArg), 0);
    // Waits at most 500 times 10 ms, five seconds, and leaves as soon as the value arrives.
    for (int i = 0; i < 500 && s_iSeen == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(s_iSeen, 42);
}

// Where the kernel backs anonymous memory with huge pages, a stack that holds a whole 2 MiB-aligned
// stretch can take a 2 MiB page at one touch: the worker's stack is shorter than that.
TEST(CreateThreadTest, StackHoldsNoWhole2MiBStretch) {
    static std::atomic<size_t> s_ulStack{0};
    auto pfn = [](void*) -> void* {
        pthread_attr_t stAttr;
        size_t ulBytes = 0;
        if (pthread_getattr_np(pthread_self(), &stAttr) == 0) {
            (void)pthread_attr_getstacksize(&stAttr, &ulBytes);
            pthread_attr_destroy(&stAttr);
        }
        s_ulStack = ulBytes;
        return nullptr;
    };
    ASSERT_EQ(UPDATE_CreateThread(pfn, nullptr), 0);
    for (int i = 0; i < 500 && s_ulStack == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(s_ulStack.load(), 0U);
    EXPECT_LT(s_ulStack.load(), 2U * 1024 * 1024);
}

class ReportFailureTest : public WatchTest {
  protected:
    void SetUp() override {
        WatchTest::SetUp();
        ASSERT_TRUE(m_dir.ok());
        m_strRate = m_dir / "update_rate.log";
        m_strStat = m_dir / "download_stat.log";
        m_strPackage = m_dir / "Program.bin";
        // The record only borrows these character pointers, so the three strings must not change
        // after this.
        m_stFiles = {m_strRate.c_str(), m_strStat.c_str(), m_strPackage.c_str()};
    }
    void TearDown() override { WatchTest::TearDown(); }
    std::string ReadRate() { return ReadFileText(m_strRate); }
    TempDir m_dir{"supervise_test"};
    std::string m_strRate, m_strStat, m_strPackage;
    UPDATE_PROGRESS_FILES_S m_stFiles{};
};

TEST_F(ReportFailureTest, WritesFailedRateAndTheCodeReachesTheWatch) {
    const struct {
        int iCode;
        int iWatch;
    } astCases[] = {{-3, -3}, {-4, -4}, {2, 2}, {-1, -1}, {0, -1}};
    for (const auto& stCase : astCases) {
        SCOPED_TRACE(stCase.iCode);
        SetProgress(0, 30, 0);
        RunContextScope stContext(m_stFiles);
        UPDATE_ReportFailure(stCase.iCode);
        EXPECT_EQ(ReadRate(), "101");
        PollClock stClock;
        EXPECT_EQ(UPDATE_WatchUpdate(), stCase.iWatch);
        EXPECT_EQ(stClock.iSleeps, 0);
    }
}

struct ReportCase {
    uint32_t ulSupport;
    uint16_t usType;
    const char* pszOutput;
};

TEST(ReportResultTest, PrintsTheLinesOfTheRequest) {
    const ReportCase astCases[] = {
        {0x7ff, 0xa3 | 0x40, ""},
        {0x7ff, 0x40, ""},
        {0x7ff, 0xa3, "update all success!"},
        {0x7ff, 0xa7, "update all success!"},
        {0x23, 0x23, "update all success!"},
        {0x7ff, 0x21, "update uImage success!\nupdate activex success!\n"},
        {0x7ff, 0x704,
         "update uboot success!\nupdate slave_uboot success!\nupdate slave_kernel success!\n"
         "update slave_program success!\n"},
        {0x7ff, 0x800, ""},
        {0x7ff, 0x802, "update program success!\n"},
        {0x1, 0x7bf,
         "update uImage success!\nupdate program success!\nupdate uboot success!\nupdate config success!\n"
         "update bootlogo success!\nupdate activex success!\nupdate oem success!\n"
         "update slave_uboot success!\nupdate slave_kernel success!\nupdate slave_program success!\n"},
    };
    for (const ReportCase& stCase : astCases) {
        SCOPED_TRACE(testing::Message() << std::hex << stCase.ulSupport << " " << stCase.usType);
        UPDATE_PARAM_S stParam{};
        stParam.UpdateType = stCase.usType;
        testing::internal::CaptureStdout();
        RunContextScope context;
        context.SetSupportMask(stCase.ulSupport);
        UPDATE_ReportResult(&stParam);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), stCase.pszOutput);
    }
}

}  // namespace
