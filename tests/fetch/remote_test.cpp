// Fetch command lines, attempts and pauses of a tool fetch, and the version block of a package.
#include "fetch/remote.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/report.h"
#include "support/fake_seams.h"
#include "support/shell_words.h"
#include "support/test_files.h"

namespace {

// Fixed pieces of the command line. Their lengths are used to cut a command apart and to work out
// the longest remote name that fits, so they must match the built text to the character.
const char kTftpPrefix[] = "mkdir -p /tmp;tftp -g -r ";
const char kFtpPrefix[] = "mkdir -p /tmp;ftpget -u ";
const char kRedirect[] = " 2>>/var/log/update.log";

// One fetch and the two forms of its command. A null logged means that both forms are equal, as
// for tftp, which takes no password.
struct CmdCase {
    uint16_t type;
    const char* addr;
    const char* user;
    const char* password;
    const char* remote;
    const char* run;     // the command that runs
    const char* logged;  // the command in the log
};

TEST(LoadCmdTest, CommandLinesOfEachProtocol) {
    const CmdCase cases[] = {
        {0, "192.168.1.10", "admin", "vexor", "Program.bin",
         "mkdir -p /tmp;tftp -g -r Program.bin -l /tmp/Program.bin 192.168.1.10 -b 8192 "
         "2>>/var/log/update.log",
         nullptr},
        {4, "10.0.0.2", "", "", "fw/Program.bin",
         "mkdir -p /tmp;tftp -g -r fw/Program.bin -l /tmp/Program.bin 10.0.0.2 -b 8192 "
         "2>>/var/log/update.log",
         nullptr},
        {0, "10.0.0.2", "", "", "my fw/Program.bin",
         "mkdir -p /tmp;tftp -g -r 'my fw/Program.bin' -l /tmp/Program.bin 10.0.0.2 -b 8192 "
         "2>>/var/log/update.log",
         nullptr},
        {1, "192.168.1.10", "admin", "vexor", "Program.bin",
         "mkdir -p /tmp;ftpget -u admin -p vexor 192.168.1.10 /tmp/Program.bin Program.bin "
         "2>>/var/log/update.log",
         "mkdir -p /tmp;ftpget -u admin -p ****** 192.168.1.10 /tmp/Program.bin Program.bin "
         "2>>/var/log/update.log"},
        {1, "h", "a b", "it's;reboot", "$(reboot)/Program.bin",
         "mkdir -p /tmp;ftpget -u 'a b' -p 'it'\\''s;reboot' h /tmp/Program.bin '$(reboot)/Program.bin' "
         "2>>/var/log/update.log",
         "mkdir -p /tmp;ftpget -u 'a b' -p ****** h /tmp/Program.bin '$(reboot)/Program.bin' "
         "2>>/var/log/update.log"},
        {1, "h", "admin", "", "Program.bin",
         "mkdir -p /tmp;ftpget -u admin -p '' h /tmp/Program.bin Program.bin 2>>/var/log/update.log",
         "mkdir -p /tmp;ftpget -u admin -p ****** h /tmp/Program.bin Program.bin 2>>/var/log/update.log"},
    };
    // The sixth argument selects the form: 0 gives the command to run, 1 the one to log, with six
    // stars for the password whatever its length, even when it is empty. An empty password must
    // still appear as '' in the command to run, or the shell would drop it and ftpget would take
    // the server address as the value of -p.
    for (const CmdCase& c : cases) {
        SCOPED_TRACE(c.run);
        char szCmd[UPDATE_LOAD_CMD_LEN];
        ASSERT_EQ(
            0, UPDATE_FormatLoadCmd(c.type, c.addr, c.user, c.password, c.remote, 0, szCmd, sizeof(szCmd)));
        EXPECT_STREQ(c.run, szCmd);
        ASSERT_EQ(
            0, UPDATE_FormatLoadCmd(c.type, c.addr, c.user, c.password, c.remote, 1, szCmd, sizeof(szCmd)));
        EXPECT_STREQ(c.logged != nullptr ? c.logged : c.run, szCmd);
        // A buffer of its own, so that text left by the calls above cannot pass for the result of
        // UPDATE_MakeLoadCmd.
        char szMade[UPDATE_LOAD_CMD_LEN];
        EXPECT_EQ(0, UPDATE_MakeLoadCmd(c.type, c.addr, c.user, c.password, c.remote, "", szMade));
        EXPECT_STREQ(c.run, szMade);
    }
}

// The words between the mkdir and the redirection, as the shell splits them.
std::vector<std::string> ToolWords(const std::string& cmd) {
    std::string middle = cmd.substr(strlen("mkdir -p /tmp;"));
    return ShellWords(middle.substr(0, middle.size() - strlen(kRedirect)));
}

TEST(LoadCmdTest, OutsideWordsReachTheToolAsOneWordEach) {
    // The words that would run something create a marker file instead: its absence shows the quoting held.
    TempDir dir("remote_injection");
    ASSERT_TRUE(dir.ok());
    const std::string marker = dir / "injected";
    const std::string hostile[] = {
        "a b",  "x;>" + marker, "$(>" + marker + ")", "`>" + marker + "`", "it's", "\"q\"", "*",
        "a\\b", "~root"};
    for (const std::string& word : hostile) {
        const char* w = word.c_str();
        SCOPED_TRACE(w);
        char szCmd[UPDATE_LOAD_CMD_LEN];
        ASSERT_EQ(0, UPDATE_FormatLoadCmd(1, w, w, w, w, 0, szCmd, sizeof(szCmd)));
        std::vector<std::string> expected = {"ftpget", "-u", w, "-p", w, w, "/tmp/Program.bin", w};
        EXPECT_EQ(expected, ToolWords(szCmd));
        ASSERT_EQ(0, UPDATE_FormatLoadCmd(0, w, "", "", w, 0, szCmd, sizeof(szCmd)));
        expected = {"tftp", "-g", "-r", w, "-l", "/tmp/Program.bin", w, "-b", "8192"};
        EXPECT_EQ(expected, ToolWords(szCmd));
    }
    EXPECT_NE(0, access(marker.c_str(), F_OK));
}

// A word in the place of an operand that begins with "-" never becomes an option of the tool: the
// remote file of ftpget follows "--" (tftp takes it as the value of -r), a server address is refused.
TEST(LoadCmdTest, WordsBeginningWithADashNeverBecomeOptions) {
    // The result is 0 with the command in run, or the code for a refused address with an empty
    // run. The "--" comes before all operands of ftpget, and only when the remote file itself
    // starts with a dash: dir/-x gets none.
    struct Case {
        uint16_t type;
        const char* addr;
        const char* remote;
        int result;
        const char* run;
    } cases[] = {
        {1, "10.0.0.2", "-P/Program.bin", 0,
         "mkdir -p /tmp;ftpget -u admin -p vexor -- 10.0.0.2 /tmp/Program.bin -P/Program.bin "
         "2>>/var/log/update.log"},
        {1, "10.0.0.2", "-", 0,
         "mkdir -p /tmp;ftpget -u admin -p vexor -- 10.0.0.2 /tmp/Program.bin - 2>>/var/log/update.log"},
        {1, "10.0.0.2", "dir/-x", 0,
         "mkdir -p /tmp;ftpget -u admin -p vexor 10.0.0.2 /tmp/Program.bin dir/-x 2>>/var/log/update.log"},
        {0, "10.0.0.2", "-b/Program.bin", 0,
         "mkdir -p /tmp;tftp -g -r -b/Program.bin -l /tmp/Program.bin 10.0.0.2 -b 8192 "
         "2>>/var/log/update.log"},
        {1, "-P", "Program.bin", UPDATE_LOAD_CMD_BAD_ADDR, ""},
        {1, "-", "Program.bin", UPDATE_LOAD_CMD_BAD_ADDR, ""},
        {0, "-b", "Program.bin", UPDATE_LOAD_CMD_BAD_ADDR, ""},
        {4, "--help", "Program.bin", UPDATE_LOAD_CMD_BAD_ADDR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.addr) + " " + c.remote);
        // Starts non-empty, so that the comparison with "" proves that a refused call cleared the
        // buffer.
        char szCmd[UPDATE_LOAD_CMD_LEN] = "x";
        EXPECT_EQ(c.result,
                  UPDATE_FormatLoadCmd(c.type, c.addr, "admin", "vexor", c.remote, 0, szCmd, sizeof(szCmd)));
        EXPECT_STREQ(c.run, szCmd);
    }
    char szCmd[UPDATE_LOAD_CMD_LEN] = "x";
    testing::internal::CaptureStdout();
    // UPDATE_MakeLoadCmd turns the special code into a plain -1 and names the refused address on
    // the console.
    EXPECT_EQ(-1, UPDATE_MakeLoadCmd(1, "-P", "admin", "vexor", "Program.bin", "", szCmd));
    EXPECT_EQ("invalid remote address: -P\n", testing::internal::GetCapturedStdout());
    EXPECT_STREQ("", szCmd);
}

TEST(LoadCmdTest, CommandThatDoesNotFitIsNotBuilt) {
    // 511 characters fit the 512-byte buffer with the terminator; one more is refused.
    size_t fixed = strlen(kTftpPrefix) + strlen(" -l /tmp/Program.bin 1.2.3.4 -b 8192") + strlen(kRedirect);
    // The fixed text is 25 + 36 + 23 = 84 characters, which leaves 427 for the name. A name of
    // plain letters gets no quotes, which would add to the length.
    std::string remote(511 - fixed, 'r');
    char szCmd[UPDATE_LOAD_CMD_LEN];
    ASSERT_EQ(0, UPDATE_FormatLoadCmd(0, "1.2.3.4", "", "", remote.c_str(), 0, szCmd, sizeof(szCmd)));
    EXPECT_EQ(511u, strlen(szCmd));
    remote += 'r';
    EXPECT_EQ(-1, UPDATE_FormatLoadCmd(0, "1.2.3.4", "", "", remote.c_str(), 0, szCmd, sizeof(szCmd)));
    EXPECT_STREQ("", szCmd);
    EXPECT_EQ(-1, UPDATE_MakeLoadCmd(1, "1.2.3.4", "admin", "pw", std::string(600, 'r').c_str(), "", szCmd));
    EXPECT_STREQ("", szCmd);
}

TEST(LoadCmdTest, OtherTypesBuildNoCommand) {
    for (uint16_t type : {2, 3, 6, 99}) {
        char szCmd[UPDATE_LOAD_CMD_LEN] = "x";
        EXPECT_EQ(1, UPDATE_FormatLoadCmd(type, "h", "u", "p", "Program.bin", 0, szCmd, sizeof(szCmd)));
        EXPECT_STREQ("", szCmd);
        EXPECT_EQ(0, UPDATE_MakeLoadCmd(type, "h", "u", "p", "Program.bin", "", szCmd));
        EXPECT_EQ(UPDATE_FETCH_TOOL_NONE, UPDATE_PackageFetchTool(type));
    }
}

// Runs fetches against fakes: the process runner and the clock write to the same calls_, so a test
// sees commands and pauses in their true order. files_ puts the file paths of the code under dir_,
// while the command text still says /tmp. The order of the members matters, as files_ needs the
// path of dir_ and the fakes take the address of calls_.
class FetchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        // The mkdir inside the command is never executed by the fake runner, so the staging
        // directory has to be there beforehand.
        ASSERT_EQ(0, mkdir((dir_ / "tmp").c_str(), 0755));
        ASSERT_NE(nullptr, UPDATE_OpenLog((dir_ / "update.log").c_str()));
        // The runner hands out the queued results, then failures.
        processes_.onSystem = [this](const std::string&) {
            if (results_.empty()) {
                return 1;
            }
            int r = results_.front();
            results_.erase(results_.begin());
            return r;
        };
    }
    void TearDown() override { UPDATE_CloseLog(); }
    std::string Log() { return ReadFileText(dir_ / "update.log"); }

    // Address and user stay fixed; a test varies only what it checks.
    int Fetch(uint16_t type, const char* password, const char* remote) {
        return UPDATE_GetRemoteBinFile(type, "10.1.1.1", "admin", password, remote, "");
    }

    TempDir dir_{"remote_test"};
    FakeCalls calls_;
    FakeProcesses processes_{&calls_};
    FakeClock clock_{&calls_};
    RootedFiles files_{dir_.path()};
    std::vector<int> results_;
};

// The pause follows a failed attempt only: after the second command returns 0 there is no further
// sleep.
TEST_F(FetchTest, AnswerOnTheSecondAttempt) {
    results_ = {1, 0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, Fetch(0, "", "Program.bin"));
    std::string console = testing::internal::GetCapturedStdout();
    std::string cmd =
        "mkdir -p /tmp;tftp -g -r Program.bin -l /tmp/Program.bin 10.1.1.1 -b 8192 2>>/var/log/update.log";
    EXPECT_EQ((FakeCalls{"system " + cmd, "sleep 1", "system " + cmd}), calls_);
    std::string log = Log();
    // The "]" in front ties each text to the start of a log message, just behind its prefix.
    size_t loading = log.find("]loading Program.bin....");
    size_t logged = log.find("]loading cmd: " + cmd);
    size_t done = log.find("]done!");
    ASSERT_NE(std::string::npos, loading) << log;
    ASSERT_NE(std::string::npos, logged) << log;
    ASSERT_NE(std::string::npos, done) << log;
    EXPECT_LT(loading, logged);
    EXPECT_LT(logged, done);
    // The command line is for the log only.
    EXPECT_EQ("loading Program.bin....done!", console);
}

// The third failure is followed by a pause as well, although no attempt comes after it.
TEST_F(FetchTest, ThreeFailuresEachFollowedByAPause) {
    const std::string cmd =
        "system mkdir -p /tmp;ftpget -u admin -p pw 10.1.1.1 /tmp/Program.bin Program.bin "
        "2>>/var/log/update.log";
    // Any result other than 0 is a failure, including -1, which system() returns when it cannot
    // start a child.
    for (int failure : {1, 2, -1}) {
        // The record would otherwise still hold the six calls of the round before.
        calls_.clear();
        results_ = {failure, failure, failure};
        EXPECT_EQ(-1, Fetch(1, "pw", "Program.bin"));
        EXPECT_EQ((FakeCalls{cmd, "sleep 1", cmd, "sleep 1", cmd, "sleep 1"}), calls_);
    }
    EXPECT_NE(std::string::npos, Log().find("]load bin file failed! please try again!")) << Log();
    EXPECT_EQ(std::string::npos, Log().find("done!"));
}

TEST_F(FetchTest, PasswordMaskedInTheLogButPassedToTheShell) {
    results_ = {0};
    EXPECT_EQ(0, Fetch(1, "Sup3r secret", "dir/Program.bin"));
    ASSERT_EQ(1u, calls_.size());
    EXPECT_EQ(
        "system mkdir -p /tmp;ftpget -u admin -p 'Sup3r secret' 10.1.1.1 /tmp/Program.bin dir/Program.bin "
        "2>>/var/log/update.log",
        calls_[0]);
    std::string log = Log();
    EXPECT_NE(std::string::npos,
              log.find("]loading cmd: mkdir -p /tmp;ftpget -u admin -p ****** 10.1.1.1 /tmp/Program.bin "
                       "dir/Program.bin 2>>/var/log/update.log"))
        << log;
    // Looks for the first part of the password only, so that a piece of it in the log would be
    // found too.
    EXPECT_EQ(std::string::npos, log.find("Sup3r"));
}

// The tool writes the staging file by its name: a link found there is gone before the tool runs, and
// the file it pointed to is untouched.
TEST_F(FetchTest, LinkAtTheStagingNameGoesBeforeTheToolRuns) {
    const std::string target = dir_ / "elsewhere";
    WriteFileText(target, "kept");
    ASSERT_EQ(0, symlink(target.c_str(), (dir_ / "tmp/Program.bin").c_str()));
    struct stat st {};
    // lstat looks at the link itself, not at its target, and its result becomes that of the
    // command. With the link gone it returns -1 and the fetch fails, as expected below; a link
    // still in place would give 0 and a successful fetch.
    processes_.onSystem = [&](const std::string&) { return lstat((dir_ / "tmp/Program.bin").c_str(), &st); };
    EXPECT_EQ(-1, Fetch(0, "", "Program.bin"));
    EXPECT_EQ("kept", ReadFileText(target));
}

// A server that acknowledges the transfer size and not the block size leaves tftp with its first
// 512-byte block: a file shorter than a package's head and table is fetched again in 512-byte blocks.
TEST_F(FetchTest, ShortTftpFileIsFetchedAgainWithoutTheBlockSize) {
    const std::string staged = dir_ / "tmp/Program.bin";
    struct Case {
        uint16_t type;
        size_t first;  // bytes the first fetch leaves
        bool again;    // fetched again without "-b"
    } cases[] = {{0, 512, true}, {4, 0, true}, {0, UPDATE_PKG_DATA_OFFSET, false}, {1, 512, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.first));
        calls_.clear();
        UPDATE_CloseLog();
        ASSERT_NE(nullptr, UPDATE_OpenLog((dir_ / "update.log").c_str()));
        WriteFileText(dir_ / "update.log", "");
        int fetches = 0;
        processes_.onSystem = [&](const std::string&) {
            WriteFileText(staged, std::string(fetches++ == 0 ? c.first : 65536, 'p'));
            return 0;
        };
        EXPECT_EQ(0, Fetch(c.type, "pw", "Program.bin"));
        const std::string tool = c.type == 1 ? "ftpget -u admin -p pw 10.1.1.1 /tmp/Program.bin Program.bin"
                                             : "tftp -g -r Program.bin -l /tmp/Program.bin 10.1.1.1 -b 8192";
        FakeCalls expected = {"system mkdir -p /tmp;" + tool + " 2>>/var/log/update.log"};
        const std::string log = Log();
        EXPECT_NE(std::string::npos, log.find("]received " + std::to_string(c.first) + " bytes\n")) << log;
        if (c.again) {
            const std::string plain =
                "mkdir -p /tmp;tftp -g -r Program.bin -l /tmp/Program.bin 10.1.1.1 2>>/var/log/update.log";
            expected.push_back("system " + plain);
            EXPECT_NE(std::string::npos,
                      log.find("]" + std::to_string(c.first) +
                               " bytes are less than a package head and table (4096): fetching again "
                               "without the block size option\n"))
                << log;
            EXPECT_LT(log.find("fetching again"), log.find("]loading cmd: " + plain));
            EXPECT_NE(std::string::npos, log.find("]received 65536 bytes\n")) << log;
        } else {
            EXPECT_EQ(std::string::npos, log.find("fetching again")) << log;
        }
        EXPECT_EQ(expected, calls_);
        EXPECT_EQ(c.again ? 65536u : c.first, ReadFileText(staged).size());
    }
}

// The fetch again without the block size gets its own attempts; when they fail the fetch fails.
TEST_F(FetchTest, FetchAgainWithoutTheBlockSizeThatFails) {
    int fetches = 0;
    processes_.onSystem = [&](const std::string&) {
        if (fetches++ > 0) {
            return 1;
        }
        WriteFileText(dir_ / "tmp/Program.bin", std::string(512, 'p'));
        return 0;
    };
    EXPECT_EQ(-1, Fetch(0, "", "Program.bin"));
    EXPECT_EQ(4, fetches);
    EXPECT_NE(std::string::npos, Log().find("]load bin file failed! please try again!")) << Log();
}

TEST_F(FetchTest, OverlongCommandIsNeverRun) {
    EXPECT_EQ(-1, Fetch(0, "", std::string(600, 'r').c_str()));
    // Neither a command nor a pause: a command that cannot be built ends the fetch before the
    // first attempt.
    EXPECT_TRUE(calls_.empty());
    EXPECT_NE(std::string::npos, Log().find("]Get remote bin file failed.")) << Log();
}

// Type 3 names a file that is already reachable, so the fetch succeeds at once without a command
// or a log message.
TEST_F(FetchTest, LocalPackageIsNotFetched) {
    EXPECT_EQ(0, Fetch(3, "pw", "/mnt/usb/Program.bin"));
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ("", Log());
}

// A file size and how many of its bytes belong in each of the two buffers.
struct BlockCase {
    size_t size;
    size_t headBytes;
    size_t listBytes;
};

// The first 256 bytes go to the head and up to 1792 more to the list. A file of 300 bytes gives
// 256 and 44, one of 2048 fills both shares, and of 5000 bytes the last 2952 are left out.
TEST_F(FetchTest, VersionBlockOfLocalPackages) {
    const BlockCase cases[] = {
        {100, 100, 0}, {256, 256, 0}, {300, 256, 44}, {2048, 256, 1792}, {5000, 256, 1792}};
    for (uint16_t type : {2, 3}) {
        for (const BlockCase& c : cases) {
            SCOPED_TRACE(c.size);
            std::string path = dir_ / "Program.bin";
            std::string data(c.size, '\0');
            for (size_t i = 0; i < c.size; ++i) {
                // The pattern repeats every 23 bytes, which does not divide 256: byte 256 is 'D',
                // not 'A', so a list filled from the start of the file would be noticed.
                data[i] = static_cast<char>('A' + i % 23);
            }
            WriteFileText(path, data);
            // Zeros beforehand let the checks below show that a short file leaves the rest of both
            // buffers zero.
            std::vector<char> head(UPDATE_VERSION_HEAD_LEN, '\0');
            std::vector<char> list(UPDATE_COMPAT_LIST_LEN, '\0');
            ASSERT_EQ(0, UPDATE_GetVersionInfo(type, "", "", "", path.c_str(), "", head.data(), list.data()));
            EXPECT_EQ(data.substr(0, c.headBytes), std::string(head.data(), c.headBytes));
            EXPECT_EQ(std::string(UPDATE_VERSION_HEAD_LEN - c.headBytes, '\0'),
                      std::string(head.data() + c.headBytes, UPDATE_VERSION_HEAD_LEN - c.headBytes));
            EXPECT_EQ(data.substr(c.headBytes, c.listBytes), std::string(list.data(), c.listBytes));
            EXPECT_EQ(std::string(UPDATE_COMPAT_LIST_LEN - c.listBytes, '\0'),
                      std::string(list.data() + c.listBytes, UPDATE_COMPAT_LIST_LEN - c.listBytes));
        }
    }
    // "/" binds tighter than "+", so the path is joined first and then appended to the text.
    EXPECT_NE(std::string::npos, Log().find("]open file:" + dir_ / "Program.bin")) << Log();
    EXPECT_NE(std::string::npos, Log().find("]read head:ABCDEFG")) << Log();
}

TEST_F(FetchTest, MissingOrUnreadablePackage) {
    std::vector<char> head(UPDATE_VERSION_HEAD_LEN, '\0');
    std::vector<char> list(UPDATE_COMPAT_LIST_LEN, '\0');
    std::string missing = dir_ / "Program.bin";
    EXPECT_EQ(-1, UPDATE_GetVersionInfo(3, "", "", "", missing.c_str(), "", head.data(), list.data()));
    EXPECT_NE(std::string::npos, Log().find("]Get version failed (error No such file or directory)\n"))
        << Log();

    // A directory can be opened for reading on Linux but not read, which reaches the failure after
    // the open and its own message.
    std::string directory = dir_ / "dir";
    ASSERT_EQ(0, mkdir(directory.c_str(), 0755));
    EXPECT_EQ(-1, UPDATE_GetVersionInfo(3, "", "", "", directory.c_str(), "", head.data(), list.data()));
    EXPECT_NE(std::string::npos, Log().find("]Read version file failed!")) << Log();
}

}  // namespace
