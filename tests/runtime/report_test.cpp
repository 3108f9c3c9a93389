// Log prefix format and the log/console split of the reporting convention.
#include "runtime/report.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/shell_quote.h"
#include "runtime/text.h"
#include "support/test_files.h"

// Checks the log prefix, then drives the reporting macros with a real log file and captured
// standard output to see which text lands in which place. The log tests share the process-wide log
// stream; their fixture gives each a path in its own temporary directory, and the ones that read
// the file close the log first. Shell quoting and bounded text copying are checked on their own.
TEST(ReportPrefix, FixedLocalTime) {
    struct tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so month 2 prints as 03, while the day is taken
    // as it stands.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    char buf[96];
    UPDATE_FormatPrefix(buf, sizeof(buf), &t, "update", 123);
    EXPECT_STREQ("2026-03-04 05:06:07[update 123]", buf);
}

class ReportLog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        path_ = dir_ / "update.log";
    }
    // Runs after a failed assertion too, so an open log does not carry over into the next test.
    void TearDown() override { UPDATE_CloseLog(); }
    std::string ReadLog() { return ReadFileText(path_); }
    TempDir dir_{"report_test"};
    std::string path_;
};

TEST_F(ReportLog, FormsReachTheirPlaces) {
    ASSERT_NE(nullptr, UPDATE_OpenLog(path_.c_str()));
    testing::internal::CaptureStdout();
    // The argument holds a conversion of its own: it must come out as the plain text "a%sb", not
    // be formatted a second time.
    UPDATE_LOG(MOD_UPDATE, "both %s\n", "a%sb");
    UPDATE_LOG_ONLY(MOD_VER, "only log\n");
    UPDATE_CONSOLE("console only\n");
    UPDATE_LOG(MOD_COMM, "open line...");
    UPDATE_LOG(MOD_UPDATE, "next\n");
    std::string out = testing::internal::GetCapturedStdout();
    UPDATE_CloseLog();
    EXPECT_EQ(nullptr, g_pLogFile);
    EXPECT_EQ("both a%sb\nconsole only\nopen line...next\n", out);
    std::string log = ReadLog();
    // Prefix shape: date, space, time, [module line].
    EXPECT_NE(std::string::npos, log.find("[update "));
    EXPECT_NE(std::string::npos, log.find("]both a%sb\n"));
    EXPECT_NE(std::string::npos, log.find("[ver_cmp "));
    EXPECT_EQ(std::string::npos, log.find("console only"));
    // A message without a line end leaves the next prefix on the same file line.
    size_t open = log.find("open line...");
    ASSERT_NE(std::string::npos, open);
    std::string rest = log.substr(open);
    // "]next" is 5 characters, so the first line end must follow it directly. A line end before
    // the second prefix would be found earlier and break the equality.
    EXPECT_EQ(rest.find('\n'), rest.find("]next") + 5);
}

// No child of the run (tftp, nandwrite, a relaunched updater) inherits the update log.
TEST_F(ReportLog, LogIsClosedInEveryChild) {
    ASSERT_NE(nullptr, UPDATE_OpenLog(path_.c_str()));
    int fd = fileno(g_pLogFile);
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // The shell looks for the descriptor among its own.
    std::string cmd = "test -e /proc/self/fd/" + std::to_string(fd);
    // The shell starts through an exec, which closes the descriptor, so the probe must fail.
    EXPECT_NE(0, system(cmd.c_str()));
    std::string stdoutCmd = "test -e /proc/self/fd/1";
    EXPECT_EQ(0, system(stdoutCmd.c_str())) << "the probe itself sees inherited descriptors";
}

TEST_F(ReportLog, SecondOpenAppends) {
    ASSERT_NE(nullptr, UPDATE_OpenLog(path_.c_str()));
    UPDATE_LOG_ONLY(MOD_UPDATE, "first\n");
    UPDATE_CloseLog();
    ASSERT_NE(nullptr, UPDATE_OpenLog(path_.c_str()));
    UPDATE_LOG_ONLY(MOD_UPDATE, "second\n");
    UPDATE_CloseLog();
    std::string log = ReadLog();
    // If the second open truncated the file, "first" would give npos, which is less than nothing.
    EXPECT_LT(log.find("first"), log.find("second"));
}

TEST(ReportLogClosed, DroppedWhileNotOpen) {
    UPDATE_CloseLog();
    testing::internal::CaptureStdout();
    UPDATE_LOG_ONLY(MOD_UPDATE, "dropped\n");
    UPDATE_LOG(MOD_UPDATE, "shown\n");
    EXPECT_EQ("shown\n", testing::internal::GetCapturedStdout());
}

// A quote inside a word ends the quoted part, stands escaped, and opens a new one: it's becomes
// 'it'\''s'.
TEST(ShellQuote, Words) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"192.168.1.1", "192.168.1.1"},
        {"/tmp/Program.bin", "/tmp/Program.bin"},
        {"", "''"},
        {"a b", "'a b'"},
        {"x;reboot", "'x;reboot'"},
        {"it's", "'it'\\''s'"},
        {"$(id)", "'$(id)'"},
        {"~root", "'~root'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, FUNC_QuoteShellWord(c.in)) << c.in;
    }
}

TEST(Text, BoundedCopyAndAppend) {
    // Room for three characters and the terminator; a result of 1 reports that text was cut off.
    char small[4];
    EXPECT_EQ(1, UPDATE_CopyText(small, "abcdef"));
    EXPECT_STREQ("abc", small);
    EXPECT_EQ(0, UPDATE_CopyText(small, "ab"));
    EXPECT_STREQ("ab", small);
    EXPECT_EQ(1, UPDATE_AppendText(small, "cd"));
    EXPECT_STREQ("abc", small);
    EXPECT_EQ(1, UPDATE_AppendText(small, "x"));
    EXPECT_STREQ("abc", small);
}
