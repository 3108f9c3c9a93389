// The run's private directory: taken over only when it is this user's alone, removed only by its maker.
#include "runtime/run_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_files.h"

namespace {

// The environment of a run that handed a directory on, for the life of the object.
class HandedOnEnv {
  public:
    HandedOnEnv(const std::string& dir, long owner) {
        setenv(UPDATE_RUN_DIR_ENV, dir.c_str(), 1);
        setenv(UPDATE_RUN_DIR_OWNER_ENV, std::to_string(owner).c_str(), 1);
    }
    ~HandedOnEnv() {
        unsetenv(UPDATE_RUN_DIR_ENV);
        unsetenv(UPDATE_RUN_DIR_OWNER_ENV);
    }
};

TEST(RunDir, OnlyADirectoryOfThisUserAloneIsPrivate) {
    TempDir tmp("run_dir_test");
    ASSERT_TRUE(tmp.ok());
    struct Case {
        const char* name;
        mode_t mode;
        int result;
    } cases[] = {{"0700", 0700, 1}, {"0750", 0750, 0}, {"0755", 0755, 0}, {"0701", 0701, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp.Join(c.name);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        ASSERT_EQ(0, chmod(dir.c_str(), c.mode));
        EXPECT_EQ(c.result, UPDATE_IsPrivateDir(dir.c_str()));
    }
    ASSERT_EQ(0, symlink(tmp.Join("0700").c_str(), tmp.Join("link").c_str()));
    EXPECT_EQ(0, UPDATE_IsPrivateDir(tmp.Join("link").c_str()));
    ASSERT_TRUE(WriteFileText(tmp.Join("file"), ""));
    ASSERT_EQ(0, chmod(tmp.Join("file").c_str(), 0700));
    EXPECT_EQ(0, UPDATE_IsPrivateDir(tmp.Join("file").c_str()));
    EXPECT_EQ(0, UPDATE_IsPrivateDir(tmp.Join("missing").c_str()));
}

TEST(RunDir, TheMakerTakesItOverAcrossItsRamCopyAndRemovesItWithItsFiles) {
    TempDir tmp("run_dir_test");
    ASSERT_TRUE(tmp.ok());
    const std::string dir = tmp.Join("update-run.ab12CD");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    const UPDATE_RunDirScope stNone("");
    HandedOnEnv env(dir, static_cast<long>(getpid()));  // this process made it before its exec
    ASSERT_EQ(0, UPDATE_OpenRunDir());
    EXPECT_EQ(dir, UPDATE_GetRunDir());
    EXPECT_EQ(dir + "/busybox", UPDATE_StagedBusybox());
    EXPECT_EQ(dir + "/memupdate", UPDATE_RamCopy());
    EXPECT_EQ(dir + "/Program.bin", UPDATE_RunFile(UPDATE_RUN_PACKAGE));
    ASSERT_TRUE(WriteFileText(UPDATE_StagedBusybox(), "tool"));
    ASSERT_EQ(0, symlink(UPDATE_StagedBusybox(), UPDATE_RamCopy()));
    // The OEM work directory with what its archive unpacked, and a link to a directory of someone else.
    const std::string outside = tmp.Join("outside");
    ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
    ASSERT_TRUE(WriteFileText(outside + "/keep", "not the run's"));
    ASSERT_EQ(0, mkdir((dir + "/oem").c_str(), 0700));
    ASSERT_EQ(0, mkdir((dir + "/oem/deeper").c_str(), 0700));
    ASSERT_TRUE(WriteFileText(dir + "/oem/deeper/res.zip", "x"));
    ASSERT_EQ(0, symlink(outside.c_str(), (dir + "/oem/cfginfo.txt").c_str()));
    UPDATE_RemoveRunDir();
    EXPECT_NE(0, access(dir.c_str(), F_OK));
    EXPECT_EQ(0, access((outside + "/keep").c_str(), F_OK));
    EXPECT_STREQ("", UPDATE_GetRunDir());
    EXPECT_STREQ("", UPDATE_StagedBusybox());
    EXPECT_EQ("", UPDATE_RunFile(UPDATE_RUN_PACKAGE));
    EXPECT_EQ(nullptr, getenv(UPDATE_RUN_DIR_ENV));
}

TEST(RunDir, ARelaunchedUpdaterWorksInItButLeavesItToItsMaker) {
    TempDir tmp("run_dir_test");
    ASSERT_TRUE(tmp.ok());
    const std::string dir = tmp.Join("update-run.ab12CD");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    const UPDATE_RunDirScope stNone("");
    HandedOnEnv env(dir, static_cast<long>(getpid()) + 1);
    ASSERT_EQ(0, UPDATE_OpenRunDir());
    EXPECT_EQ(dir, UPDATE_GetRunDir());
    UPDATE_RemoveRunDir();
    EXPECT_EQ(0, access(dir.c_str(), F_OK));
    EXPECT_EQ(dir, UPDATE_GetRunDir());
}

TEST(RunDir, AScopeNamesTheDirectoryAndRemovesNothing) {
    {
        const UPDATE_RunDirScope stDir("/nonexistent/run");
        EXPECT_EQ(std::string("/nonexistent/run/busybox"), UPDATE_StagedBusybox());
        UPDATE_RemoveRunDir();
        EXPECT_STREQ("/nonexistent/run", UPDATE_GetRunDir());
    }
    EXPECT_STREQ("", UPDATE_GetRunDir());
}

}  // namespace
