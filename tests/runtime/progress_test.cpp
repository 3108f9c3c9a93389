// Progress record and progress files: folding of the download, file contents, modes and lock.
#include "runtime/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "runtime/report.h"
#include "support/run_context_scope.h"
#include "support/test_files.h"

namespace {

class ProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        rate_ = dir_ / "update_rate.log";
        stat_ = dir_ / "download_stat.log";
        package_ = dir_ / "Program.bin";
        files_ = {rate_.c_str(), stat_.c_str(), package_.c_str()};
        context_.SetProgressFiles(files_);
        memset(&g_stDownloadStat, 0, sizeof(g_stDownloadStat));
        memset(&g_stUpdateProgress, 0, sizeof(g_stUpdateProgress));
        ASSERT_NE(nullptr, UPDATE_OpenLog((dir_ / "update.log").c_str()));
    }
    void TearDown() override {
        UPDATE_CloseLog();
        memset(&g_stDownloadStat, 0, sizeof(g_stDownloadStat));
        memset(&g_stUpdateProgress, 0, sizeof(g_stUpdateProgress));
    }
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    std::string Log() { return ReadFileText(dir_ / "update.log"); }
    void StartDownload() { SetUrl("http://127.0.0.1/Program.bin"); }
    static void SetUrl(const char* url) {
        snprintf(g_stDownloadStat.szUrl, sizeof(g_stDownloadStat.szUrl), "%s", url);
    }

    TempDir dir_{"progress_test"};
    std::string rate_, stat_, package_;
    UPDATE_PROGRESS_FILES_S files_{};
    RunContextScope context_;
};

// Anyone may leave a link at a name in "/tmp": the status files replace it, never write through it.
TEST_F(ProgressTest, StatusFilesAreNeverWrittenThroughALink) {
    std::string victim = dir_ / "victim";
    WriteFileText(victim, "keep");
    ASSERT_EQ(0, symlink(victim.c_str(), rate_.c_str()));
    ASSERT_EQ(0, symlink(victim.c_str(), stat_.c_str()));
    DOWNLOAD_STAT_S stStat{};
    ASSERT_EQ(0, UPDATE_InitDownloadStat(&stStat));
    UPDATE_SetUpdateRate(30);
    EXPECT_EQ("keep", ReadFileText(victim));
    EXPECT_EQ("30", ReadFileText(rate_));
    EXPECT_EQ("Stat:1,DownladRate:0", ReadFileText(stat_));
    for (const std::string& path : {rate_, stat_}) {
        struct stat st {};
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    }
}

TEST_F(ProgressTest, WithoutDownloadTheValueIsWrittenAsItIs) {
    g_stUpdateProgress.u32Done = 1;
    WriteFileText(stat_, "Stat:4,DownladRate:0");  // ignored: this run downloads nothing
    UPDATE_SetUpdateRate(20);
    EXPECT_EQ("20", ReadFileText(rate_));
    EXPECT_EQ(0, g_stUpdateProgress.s32Err);
    EXPECT_EQ(20u, g_stUpdateProgress.u32Rate);
    EXPECT_EQ(0u, g_stUpdateProgress.u32Done);
    EXPECT_EQ(std::string::npos, Log().find("Download failed"));
}

// One input of the folding rule: the status line on disk, the stage passed in, and the exact text
// expected in the percentage file.
struct FoldCase {
    const char* statLine;  // null: no status file
    uint32_t stage;
    const char* expected;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name a failing
// parameter. The null check matters because streaming a null char pointer is undefined.
void PrintTo(const FoldCase& c, std::ostream* os) {
    *os << (c.statLine != nullptr ? c.statLine : "(none)") << " stage " << c.stage;
}

// The first base supplies the files and cleared records, the second supplies GetParam.
class FoldTest : public ProgressTest, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(FoldTest, DownloadCountsAsTheFirstHalf) {
    const FoldCase& c = GetParam();
    StartDownload();
    WriteFileText(stat_, c.statLine);
    WriteFileText(package_, "package");
    UPDATE_SetUpdateRate(c.stage);
    EXPECT_EQ(c.expected, ReadFileText(rate_));
    EXPECT_EQ(0, g_stUpdateProgress.s32Err);
    EXPECT_EQ(static_cast<uint32_t>(std::stoul(c.expected)), g_stUpdateProgress.u32Rate);
    EXPECT_TRUE(Exists(package_));
    EXPECT_EQ(c.statLine, ReadFileText(stat_));
}

// The result is (download + stage) / 2 in whole numbers: 64 and 0 give 32, 99 and 0 give 49, 100
// and 99 give 99. Status 1 is not a failure, so 0 and 60 give 30. The cap has to come before the
// sum: 250 becomes 100 and gives (100 + 60) / 2 = 80, and in 32 bits 4294967295 + 100 would wrap
// to 99 and give 49 instead of 100.
INSTANTIATE_TEST_SUITE_P(Cases, FoldTest,
                         ::testing::Values(FoldCase{"Stat:0,DownladRate:64", 0, "32"},
                                           FoldCase{"Stat:0,DownladRate:100", 60, "80"},
                                           FoldCase{"Stat:0,DownladRate:100", 99, "99"},
                                           FoldCase{"Stat:0,DownladRate:100", 100, "100"},
                                           FoldCase{"Stat:0,DownladRate:99", 0, "49"},
                                           FoldCase{"Stat:1,DownladRate:0", 60, "30"},
                                           // unreadable content scans as status 0, percentage 0
                                           FoldCase{"garbage", 60, "30"}, FoldCase{"", 40, "20"},
                                           FoldCase{"Stat:0,DownladRate:x", 90, "45"},
                                           // a value beyond 100 from another writer is held at 100
                                           FoldCase{"Stat:0,DownladRate:250", 60, "80"},
                                           FoldCase{"Stat:0,DownladRate:4294967295", 100, "100"}));

// The message starts with the bracket that ends the log prefix and stops with the newline, so a
// match covers the whole message and not just part of it.
struct FailCase {
    const char* statLine;  // null: no status file
    const char* message;
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << (c.statLine != nullptr ? c.statLine : "(none)");
}

class FoldFailureTest : public ProgressTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FoldFailureTest, FailedDownloadTurnsEveryStageInto101) {
    const FailCase& c = GetParam();
    StartDownload();
    if (c.statLine != nullptr) {
        WriteFileText(stat_, c.statLine);
    }
    WriteFileText(package_, "package");
    UPDATE_SetUpdateRate(60);
    EXPECT_EQ("101", ReadFileText(rate_));
    EXPECT_EQ(-1, g_stUpdateProgress.s32Err);
    EXPECT_EQ(0u, g_stUpdateProgress.u32Rate);
    EXPECT_NE(std::string::npos, Log().find(c.message)) << Log();
    EXPECT_FALSE(Exists(package_));
    EXPECT_FALSE(Exists(stat_));
}

// Statuses 2, 3 and 4 are failures whatever the percentage says; the second one listed with 100
// percent still ends in 101.
INSTANTIATE_TEST_SUITE_P(Cases, FoldFailureTest,
                         ::testing::Values(FailCase{nullptr, "]Download failed err is[4]\n"},
                                           FailCase{"Stat:4,DownladRate:30", "]Download failed err is[4]\n"},
                                           FailCase{"Stat:2,DownladRate:100", "]Download failed err is[2]\n"},
                                           FailCase{"Stat:3,DownladRate:50",
                                                    "]Download failed err is[3]\n"}));

TEST_F(ProgressTest, FailedValueNeverConsultsTheStatusFile) {
    StartDownload();
    WriteFileText(package_, "package");  // status file missing: consulting it would remove the package
    g_stUpdateProgress.u32Rate = 40;
    UPDATE_SetUpdateRate(UPDATE_RATE_FAILED);
    EXPECT_EQ("101", ReadFileText(rate_));
    EXPECT_EQ(-1, g_stUpdateProgress.s32Err);
    EXPECT_EQ(40u, g_stUpdateProgress.u32Rate);  // an error leaves the other fields
    EXPECT_TRUE(Exists(package_));
    EXPECT_EQ(std::string::npos, Log().find("Download failed"));
}

TEST_F(ProgressTest, PackageNamesThatNeedQuotingAreRemovedAndNothingElse) {
    std::string odd = dir_ / "a b;touch " + dir_ / "x";
    std::string bystander = dir_ / "a";
    WriteFileText(odd, "package");
    WriteFileText(bystander, "keep");
    UPDATE_PROGRESS_FILES_S files = {rate_.c_str(), stat_.c_str(), odd.c_str()};
    StartDownload();
    context_.SetProgressFiles(files);
    UPDATE_SetUpdateRate(10);
    EXPECT_EQ("101", ReadFileText(rate_));
    EXPECT_FALSE(Exists(odd));
    EXPECT_TRUE(Exists(bystander));
    EXPECT_FALSE(Exists(dir_ / "x"));
}

TEST_F(ProgressTest, UnopenableRateFileIsLoggedOnlyAndTheRecordStillMoves) {
    std::string missing = dir_ / "no/such/update_rate.log";
    UPDATE_PROGRESS_FILES_S files = {missing.c_str(), stat_.c_str(), package_.c_str()};
    testing::internal::CaptureStdout();
    context_.SetProgressFiles(files);
    UPDATE_SetUpdateRate(65);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ("", console);
    EXPECT_NE(std::string::npos, Log().find("]failed to open " + missing + " fd -1 ")) << Log();
    EXPECT_EQ(65u, g_stUpdateProgress.u32Rate);
}

TEST_F(ProgressTest, ProgressStateKeepsRateWhenAnErrorIsStored) {
    UPDATE_SetProgressState(0, 70, 1);
    EXPECT_EQ(70u, g_stUpdateProgress.u32Rate);
    EXPECT_EQ(1u, g_stUpdateProgress.u32Done);
    // With a nonzero error the other two arguments are not stored: 0 and 0 are passed, but 70 and
    // 1 remain.
    UPDATE_SetProgressState(-4, 0, 0);
    EXPECT_EQ(-4, g_stUpdateProgress.s32Err);
    EXPECT_EQ(70u, g_stUpdateProgress.u32Rate);
    EXPECT_EQ(1u, g_stUpdateProgress.u32Done);
}

TEST_F(ProgressTest, ReadHandsOutBothValuesOrTheMissingFileCode) {
    uint32_t rate = 7;
    uint32_t stat = 7;
    UPDATE_ReadDownloadStat(&rate, &stat);
    EXPECT_EQ(0u, rate);
    EXPECT_EQ(4u, stat);
    WriteFileText(stat_, "Stat:0,DownladRate:57");
    UPDATE_ReadDownloadStat(&rate, &stat);
    EXPECT_EQ(57u, rate);
    EXPECT_EQ(0u, stat);
    WriteFileText(stat_, "Stat:2");  // the percentage does not match and stays 0
    UPDATE_ReadDownloadStat(&rate, &stat);
    EXPECT_EQ(0u, rate);
    EXPECT_EQ(2u, stat);
}

TEST_F(ProgressTest, InitResetsTheRecordAndReplacesTheFileWithoutTouchingTheRate) {
    DOWNLOAD_STAT_S st;
    memset(&st, 0x5a, sizeof(st));
    WriteFileText(stat_, "Stat:0,DownladRate:100 and an older, longer line");
    mode_t old = umask(0);
    int ret = UPDATE_InitDownloadStat(&st);
    umask(old);
    ASSERT_EQ(0, ret);
    EXPECT_EQ("Stat:1,DownladRate:0", ReadFileText(stat_));
    EXPECT_FALSE(Exists(rate_));
    EXPECT_EQ(0.0, st.dNow);
    EXPECT_EQ(0.0, st.dTotal);
    EXPECT_EQ(1u, st.u32Stat);
    EXPECT_EQ(0u, st.u32Rate);
    for (char c : st.szUrl) {
        ASSERT_EQ('\0', c);
    }
    for (char c : st.szFile) {
        ASSERT_EQ('\0', c);
    }

    // Created fresh, the file gets the mode that other processes on the device expect.
    unlink(stat_.c_str());
    old = umask(0);
    ret = UPDATE_InitDownloadStat(&st);
    umask(old);
    ASSERT_EQ(0, ret);
    struct stat sb {};
    ASSERT_EQ(0, stat(stat_.c_str(), &sb));
    EXPECT_EQ(0777u, sb.st_mode & 07777);
}

TEST_F(ProgressTest, InitFailsWhenTheFileCannotBeOpened) {
    DOWNLOAD_STAT_S st{};
    std::string missing = dir_ / "no/such/download_stat.log";
    context_.SetProgressFiles({rate_.c_str(), missing.c_str(), package_.c_str()});
    EXPECT_EQ(-1, UPDATE_InitDownloadStat(&st));
    EXPECT_NE(std::string::npos, Log().find("]failed to open")) << Log();
}

TEST_F(ProgressTest, WriteLeavesExactlyTheNewLineAndRefreshesTheHalvedRate) {
    StartDownload();
    mode_t old = umask(0);
    g_stDownloadStat.u32Stat = 0;
    g_stDownloadStat.u32Rate = 45;
    ASSERT_EQ(0, UPDATE_WriteDownloadStat());
    EXPECT_EQ("Stat:0,DownladRate:45", ReadFileText(stat_));
    EXPECT_EQ("22", ReadFileText(rate_));
    g_stDownloadStat.u32Rate = 3;
    ASSERT_EQ(0, UPDATE_WriteDownloadStat());
    umask(old);
    EXPECT_EQ("Stat:0,DownladRate:3", ReadFileText(stat_));
    // The overall percentage never goes back within a run.
    EXPECT_EQ("22", ReadFileText(rate_));
    EXPECT_EQ(22u, g_stUpdateProgress.u32Rate);

    struct stat sb {};
    ASSERT_EQ(0, stat(stat_.c_str(), &sb));
    EXPECT_EQ(0777u, sb.st_mode & 07777);
    ASSERT_EQ(0, stat(rate_.c_str(), &sb));
    EXPECT_EQ(0644u, sb.st_mode & 07777);

    g_stDownloadStat.u32Rate = 100;
    ASSERT_EQ(0, UPDATE_WriteDownloadStat());
    EXPECT_EQ("Stat:0,DownladRate:100", ReadFileText(stat_));  // the 22 characters, no newline
    EXPECT_EQ("50", ReadFileText(rate_));
}

TEST_F(ProgressTest, FailureStatusWrittenByTheDownloadEndsIn101AndRemovesFiles) {
    StartDownload();
    for (uint32_t code : {2u, 4u}) {
        WriteFileText(package_, "partial");
        g_stUpdateProgress.s32Err = 0;
        g_stDownloadStat.u32Stat = code;
        ASSERT_EQ(0, UPDATE_WriteDownloadStat());
        EXPECT_EQ("101", ReadFileText(rate_));
        EXPECT_EQ(-1, g_stUpdateProgress.s32Err);
        EXPECT_FALSE(Exists(package_));
        EXPECT_FALSE(Exists(stat_));
        EXPECT_NE(std::string::npos, Log().find("Download failed err is[" + std::to_string(code) + "]\n"));
    }
}

TEST_F(ProgressTest, WriteWaitsForTheExclusiveLockOfAnotherProcess) {
    WriteFileText(stat_, "Stat:1,DownladRate:0");
    int fd = open(stat_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, LOCK_SH));  // a reader that holds the file
    g_stDownloadStat.u32Rate = 12;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        EXPECT_EQ(0, UPDATE_WriteDownloadStat());
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load());
    EXPECT_EQ("Stat:1,DownladRate:0", ReadFileText(stat_));
    flock(fd, LOCK_UN);
    writer.join();
    close(fd);
    EXPECT_EQ("Stat:0,DownladRate:12", ReadFileText(stat_));
}

// The end of a relaunch: the relaunched updater writes 100 while the run that started it writes
// its own 99 and 100. A reader of the percentage file (one read, as a device process polls it)
// sees one whole value, never the digits of one value left over another's ("990") nor the first
// digits of a new one ("1" of 100).
TEST_F(ProgressTest, TwoWritersOfThePercentageNeverLeaveMixedDigits) {
    constexpr int kRounds = 3000;
    std::atomic<int> running{2};
    auto writer = [&](uint32_t a, uint32_t b) {
        for (int i = 0; i < kRounds; i++) {
            UPDATE_SetUpdateRate(i % 2 ? a : b);
        }
        running--;
    };
    std::thread first(writer, 100u, 7u);
    std::thread second(writer, 99u, 8u);
    std::string mixed;
    while (running.load() > 0 && mixed.empty()) {
        int fd = open(rate_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char buf[16];
        ssize_t got = pread(fd, buf, sizeof(buf), 0);
        close(fd);
        std::string text(buf, got > 0 ? static_cast<size_t>(got) : 0);
        if (text != "100" && text != "7" && text != "99" && text != "8") {
            mixed = text;
        }
    }
    first.join();
    second.join();
    EXPECT_EQ("", mixed);
}

// A progress report that changes no byte leaves both files alone: a reader that holds the status
// file does not hold the download up, and neither file is truncated or rewritten under a reader.
TEST_F(ProgressTest, UnchangedLinesAreNotWrittenAgain) {
    StartDownload();
    g_stDownloadStat.u32Stat = 0;
    g_stDownloadStat.u32Rate = 64;
    ASSERT_EQ(0, UPDATE_WriteDownloadStat());
    ASSERT_EQ("Stat:0,DownladRate:64", ReadFileText(stat_));
    ASSERT_EQ("32", ReadFileText(rate_));
    struct stat before[2] = {};
    ASSERT_EQ(0, stat(stat_.c_str(), &before[0]));
    ASSERT_EQ(0, stat(rate_.c_str(), &before[1]));
    // Past the file system's clock tick, so that a rewrite would show in the change times.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));

    int fd = open(stat_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, LOCK_SH));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        EXPECT_EQ(0, UPDATE_WriteDownloadStat());
        done = true;
    });
    for (int i = 0; i < 500 && !done.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(done.load()) << "an unchanged line waited for the reader's lock";
    flock(fd, LOCK_UN);
    writer.join();
    close(fd);

    struct stat after[2] = {};
    ASSERT_EQ(0, stat(stat_.c_str(), &after[0]));
    ASSERT_EQ(0, stat(rate_.c_str(), &after[1]));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(before[i].st_ino, after[i].st_ino) << i;
        EXPECT_EQ(before[i].st_ctim.tv_sec, after[i].st_ctim.tv_sec) << i;
        EXPECT_EQ(before[i].st_ctim.tv_nsec, after[i].st_ctim.tv_nsec) << i;
    }
    EXPECT_EQ("Stat:0,DownladRate:64", ReadFileText(stat_));
    EXPECT_EQ("32", ReadFileText(rate_));

    // A changed line, or a file that another writer changed, is written as before.
    WriteFileText(rate_, "7");
    g_stDownloadStat.u32Rate = 65;
    ASSERT_EQ(0, UPDATE_WriteDownloadStat());
    EXPECT_EQ("Stat:0,DownladRate:65", ReadFileText(stat_));
    EXPECT_EQ("32", ReadFileText(rate_));
    WriteFileText(stat_, "Stat:0,DownladRate:66");
    ASSERT_EQ(0, UPDATE_WriteDownloadStat());
    EXPECT_EQ("Stat:0,DownladRate:65", ReadFileText(stat_));
}

TEST_F(ProgressTest, WriteFailsWhenTheFileCannotBeOpenedAndLeavesTheRate) {
    std::string missing = dir_ / "no/such/download_stat.log";
    UPDATE_PROGRESS_FILES_S files = {rate_.c_str(), missing.c_str(), package_.c_str()};
    context_.SetProgressFiles(files);
    EXPECT_EQ(-1, UPDATE_WriteDownloadStat());
    EXPECT_FALSE(Exists(rate_));
}

}  // namespace

namespace {

// Once the download ended well its rate is folded as it stands: a status file that another process
// removed or changed never removes the package nor fails the update in the middle of installing.
TEST_F(ProgressTest, AfterTheDownloadTheStatusFileIsNoLongerRead) {
    const char* const lines[] = {nullptr, "Stat:4,DownladRate:0", "Stat:2,DownladRate:7", "garbage"};
    for (const char* line : lines) {
        SCOPED_TRACE(line != nullptr ? line : "(removed)");
        memset(&g_stUpdateProgress, 0, sizeof(g_stUpdateProgress));
        ASSERT_EQ(0, UPDATE_InitDownloadStat(&g_stDownloadStat));
        StartDownload();
        WriteFileText(package_, "package");
        g_stDownloadStat.u32Stat = DOWNLOAD_STAT_OK;
        g_stDownloadStat.u32Rate = 100;
        UPDATE_EndDownloadStat(&g_stDownloadStat);
        if (line == nullptr) {
            ASSERT_EQ(0, unlink(stat_.c_str()));
        } else {
            WriteFileText(stat_, line);
        }
        UPDATE_SetUpdateRate(60);
        EXPECT_EQ("80", ReadFileText(rate_));
        UPDATE_SetUpdateRate(100);
        EXPECT_EQ("100", ReadFileText(rate_));
        EXPECT_EQ(100u, g_stUpdateProgress.u32Rate);
        EXPECT_EQ(0, g_stUpdateProgress.s32Err);
        EXPECT_TRUE(Exists(package_));
        EXPECT_EQ(std::string::npos, Log().find("Download failed")) << Log();
    }
    // A new download reads its status file again.
    ASSERT_EQ(0, UPDATE_InitDownloadStat(&g_stDownloadStat));
    EXPECT_EQ(0u, g_stDownloadStat.u32Ended);
}

// A screen that showed a value never goes back: a lower value leaves the higher one, 101 always goes.
TEST_F(ProgressTest, ThePercentageNeverGoesDownWithinARun) {
    const uint32_t written[] = {20, 60, 40, 0, 65, 101};
    const char* const shown[] = {"20", "60", "60", "60", "65", "101"};
    for (size_t i = 0; i < sizeof(written) / sizeof(written[0]); ++i) {
        UPDATE_SetUpdateRate(written[i]);
        EXPECT_EQ(shown[i], ReadFileText(rate_)) << written[i];
    }
    EXPECT_EQ(65u, g_stUpdateProgress.u32Rate);
    EXPECT_EQ(-1, g_stUpdateProgress.s32Err);
}

// The file is shared with the package's updater that a run starts: once the run has written it, a
// value that updater left stands; a value an earlier run left does not.
TEST_F(ProgressTest, ThePercentageOfTheRunsOwnUpdaterStands) {
    WriteFileText(rate_, "100");  // an earlier run
    UPDATE_SetUpdateRate(20);
    EXPECT_EQ("20", ReadFileText(rate_));
    WriteFileText(rate_, "85");  // the package's updater of this run
    UPDATE_SetUpdateRate(20);
    EXPECT_EQ("85", ReadFileText(rate_));
    UPDATE_SetUpdateRate(99);
    EXPECT_EQ("99", ReadFileText(rate_));
}

// A relaunched updater (its parent has steps left) never shows 100; its own watch still sees it.
TEST_F(ProgressTest, RelaunchedUpdaterShowsAtMost99) {
    UPDATE_SetRateFileCeiling(UPDATE_RATE_RELAUNCHED_MAX);
    UPDATE_SetUpdateRate(85);
    EXPECT_EQ("85", ReadFileText(rate_));
    UPDATE_SetUpdateRate(99);
    UPDATE_SetUpdateRate(100);
    EXPECT_EQ("99", ReadFileText(rate_));
    EXPECT_EQ(100u, g_stUpdateProgress.u32Rate);
    UPDATE_SetUpdateRate(UPDATE_RATE_FAILED);
    EXPECT_EQ("101", ReadFileText(rate_));
    UPDATE_SetRateFileCeiling(100);
    // The ceiling is handed to the processes a run starts for as long as it is held.
    {
        UPDATE_ChildRateCeiling stCeiling;
        EXPECT_STREQ("99", getenv(UPDATE_RATE_CEILING_ENV));
    }
    EXPECT_EQ(nullptr, getenv(UPDATE_RATE_CEILING_ENV));
}

}  // namespace
