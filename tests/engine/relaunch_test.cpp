// The relaunch command line as the shell reads it.
#include "engine/relaunch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/run_dir.h"
#include "support/shell_words.h"

namespace {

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

TEST(RelaunchCmd, LongOptionStringsAreNeverCut) {
    std::string dir = "/" + std::string(500, 'd');
    std::string para;
    for (int i = 0; i < 60; ++i) {
        para += "-word" + std::to_string(i) + " ";
    }
    std::string cmd = UPDATE_BuildRelaunchCmd(dir.c_str(), para.c_str());
    std::vector<std::string> words = ShellWords(cmd);
    ASSERT_EQ(2u + 2u + 60u + 1u, words.size());
    EXPECT_EQ(dir, words[3]);
    EXPECT_EQ("-word59", words[63]);
    EXPECT_EQ("-loop", words.back());
}

}  // namespace
