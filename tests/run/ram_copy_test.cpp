// Running from RAM: only the run's own copies count.
#include "run/ram_copy.h"

#include <gtest/gtest.h>

#include "runtime/run_dir.h"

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

}  // namespace
