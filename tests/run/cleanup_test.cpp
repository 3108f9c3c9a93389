// The entry's helpers that take their inputs as arguments: instance count pieces and the start record.
#include "run/cleanup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/report.h"
#include "support/test_files.h"

namespace {

// Runs the helpers on fixed inputs and compares the text they produce: the pidof command line, the
// count read from its output, the start record with its password masked, and the reboot request
// chosen from a file's status. Argv turns a list of words into a null-terminated pointer array
// like the one main gets. Its pointers lead into the strings themselves, so the list must outlive
// the array and stay unchanged meanwhile. The password test also goes through the log, which is
// opened before the record is written and closed before the file is read back.
std::vector<char*> Argv(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(&w[0]);
    }
    argv.push_back(nullptr);
    return argv;
}

// A name with a blank, a semicolon or a quote must reach pidof as one word, so it is put in single
// quotes, while a plain name or path stays bare. A quote inside closes the quoting, is written as
// \' and opens it again. An empty name is written as '' so that pidof still gets an argument, and
// null gives -1.
TEST(CountPid, CommandLine) {
    struct Case {
        const char* name;
        int result;
        const char* cmd;
    } cases[] = {
        {"/tmp/memupdate", 0, "pidof /tmp/memupdate > /tmp/psResult"},
        {"update", 0, "pidof update > /tmp/psResult"},
        {"a b;reboot", 0, "pidof 'a b;reboot' > /tmp/psResult"},
        {"it's", 0, "pidof 'it'\\''s' > /tmp/psResult"},
        {"", 0, "pidof '' > /tmp/psResult"},
        {nullptr, -1, ""},
    };
    for (const auto& c : cases) {
        // The start value shows that the command replaces what the buffer held and is not appended
        // to it.
        char cmd[UPDATE_COUNT_PID_CMD_LEN] = "x";
        EXPECT_EQ(c.result, UPDATE_FormatCountPidCmd(c.name, cmd, sizeof(cmd)));
        if (c.result == 0) {
            EXPECT_STREQ(c.cmd, cmd);
        }
    }
    // "pidof " + name + " > /tmp/psResult" is 22 characters around the name.
    char cmd[UPDATE_COUNT_PID_CMD_LEN + 8];
    // The last 8 bytes lie beyond the size passed to the helper and must still be 'G' at the end.
    memset(cmd, 'G', sizeof(cmd));
    // The longest plain name that fits: with the 22 fixed characters it leaves exactly one byte
    // for the terminator.
    std::string fits(UPDATE_COUNT_PID_CMD_LEN - 1 - 22, 'n');
    EXPECT_EQ(0, UPDATE_FormatCountPidCmd(fits.c_str(), cmd, UPDATE_COUNT_PID_CMD_LEN));
    EXPECT_EQ(UPDATE_COUNT_PID_CMD_LEN - 1u, strlen(cmd));
    // One character more has no room. The helper must refuse it and leave an empty string, since a
    // cut command would ask for another name or lose its output file.
    std::string longer = fits + "n";
    EXPECT_EQ(-1, UPDATE_FormatCountPidCmd(longer.c_str(), cmd, UPDATE_COUNT_PID_CMD_LEN));
    EXPECT_STREQ("", cmd);
    EXPECT_EQ(std::string(8, 'G'), std::string(cmd + UPDATE_COUNT_PID_CMD_LEN, 8));
}

// In these cases the count is one more than the number of blanks in a text that is not empty, so
// "812 640 77" gives 3 even without a line end. A bare line end counts as 1, and only the empty
// text gives 0.
TEST(CountPid, Line) {
    struct Case {
        const char* line;
        int count;
    } cases[] = {
        {"", 0}, {"\n", 1}, {"812\n", 1}, {"812 640\n", 2}, {"812 640 77", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.count, UPDATE_CountPidLine(c.line)) << c.line;
    }
}

// The word after -p or -password is replaced by six stars whatever its length, so the record does
// not tell how long the password is. A -p at the end has no word to mask and stays as it is. Each
// word is followed by a blank, the last one too.
TEST(StartInfo, JoinMasksThePassword) {
    struct Case {
        std::vector<std::string> words;
        const char* text;
    } cases[] = {
        {{"update", "-ftp", "1.2.3.4", "all", "-p", "s3cret"}, "update -ftp 1.2.3.4 all -p ****** "},
        {{"update", "-password", "s3cret", "-u", "op"}, "update -password ****** -u op "},
        {{"update", "all", "-p"}, "update all -p "},
        {{"/tmp/memupdate"}, "/tmp/memupdate "},
    };
    for (auto& c : cases) {
        std::vector<char*> argv = Argv(c.words);
        char text[UPDATE_START_INFO_LEN];
        UPDATE_JoinStartArgs(static_cast<int>(c.words.size()), argv.data(), text, sizeof(text));
        EXPECT_STREQ(c.text, text);
    }
}

// The 600-character path cannot fit, so the text stops at the buffer size less one and is still
// terminated. The start is kept and the rest dropped, with no error returned.
TEST(StartInfo, LongCommandLineIsCut) {
    std::vector<std::string> words = {"update", "-local", std::string(600, 'd'), "all"};
    std::vector<char*> argv = Argv(words);
    char text[UPDATE_START_INFO_LEN + 8];
    memset(text + UPDATE_START_INFO_LEN, 'G', 8);
    UPDATE_JoinStartArgs(4, argv.data(), text, UPDATE_START_INFO_LEN);
    EXPECT_EQ(UPDATE_START_INFO_LEN - 1u, strlen(text));
    EXPECT_EQ(0, strncmp(text, "update -local ddd", 17));
    EXPECT_EQ(std::string(8, 'G'), std::string(text + UPDATE_START_INFO_LEN, 8));
}

// The password comes in twice, as a command line word and as a field of the request, and both ways
// have to be masked.
TEST(StartInfo, PasswordNeverShown) {
    TempDir dir("cleanup_test");
    ASSERT_TRUE(dir.ok());
    std::string log = dir / "update.log";
    ASSERT_NE(nullptr, UPDATE_OpenLog(log.c_str()));

    std::vector<std::string> words = {"update", "-ftp", "10.0.0.9", "all", "-password", "Hunter2pw"};
    std::vector<char*> argv = Argv(words);
    UPDATE_PARAM_S param{};
    param.TransType = UPDATE_TRANS_FTP;
    // The record shows this in decimal: 0xe3 is 14 * 16 + 3 = 227.
    param.UpdateType = 0xe3;
    strcpy(param.RemoteAddr, "10.0.0.9");
    strcpy(param.UserName, "admin");
    strcpy(param.Password, "Hunter2pw");
    testing::internal::CaptureStdout();
    UPDATE_LogStartInfo(6, argv.data(), &param);
    std::string console = testing::internal::GetCapturedStdout();
    // The log is closed before it is read, so that the file is complete.
    UPDATE_CloseLog();

    std::string text = ReadFileText(log);
    // The console gets the command line alone and is compared whole. The log also gets the
    // request's fields, and its lines are searched from the "]" on because what stands before it
    // is not fixed.
    EXPECT_EQ("Start update process: update -ftp 10.0.0.9 all -password ****** \n", console);
    EXPECT_NE(std::string::npos,
              text.find("]Start update process: update -ftp 10.0.0.9 all -password ****** \n"));
    EXPECT_NE(
        std::string::npos,
        text.find(
            "]TransType:1, UpdateType:227, ForceFlag:0, remote:10.0.0.9, user:admin, password:******\n"));
    // Searching the whole of both outputs also catches a password that shows up outside the
    // expected lines.
    EXPECT_EQ(std::string::npos, text.find("Hunter2pw"));
    EXPECT_EQ(std::string::npos, console.find("Hunter2pw"));
}

}  // namespace

namespace {

// "/tmp/reboot" runs only when root owns it and no one else may change it; otherwise its word goes
// and the rest of the request stays.
TEST(LoadFailedReboot, RunsTheBoardHelperOnlyWhenOnlyRootCanChangeIt) {
    // The two requests differ in just the "/tmp/reboot;" word, so the plain reboot and the write
    // to /proc follow in either case.
    const std::string kWith = "sleep 3;/tmp/reboot;sleep 1;reboot;sleep 2;echo r > /proc/rmc/test";
    const std::string kWithout = "sleep 3;sleep 1;reboot;sleep 2;echo r > /proc/rmc/test";
    struct Case {
        const char* what;
        // The file type and the permission bits are both judged. Write permission for the group
        // (020) or for others (002) is enough to drop the helper: 0775 has the first, 0757 the
        // second.
        mode_t mode;
        uid_t uid;
        bool run;
    } cases[] = {
        {"root's, 0755", S_IFREG | 0755, 0, true},
        {"root's, 0700", S_IFREG | 0700, 0, true},
        {"root's, 0500, not even writable by root", S_IFREG | 0500, 0, true},
        {"root's, writable by its group", S_IFREG | 0775, 0, false},
        {"root's, writable by everyone", S_IFREG | 0757, 0, false},
        {"root's, 0777", S_IFREG | 0777, 0, false},
        {"another user's, 0755", S_IFREG | 0755, 1000, false},
        {"nobody's, 0700", S_IFREG | 0700, 65534, false},
        {"a symbolic link", S_IFLNK | 0777, 0, false},
        {"a directory", S_IFDIR | 0755, 0, false},
        {"a named pipe", S_IFIFO | 0755, 0, false},
    };
    for (const Case& c : cases) {
        // The status is made up in memory, so files of other owners and types can be tried without
        // creating them or being root.
        struct stat st {};
        st.st_mode = c.mode;
        st.st_uid = c.uid;
        EXPECT_EQ(c.run ? kWith : kWithout, UPDATE_FormatLoadFailedRebootCmd(&st)) << c.what;
    }
    // Null stands for a file whose status could not be had, and the helper's word is left out then
    // as well.
    EXPECT_EQ(kWithout, UPDATE_FormatLoadFailedRebootCmd(nullptr)) << "nothing there";
}

}  // namespace
