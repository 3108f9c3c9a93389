// Running from RAM and relaunching: the own path, and the copy and relaunch command lines as the shell reads
// them.
#include "run/relaunch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/run_dir.h"
#include "support/test_files.h"

namespace {

TEST(RunFromRam, OnlyTheTwoRamCopiesOfTheRunsDirectoryCount) {
    const UPDATE_RunDirScope stRunDir("/tmp/update-run.ab12CD");
    const struct {
        const char* pszPath;
        int iRam;
    } kCases[] = {
        {"/tmp/update-run.ab12CD/memupdate", 1},
        {"/tmp/update-run.ab12CD/busybox", 1},
        // The fixed names in "/tmp" are anybody's: a program found there is never the run's copy.
        {"/tmp/memupdate", 0},
        {"/tmp/busybox", 0},
        {"/tmp/update-run.ab12CD/memupdate2", 0},
        {"/tmp/update-run.other/busybox", 0},
        {"/usr/bin/update", 0},
        {"", 0},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(c.iRam, UPDATE_IsRunningFromRam(c.pszPath)) << c.pszPath;
    }
}

TEST(RunFromRam, WithoutARunDirectoryNothingCounts) {
    const UPDATE_RunDirScope stNoDir("");
    EXPECT_EQ(0, UPDATE_IsRunningFromRam("/tmp/memupdate"));
    EXPECT_EQ(0, UPDATE_IsRunningFromRam("/busybox"));
    EXPECT_EQ(0, UPDATE_IsRunningFromRam(""));
}

// Gives each test its own directory with a symbolic link in it, standing in for the link to the
// running program.
class ExeLinkTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    std::string Link(const std::string& target) {
        std::string link = dir_ / "exe";
        // symlink fails when the name already exists, and a test may call this more than once.
        unlink(link.c_str());
        EXPECT_EQ(0, symlink(target.c_str(), link.c_str()));
        return link;
    }
    TempDir dir_{"relocate_test"};
};

// The result must hold the whole path and its terminator. readlink cuts a long target silently and
// adds no terminator, so a path that is too long has to be detected and reported as ENAMETOOLONG.
TEST_F(ExeLinkTest, PathOf63CharactersIsTakenOf64Refused) {
    std::string target63 = "/" + std::string(62, 'a');
    char szPath[UPDATE_EXE_PATH_LEN];
    ASSERT_EQ(0, UPDATE_ReadExeLink(Link(target63).c_str(), szPath));
    EXPECT_EQ(target63, szPath);

    std::string target64 = "/" + std::string(63, 'b');
    // Cleared so that the value checked below must come from this call.
    errno = 0;
    EXPECT_EQ(-1, UPDATE_ReadExeLink(Link(target64).c_str(), szPath));
    EXPECT_EQ(ENAMETOOLONG, errno);
    EXPECT_STREQ("", szPath);

    // For a missing link the error of the system call itself has to reach the caller.
    EXPECT_EQ(-1, UPDATE_ReadExeLink((dir_ / "none").c_str(), szPath));
    EXPECT_EQ(ENOENT, errno);
}

// The words the shell makes of a command line (after its first command when it holds "; ").
std::vector<std::string> ShellWords(const std::string& cmd) {
    std::string args = cmd;
    // Skips the leading chmod of a relaunch command. A copy command has no "; " and is taken
    // whole.
    size_t semi = args.find("; ");
    if (semi != std::string::npos) {
        args = args.substr(semi + 2);
    }
    // printf repeats its format for each argument, so every word comes out on a line of its own,
    // and an empty word as an empty line. A word with a line break in it would be counted as two.
    std::string probe = "printf '%s\\n' " + args;
    FILE* fp = popen(probe.c_str(), "r");
    std::vector<std::string> words;
    if (fp == nullptr) {
        return words;
    }
    // A word of 1023 characters or more would be split over several reads; the longest one used
    // here has 501.
    char buf[1024];
    while (fgets(buf, sizeof(buf), fp) != nullptr) {
        std::string w(buf);
        if (!w.empty() && w.back() == '\n') {
            w.pop_back();
        }
        words.push_back(w);
    }
    pclose(fp);
    return words;
}

// Words that would create a marker file if the shell ever ran them: their absence afterwards shows
// that the quoting held, without a real command ever being at stake.
class Injection {
  public:
    Injection() : marker_(dir_ / "injected") { EXPECT_TRUE(dir_.ok()); }
    // Without blanks, so that each stays one word of an option string.
    std::string Subst() const { return "$(>" + marker_ + ")"; }
    std::string Backquoted() const { return "`>" + marker_ + "`"; }
    std::string Joined() const { return ";>" + marker_; }
    // The marker appears only if the shell carried out one of the redirections, so this is to be
    // asked after ShellWords.
    bool Happened() const { return access(marker_.c_str(), F_OK) == 0; }

  private:
    // Has to stay declared before marker_: members are set up in declaration order, and the
    // marker's path is made from this directory.
    TempDir dir_{"relocate_injection"};
    std::string marker_;
};

TEST(CopyCmd, KeepsItsFormAndQuotesThePath) {
    EXPECT_EQ("cp  -f /usr/bin/update /tmp/memupdate",
              UPDATE_BuildCopyCmd("/usr/bin/update", "/tmp/memupdate"));
    Injection inject;
    // The blank would split the path and the two substitutions would run if the path were not
    // quoted.
    std::string path = "/mnt/my disk/" + inject.Subst() + inject.Backquoted();
    std::string cmd = UPDATE_BuildCopyCmd(path.c_str(), "/tmp/memupdate");
    EXPECT_EQ((std::vector<std::string>{"cp", "-f", path, "/tmp/memupdate"}), ShellWords(cmd));
    EXPECT_FALSE(inject.Happened());
}

struct RelaunchCase {
    std::string dir;
    std::string para;
    const char* pszCmd;  // the exact line, or null when only the words are checked
    std::vector<std::string> words;
};

TEST(RelaunchCmd, EveryWordStaysOneWord) {
    // The relaunched updater is the one staged in the run's directory.
    const UPDATE_RunDirScope stRunDir("/tmp/update-run.ab12CD");
    Injection inject;
    const RelaunchCase kCases[] = {
        {"/tmp/",
         "all -w -web ",
         "chmod +x /tmp/update-run.ab12CD/busybox; /tmp/update-run.ab12CD/busybox update -local /tmp/ all -w "
         "-web  -loop",
         {"/tmp/update-run.ab12CD/busybox", "update", "-local", "/tmp/", "all", "-w", "-web", "-loop"}},
        {"/tmp",
         "all  -w",
         "chmod +x /tmp/update-run.ab12CD/busybox; /tmp/update-run.ab12CD/busybox update -local /tmp all  -w "
         "-loop",
         {"/tmp/update-run.ab12CD/busybox", "update", "-local", "/tmp", "all", "-w", "-loop"}},
        {"/mnt/usb disk",
         "uImage  -f -w",
         nullptr,
         {"/tmp/update-run.ab12CD/busybox", "update", "-local", "/mnt/usb disk", "uImage", "-f", "-w",
          "-loop"}},
        {"/tmp" + inject.Joined(),
         "all " + inject.Subst() + " a'b " + inject.Backquoted() + " ",
         nullptr,
         {"/tmp/update-run.ab12CD/busybox", "update", "-local", "/tmp" + inject.Joined(), "all",
          inject.Subst(), "a'b", inject.Backquoted(), "-loop"}},
        {"", "", nullptr, {"/tmp/update-run.ab12CD/busybox", "update", "-local", "", "-loop"}},
    };
    for (const RelaunchCase& c : kCases) {
        std::string cmd = UPDATE_BuildRelaunchCmd(c.dir.c_str(), c.para.c_str());
        if (c.pszCmd != nullptr) {
            EXPECT_EQ(c.pszCmd, cmd);
        }
        EXPECT_EQ(0u, cmd.rfind("chmod +x /tmp/update-run.ab12CD/busybox; ", 0)) << cmd;
        EXPECT_EQ(c.words, ShellWords(cmd)) << cmd;
    }
    EXPECT_FALSE(inject.Happened());
}

// The directory has 501 characters and the options 470, so a fixed buffer of usual size would show
// up as missing words.
TEST(RelaunchCmd, LongOptionStringsAreNeverCut) {
    std::string dir = "/" + std::string(500, 'd');
    std::string para;
    for (int i = 0; i < 60; ++i) {
        para += "-word" + std::to_string(i) + " ";
    }
    std::string cmd = UPDATE_BuildRelaunchCmd(dir.c_str(), para.c_str());
    std::vector<std::string> words = ShellWords(cmd);
    // The program and update, -local and its directory, 60 options and -loop make 65. The options
    // start at index 4, so the last one is at 4 + 59 = 63.
    ASSERT_EQ(2u + 2u + 60u + 1u, words.size());
    EXPECT_EQ(dir, words[3]);
    EXPECT_EQ("-word59", words[63]);
    EXPECT_EQ("-loop", words.back());
}

}  // namespace
