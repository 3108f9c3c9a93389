// The device's flash-write guard and the out-of-memory killer: shielded from the first write to the last.
#include "runtime/flash_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "runtime/report.h"
#include "support/fake_seams.h"
#include "support/test_files.h"

namespace {

TEST(FlashGuardTest, NoOomKillWhileAWriteIsUnderWay) {
    TempDir dir("flash_guard_test");
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(0, mkdir((dir / "proc").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir / "proc/self").c_str(), 0755));
    const std::string adj = dir / "proc/self/oom_score_adj";
    RootedFiles files(dir.path());
    ASSERT_NE(nullptr, UPDATE_OpenLog((dir / "update.log").c_str()));
    WriteFileText(adj, "200\n");
    // the guard alone leaves the killer's choice as it is
    {
        UPDATE_FlashWriteScope stWrite;
        EXPECT_EQ("200\n", ReadFileText(adj));
    }
    UPDATE_ShieldFlashWrites();
    ASSERT_EQ(0, UPDATE_BeginFlashWrite());
    EXPECT_EQ("-1000\n", ReadFileText(adj));
    // a write inside another (a partition write of a relaunched run) keeps the shield
    {
        UPDATE_FlashWriteScope stInner;
        ASSERT_TRUE(stInner.Allowed());
        EXPECT_EQ("-1000\n", ReadFileText(adj));
    }
    EXPECT_EQ("-1000\n", ReadFileText(adj));
    UPDATE_EndFlashWrite();
    EXPECT_EQ("200\n", ReadFileText(adj));
    // a run started shielded (the package's updater) stays so
    WriteFileText(adj, "-1000\n");
    {
        UPDATE_FlashWriteScope stWrite;
        ASSERT_TRUE(stWrite.Allowed());
    }
    EXPECT_EQ("-1000\n", ReadFileText(adj));
    // without the file the write still goes ahead, and says why it is not shielded
    unlink(adj.c_str());
    ASSERT_EQ(0, UPDATE_BeginFlashWrite());
    UPDATE_EndFlashWrite();
    EXPECT_NE(
        std::string::npos,
        ReadFileText(dir / "update.log").find("]cannot keep the out-of-memory killer from the flash write: "))
        << ReadFileText(dir / "update.log");
    EXPECT_EQ(0, UPDATE_IsRebootDecided());
    UPDATE_CloseLog();
}

}  // namespace
