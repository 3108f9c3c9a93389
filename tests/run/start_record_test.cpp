// The start record: the joined command line and the password that is never shown.
#include "run/start_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/report.h"
#include "support/test_files.h"

namespace {

// The pointers lead into the caller's strings, so the vector passed in must outlive the result and
// stay unchanged. The closing null is not an argument; callers pass the number of words
// separately.
std::vector<char*> Argv(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(&w[0]);
    }
    argv.push_back(nullptr);
    return argv;
}

// Every word is followed by a space, the last one too. The word after -p or -password becomes six
// stars whatever its length, so the length is not shown either. With -p standing last there is
// nothing to mask and no stars appear.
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
        // Left unset on purpose: the comparison works only if the join writes the terminating null
        // itself.
        char text[UPDATE_START_INFO_LEN];
        UPDATE_JoinStartArgs(static_cast<int>(c.words.size()), argv.data(), text, sizeof(text));
        EXPECT_STREQ(c.text, text);
    }
}

TEST(StartInfo, LongCommandLineIsCut) {
    // The full line would have 7 + 7 + 601 + 4 = 619 characters.
    std::vector<std::string> words = {"update", "-local", std::string(600, 'd'), "all"};
    std::vector<char*> argv = Argv(words);
    char text[UPDATE_START_INFO_LEN + 8];
    memset(text + UPDATE_START_INFO_LEN, 'G', 8);
    // The size passed leaves out the eight guard bytes, so a write past the limit shows up in
    // them.
    UPDATE_JoinStartArgs(4, argv.data(), text, UPDATE_START_INFO_LEN);
    // The cut uses all the room: every byte but the one for the null.
    EXPECT_EQ(UPDATE_START_INFO_LEN - 1u, strlen(text));
    EXPECT_EQ(0, strncmp(text, "update -local ddd", 17));
    EXPECT_EQ(std::string(8, 'G'), std::string(text + UPDATE_START_INFO_LEN, 8));
}

TEST(StartInfo, PasswordNeverShown) {
    TempDir dir("cleanup_test");
    ASSERT_TRUE(dir.ok());
    std::string log = dir / "update.log";
    ASSERT_NE(nullptr, UPDATE_OpenLog(log.c_str()));

    std::vector<std::string> words = {"update", "-ftp", "10.0.0.9", "all", "-password", "Hunter2pw"};
    std::vector<char*> argv = Argv(words);
    // The password reaches the call twice, as a word of the command line and as a field of this
    // record, and both ways must be masked.
    UPDATE_PARAM_S param{};
    param.TransType = UPDATE_TRANS_FTP;
    param.UpdateType = 0xe3;
    strcpy(param.RemoteAddr, "10.0.0.9");
    strcpy(param.UserName, "admin");
    strcpy(param.Password, "Hunter2pw");
    testing::internal::CaptureStdout();
    UPDATE_LogStartInfo(6, argv.data(), &param);
    std::string console = testing::internal::GetCapturedStdout();
    // Closed before the file is read back, so that the test looks at a finished log.
    UPDATE_CloseLog();

    std::string text = ReadFileText(log);
    EXPECT_EQ("Start update process: update -ftp 10.0.0.9 all -password ****** \n", console);
    // The leading "]" ends a prefix that stands before the text in the log; the console line has
    // none.
    EXPECT_NE(std::string::npos,
              text.find("]Start update process: update -ftp 10.0.0.9 all -password ****** \n"));
    // This line goes to the log alone, as the exact console comparison shows. The numbers are
    // decimal: 0xe3 is 227.
    EXPECT_NE(
        std::string::npos,
        text.find(
            "]TransType:1, UpdateType:227, ForceFlag:0, remote:10.0.0.9, user:admin, password:******\n"));
    EXPECT_EQ(std::string::npos, text.find("Hunter2pw"));
    EXPECT_EQ(std::string::npos, console.find("Hunter2pw"));
}

}  // namespace
