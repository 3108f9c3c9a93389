// Tests of the component dispatch: step order, step bits, the hard link around a relaunch.
#include "engine/dispatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace {

// Runs the component dispatch with fake install callbacks on tasks built by hand. In the order
// tests a callback notes the flags and name of each step in g_vecSteps, and the test compares that
// whole list and the returned code. In the hard-link tests a callback plays a relaunch on a real
// package file, and the test then looks at the names and bytes left in the directory. Callbacks
// and tests share globals and class statics, so these must be set before the dispatch is called.
struct Step {
    uint32_t ulFlags;
    std::string strName;
    bool operator==(const Step& o) const { return ulFlags == o.ulFlags && strName == o.strName; }
};

// Lets a failed comparison print steps readably, such as {0xa3, All.bin}. The stream keeps its
// number base, so std::dec has to undo std::hex.
std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "{0x" << std::hex << s.ulFlags << std::dec << ", " << s.strName << "}";
}

// What the fake installer saw, and which step fails.
std::vector<Step> g_vecSteps;
// Compared with the name of each step; once cleared it matches none of the names in the tables.
std::string g_strFailingStep;
int g_iFailCode = 0;

// The step is noted before its result is chosen, so a failing step is in the list too. Each step
// must get a fresh link record: a flag or path left over from the step before fails the two
// expectations.
int RecordingInstall(UPDATE_TASK_S* pstTask, UPDATE_LINK_S* pstLink) {
    g_vecSteps.push_back({pstTask->ulFlags, pstTask->pszName});
    EXPECT_EQ(pstLink->bLinked, 0);
    EXPECT_EQ(pstLink->szLinkPath[0], '\0');
    return pstTask->pszName == g_strFailingStep ? g_iFailCode : 0;
}

struct OrderCase {
    const char* pszName;
    uint32_t ulSupport;
    uint16_t usType;
    std::vector<Step> vecSteps;
};

TEST(DispatchTest, RunsTheStepsInTheirOrder) {
    // Bits that make up the whole "all" set become one step: 0xa7 is 0xa3 plus 0x4, so All.bin
    // comes first and Uboot.bin second. 0x21 lacks 0x2 and 0x80 of that set, so its two bits run
    // separately. 0x40 is no step of its own; it is added to the flags of another step, as in
    // 0x41.
    const OrderCase astCases[] = {
        {"all on layout 7", 0x7ff, 0xa3, {{0xa3, "All.bin"}}},
        {"all with the updater", 0x7ff, 0xe3, {{0xe3, "All.bin"}}},
        {"all plus boot loader", 0x7ff, 0xa7, {{0xa3, "All.bin"}, {0x4, "Uboot.bin"}}},
        {"all on a board without OEM", 0x23, 0x23, {{0x23, "All.bin"}}},
        {"kernel alone", 0x7ff, 0x1, {{0x1, "uImage.bin"}}},
        {"kernel with the updater", 0x7ff, 0x41, {{0x41, "uImage.bin"}}},
        {"part of all", 0x7ff, 0x21, {{0x1, "uImage.bin"}, {0x20, "Activex.bin"}}},
        {"boot loader and slave boot loader", 0x7ff, 0x104, {{0x4, "Uboot.bin"}, {0x100, "SlaveUboot.bin"}}},
        {"every single bit",
         0x1,
         0xfbf,
         {{0x1, "uImage.bin"},
          {0x2, "Program.bin"},
          {0x4, "Uboot.bin"},
          {0x8, "Config.bin"},
          {0x10, "Bootlog.bin"},
          {0x20, "Activex.bin"},
          {0x80, "Oem.bin"},
          {0x100, "SlaveUboot.bin"},
          {0x200, "SlaveKernel.bin"},
          {0x400, "SlaveProgram.bin"},
          {0x800, "TvConfig.bin"}}},
        {"TV configuration alone", 0x7ff, 0x800, {{0x800, "TvConfig.bin"}}},
        {"all plus TV configuration", 0x7ff, 0x8a3, {{0xa3, "All.bin"}, {0x800, "TvConfig.bin"}}},
        {"the updater alone", 0x7ff, 0x40, {}},
        {"nothing", 0x7ff, 0x0, {}},
    };
    for (const OrderCase& stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        g_vecSteps.clear();
        g_strFailingStep.clear();
        UPDATE_PARAM_S stParam{};
        stParam.UpdateType = stCase.usType;
        UPDATE_TASK_S stTask{};
        stTask.pstParam = &stParam;
        // A request that yields no step, as in the last two rows, also counts as success.
        EXPECT_EQ(UPDATE_DispatchComponentsWith(&stTask, stCase.ulSupport, RecordingInstall), 0);
        EXPECT_EQ(g_vecSteps, stCase.vecSteps);
    }
}

TEST(DispatchTest, FirstFailingStepEndsTheDispatch) {
    // vecSteps ends with the failing step: for 0x104 the boot loader fails, so SlaveUboot.bin must
    // not appear. The codes include a positive one because any non-zero result ends the dispatch
    // and is returned unchanged.
    const struct {
        uint16_t usType;
        const char* pszFailing;
        int iCode;
        std::vector<Step> vecSteps;
        const char* pszMessage;
    } astCases[] = {
        {0x104, "Uboot.bin", -1, {{0x4, "Uboot.bin"}}, "update Uboot.bin failed! ulRet=-1"},
        {0xa7, "All.bin", 3, {{0xa3, "All.bin"}}, "update All.bin failed! ulRet=3"},
        {0xa7, "Uboot.bin", -4, {{0xa3, "All.bin"}, {0x4, "Uboot.bin"}}, "update Uboot.bin failed! ulRet=-4"},
    };
    for (const auto& stCase : astCases) {
        SCOPED_TRACE(stCase.pszMessage);
        g_vecSteps.clear();
        g_strFailingStep = stCase.pszFailing;
        g_iFailCode = stCase.iCode;
        UPDATE_PARAM_S stParam{};
        stParam.UpdateType = stCase.usType;
        UPDATE_TASK_S stTask{};
        stTask.pstParam = &stParam;
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_DispatchComponentsWith(&stTask, 0x7ff, RecordingInstall), stCase.iCode);
        // The whole output is compared, so steps that succeeded before the failure must print
        // nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), stCase.pszMessage);
        EXPECT_EQ(g_vecSteps, stCase.vecSteps);
    }
    // The global outlives this test, and a name left in it would make a later recorded step fail.
    g_strFailingStep.clear();
}

// A package directory of its own for the hard-link cases.
class HardLinkTest : public ::testing::Test {
  protected:
    // Runs before each test and overwrites the paths the previous test left in the statics. If the
    // directory could not be made, the fatal assertion also keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(m_dir.ok());
        s_strDir = m_dir.path();
        s_strBin = m_dir / "Program.bin";
        WriteFileText(s_strBin, "package bytes");
    }
    static bool Exists(const std::string& strPath) { return access(strPath.c_str(), F_OK) == 0; }

    // The second name carries the step's name, the first is the same for every step: Uboot.bin
    // gives lnUboot.bin beside Program.bin. Both lie in one directory because a hard link cannot
    // cross file systems.
    static void FillLink(UPDATE_TASK_S* pstTask, UPDATE_LINK_S* pstLink) {
        snprintf(pstLink->szLinkPath, sizeof(pstLink->szLinkPath), "%s/ln%s", s_strDir.c_str(),
                 pstTask->pszName);
        snprintf(pstLink->szBinPath, sizeof(pstLink->szBinPath), "%s/Program.bin", s_strDir.c_str());
    }
    // A relaunch whose child removed the package in its clean-up.
    static int RelaunchRemovingPackage(UPDATE_TASK_S* pstTask, UPDATE_LINK_S* pstLink) {
        FillLink(pstTask, pstLink);
        if (UPDATE_CreateHardLink(pstLink) != 0) {
            return -1;
        }
        // Set only once the link exists; it tells the caller that there is a name to give back
        // after the step.
        pstLink->bLinked = 1;
        // Only the first name goes; the bytes stay reachable through the link.
        unlink(pstLink->szBinPath);
        // A non-zero result shows that the name is restored whatever the child returned.
        return 7;
    }
    // A relaunch whose child left the package where it was.
    static int RelaunchKeepingPackage(UPDATE_TASK_S* pstTask, UPDATE_LINK_S* pstLink) {
        FillLink(pstTask, pstLink);
        if (UPDATE_CreateHardLink(pstLink) != 0) {
            return -1;
        }
        pstLink->bLinked = 1;
        return 0;
    }
    // Claims a link that is not there, so that the rename back fails.
    static int RelaunchLosingLink(UPDATE_TASK_S* pstTask, UPDATE_LINK_S* pstLink) {
        FillLink(pstTask, pstLink);
        // No link is made here, so the later rename has no source.
        pstLink->bLinked = 1;
        return 5;
    }
    TempDir m_dir{"dispatch_test"};
    // The callbacks are plain functions, so the paths are kept where they can reach them.
    static std::string s_strDir, s_strBin;
};
std::string HardLinkTest::s_strDir, HardLinkTest::s_strBin;

TEST_F(HardLinkTest, PackageGetsItsNameBackAfterARelaunch) {
    UPDATE_PARAM_S stParam{};
    stParam.UpdateType = 0x44;
    UPDATE_TASK_S stTask{};
    stTask.pstParam = &stParam;
    stTask.ulFlags = 0x4;
    stTask.pszName = "Uboot.bin";
    EXPECT_EQ(UPDATE_UpdateComponentWith(&stTask, 0x7ff, RelaunchRemovingPackage), 7);
    // The updater bit 0x40 of UpdateType has been added to the step's own 0x4.
    EXPECT_EQ(stTask.ulFlags, 0x44u);
    EXPECT_EQ(ReadFileText(s_strBin), "package bytes");
    EXPECT_FALSE(Exists(s_strDir + "/lnUboot.bin"));
}

TEST_F(HardLinkTest, PackageThatStayedKeepsItsName) {
    UPDATE_PARAM_S stParam{};
    stParam.UpdateType = 0xe3;
    UPDATE_TASK_S stTask{};
    stTask.pstParam = &stParam;
    stTask.ulFlags = 0xa3;
    stTask.pszName = "All.bin";
    EXPECT_EQ(UPDATE_UpdateComponentWith(&stTask, 0x23, RelaunchKeepingPackage), 0);
    // The "all" step 0xa3 on support mask 0x23 loses 0x80 and gains 0x40: 0x23 | 0x40 = 0x63.
    // Single bits are not cut this way; the order test keeps 0x800 under 0x7ff.
    EXPECT_EQ(stTask.ulFlags, 0x63u);
    EXPECT_EQ(ReadFileText(s_strBin), "package bytes");
    // The second name is gone once the step is over: no package stays behind under it.
    EXPECT_FALSE(Exists(s_strDir + "/lnAll.bin"));
}

TEST_F(HardLinkTest, ANameThatIsNoLongerThePackageIsLeftAlone) {
    // The child replaced the package by a new file: the step's name is the old one, renamed onto it.
    UPDATE_LINK_S stLink{};
    snprintf(stLink.szLinkPath, sizeof(stLink.szLinkPath), "%s/lnAll.bin", s_strDir.c_str());
    snprintf(stLink.szBinPath, sizeof(stLink.szBinPath), "%s", s_strBin.c_str());
    ASSERT_EQ(UPDATE_CreateHardLink(&stLink), 0);
    // The name must go before the new text is written. Writing into the existing file would change
    // the bytes behind both names, and the old package could no longer be told from the new.
    unlink(s_strBin.c_str());
    WriteFileText(s_strBin, "new package");
    UPDATE_RestorePackageName(&stLink);
    // The rename replaces whatever holds the package name, so the old bytes are back and the new
    // file is gone.
    EXPECT_EQ(ReadFileText(s_strBin), "package bytes");
    EXPECT_FALSE(Exists(stLink.szLinkPath));
}

TEST_F(HardLinkTest, FailedRenameIsLoggedOnlyAndKeepsTheResult) {
    UPDATE_PARAM_S stParam{};
    stParam.UpdateType = 0x41;
    UPDATE_TASK_S stTask{};
    stTask.pstParam = &stParam;
    stTask.ulFlags = 0x1;
    stTask.pszName = "uImage.bin";
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_UpdateComponentWith(&stTask, 0x7ff, RelaunchLosingLink), 5);
    // The failed rename leaves nothing on standard output, and the 5 of the relaunch is still the
    // result.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ReadFileText(s_strBin), "package bytes");
}

TEST_F(HardLinkTest, CreateHardLinkMakesASecondNameOrFails) {
    UPDATE_LINK_S stLink{};
    snprintf(stLink.szLinkPath, sizeof(stLink.szLinkPath), "%s/lnAll.bin", s_strDir.c_str());
    snprintf(stLink.szBinPath, sizeof(stLink.szBinPath), "%s", s_strBin.c_str());
    testing::internal::CaptureStdout();
    ASSERT_EQ(UPDATE_CreateHardLink(&stLink), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    struct stat stA, stB;
    ASSERT_EQ(stat(stLink.szLinkPath, &stA), 0);
    ASSERT_EQ(stat(stLink.szBinPath, &stB), 0);
    // Equal inode numbers prove two names of one file; comparing the bytes would accept a copy as
    // well.
    EXPECT_EQ(stA.st_ino, stB.st_ino);

    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_CreateHardLink(&stLink), -1);  // the name exists already
    std::string strOut = testing::internal::GetCapturedStdout();
    // rfind with position 0 asks whether the text starts with this prefix; what follows the error
    // text is left open.
    EXPECT_EQ(strOut.rfind("failed to create hard link " + std::string(stLink.szLinkPath) + " for " +
                               s_strBin + ", error File exists",
                           0),
              0u);
}

TEST(FileNameTableTest, NamesEveryComponentBit) {
    const char* const apszExpect[] = {
        "uImage.bin", "Program.bin", "Uboot.bin",      "Config.bin",      "Bootlog.bin",      "Activex.bin",
        "Update.bin", "Oem.bin",     "SlaveUboot.bin", "SlaveKernel.bin", "SlaveProgram.bin", "TvConfig.bin"};
    // Index i belongs to bit 1 << i: 0x4 is index 2, Uboot.bin. The loop is bounded by the table's
    // own count, so apszExpect needs at least that many entries.
    for (unsigned i = 0; i < UPDATE_FILE_NAME_COUNT; i++) {
        EXPECT_STREQ(g_apszUpdateFileName[i], apszExpect[i]) << i;
    }
}

}  // namespace
