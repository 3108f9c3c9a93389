// Tests of the component dispatch: step order, step bits, the first failing step, the hard link around
// a relaunch; the installer runs on a board of stand-ins (its tools, files and flash nodes).
#include "engine/dispatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "flash/mtd.h"
#include "runtime/flash_guard.h"
#include "runtime/progress.h"
#include "runtime/run_dir.h"
#include "support/flash_fixture.h"
#include "support/fake_nodes.h"
#include "support/fake_seams.h"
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

struct OrderCase {
    const char* pszName;
    uint32_t ulSupport;
    uint16_t usType;
    std::vector<Step> vecSteps;
};

// The steps of a request as the installer gets them: name and bits.
std::vector<Step> InstallerSteps(uint16_t usType, uint32_t ulSupport) {
    UPDATE_STEP_S astSteps[1 + UPDATE_FILE_NAME_COUNT];
    const uint32_t ulCount = UPDATE_ListSteps(usType, ulSupport, astSteps);
    std::vector<Step> vecSteps;
    for (uint32_t i = 0; i < ulCount; i++) {
        vecSteps.push_back(
            {UPDATE_InstallerFlags(astSteps[i].ulFlags, usType, ulSupport), astSteps[i].pszName});
    }
    return vecSteps;
}

TEST(DispatchTest, RunsTheStepsInTheirOrder) {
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
        EXPECT_EQ(InstallerSteps(stCase.usType, stCase.ulSupport), stCase.vecSteps);
    }
}

// A board of stand-ins for the installer: its tools (the erase of one device fails, the relaunched
// updater does what the case has it do), the kernel command line of a JFFS2 root, MTD nodes with room
// for every image, the fixed files under the test's directory; the run's directory in it, which holds
// the package.
struct DispatchBoard {
    explicit DispatchBoard(uint16_t usType) {
        EXPECT_TRUE(dir.ok());
        EXPECT_EQ(0, mkdir((dir / "tmp").c_str(), 0755));
        EXPECT_EQ(0, mkdir(strRunDir.c_str(), 0700));
        // The package bytes that the table's entries name.
        EXPECT_TRUE(WriteFileText(strBin, std::string(20000, 'p')));
        processes.outputs["cat /proc/cmdline"] = "console=ttyS0 root=/dev/mtdblock5 rootfstype=jffs2\n";
        processes.onExec = [this](const std::vector<std::string>& words) {
            return words.size() > 2 && words[1] == "flash_eraseall" && words[2] == strFailingDev
                       ? flash_fixture::kWriteFailure
                       : 0;
        };
        processes.onSystem = [this](const std::string& line) {
            if (line.rfind("chmod +x ", 0) == 0) {
                return onRelaunch ? onRelaunch() : 0;
            }
            return 0;
        };
        // No customisation: the steps write their partitions alone.
        fixture.astFiles[10].FileLength = 0;
        stParam.UpdateType = usType;
        stTask.pstParam = &stParam;
        stTask.pstLayout = &fixture.stLayout;
        stTask.pstFileStruct = fixture.astFiles;
        stTask.pszBinFile = strBin.c_str();
        stTask.ulCrcChecked = 1;
        memset(&g_stUpdateProgress, 0, sizeof(g_stUpdateProgress));
        UPDATE_ClearFlashIncomplete();
    }
    ~DispatchBoard() { UPDATE_ClearFlashIncomplete(); }
    // How many steps the installer began (each clears the OEM work directory first).
    int StepsBegun() const {
        int iSteps = 0;
        for (const std::string& strCall : calls) {
            iSteps += strCall == "system rm -rf " + strRunDir + "/oem" ? 1 : 0;
        }
        return iSteps;
    }
    bool Erased(const std::string& strDev) const {
        for (const std::string& strCall : calls) {
            if (strCall == "exec [" + strRunDir + "/busybox] [flash_eraseall] [" + strDev + "]") {
                return true;
            }
        }
        return false;
    }
    static bool Exists(const std::string& strPath) { return access(strPath.c_str(), F_OK) == 0; }

    TempDir dir{"dispatch_test"};
    std::string strRunDir = dir / "tmp/run";
    std::string strBin = strRunDir + "/Program.bin";
    UPDATE_RunDirScope runDir{strRunDir.c_str()};
    FakeCalls calls;
    FakeProcesses processes{&calls};
    FakeClock clock{&calls};
    RootedFiles files{dir.path()};
    FakeMtdNodes mtd;
    FLASH_DeviceNodesScope nodes{mtd};
    flash_fixture::Fixture fixture{/*bNoSlaves=*/true};
    std::string strFailingDev;
    std::function<int()> onRelaunch;
    UPDATE_PARAM_S stParam{};
    UPDATE_TASK_S stTask{};
};

TEST(DispatchTest, FirstFailingStepEndsTheDispatch) {
    // Layout 7: the kernel on /dev/mtd4, the boot loader on /dev/mtd1.
    const struct {
        uint16_t usType;
        const char* pszFailingDev;
        int iSteps;
        const char* pszMessage;
    } astCases[] = {
        {0x104, "/dev/mtd1", 1, "update Uboot.bin failed! ulRet=7"},
        {0xa7, "/dev/mtd4", 1, "update All.bin failed! ulRet=7"},
        {0xa7, "/dev/mtd1", 2, "update Uboot.bin failed! ulRet=7"},
    };
    for (const auto& stCase : astCases) {
        SCOPED_TRACE(stCase.pszMessage);
        DispatchBoard board(stCase.usType);
        board.strFailingDev = stCase.pszFailingDev;
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_DispatchComponents(&board.stTask), flash_fixture::kWriteFailure);
        const std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(board.Erased(stCase.pszFailingDev));
        EXPECT_EQ(board.StepsBegun(), stCase.iSteps);
        const std::string strMessage = stCase.pszMessage;
        ASSERT_GE(strOut.size(), strMessage.size()) << strOut;
        EXPECT_EQ(strOut.substr(strOut.size() - strMessage.size()), strMessage) << strOut;
    }
}

TEST(DispatchTest, EveryStepOfTheRequestRuns) {
    DispatchBoard board(0xa7);
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_DispatchComponents(&board.stTask), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(board.StepsBegun(), 2);
    EXPECT_TRUE(board.Erased("/dev/mtd4"));
    EXPECT_TRUE(board.Erased("/dev/mtd1"));
}

// The package's updater (a relaunch step: the updater bit, and the package carries one) runs on a
// second name of the package, which gives the package its name back afterwards, whatever the relaunched
// updater did with it.
struct RelaunchCase {
    const char* pszName;
    uint16_t usType;
    uint32_t ulFlags;
    const char* pszStep;
    uint32_t ulInstallerFlags;  // the bits the step ran with
    int iResult;                // the relaunched updater's
    bool bRemovePackage;        // it removed the package in its clean-up
    bool bRemoveLink;           // and the second name too, so that the rename back fails
};

TEST(HardLinkTest, PackageGetsItsNameBackAfterARelaunch) {
    const RelaunchCase astCases[] = {
        {"package removed by the relaunched updater", 0x44, 0x4, "Uboot.bin", 0x44, 7, true, false},
        {"package left where it was", 0xe3, 0xa3, "All.bin", 0xe3, 0, false, false},
        // A failed rename is logged only, and the step keeps its result.
        {"second name gone as well", 0x41, 0x1, "uImage.bin", 0x41, 5, true, true},
    };
    for (const RelaunchCase& c : astCases) {
        SCOPED_TRACE(c.pszName);
        DispatchBoard board(c.usType);
        const std::string strLink = board.strRunDir + "/ln" + c.pszStep;
        bool bLinkSeen = false;
        board.onRelaunch = [&]() {
            // The relaunched updater finds the package under its second name.
            bLinkSeen = ReadFileText(strLink) == ReadFileText(board.strBin);
            if (c.bRemovePackage) {
                unlink(board.strBin.c_str());
            }
            if (c.bRemoveLink) {
                unlink(strLink.c_str());
            }
            return c.iResult;
        };
        board.stTask.ulFlags = c.ulFlags;
        board.stTask.pszName = c.pszStep;
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_UpdateComponent(&board.stTask), c.iResult);
        const std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(bLinkSeen) << strOut;
        EXPECT_EQ(board.stTask.ulFlags, c.ulInstallerFlags);
        // Nothing of the relaunch's second name stays behind; the package keeps its bytes.
        EXPECT_FALSE(DispatchBoard::Exists(strLink));
        if (c.bRemoveLink) {
            EXPECT_FALSE(DispatchBoard::Exists(board.strBin));
            EXPECT_EQ(strOut.find("failed to rename"), std::string::npos) << strOut;
        } else {
            EXPECT_EQ(ReadFileText(board.strBin), std::string(20000, 'p'));
        }
    }
}

// A package directory of its own for the hard-link pieces.
class HardLinkFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.ok());
        m_strBin = m_dir / "Program.bin";
        WriteFileText(m_strBin, "package bytes");
    }
    static bool Exists(const std::string& strPath) { return access(strPath.c_str(), F_OK) == 0; }
    TempDir m_dir{"dispatch_test"};
    std::string m_strBin;
};

TEST_F(HardLinkFiles, ANameThatIsNoLongerThePackageIsLeftAlone) {
    // The child replaced the package by a new file: the step's name is the old one, renamed onto it.
    UPDATE_LINK_S stLink{};
    snprintf(stLink.szLinkPath, sizeof(stLink.szLinkPath), "%s/lnAll.bin", m_dir.path().c_str());
    snprintf(stLink.szBinPath, sizeof(stLink.szBinPath), "%s", m_strBin.c_str());
    ASSERT_EQ(UPDATE_CreateHardLink(&stLink), 0);
    unlink(m_strBin.c_str());
    WriteFileText(m_strBin, "new package");
    UPDATE_RestorePackageName(&stLink);
    EXPECT_EQ(ReadFileText(m_strBin), "package bytes");
    EXPECT_FALSE(Exists(stLink.szLinkPath));
}

TEST_F(HardLinkFiles, CreateHardLinkMakesASecondNameOrFails) {
    UPDATE_LINK_S stLink{};
    snprintf(stLink.szLinkPath, sizeof(stLink.szLinkPath), "%s/lnAll.bin", m_dir.path().c_str());
    snprintf(stLink.szBinPath, sizeof(stLink.szBinPath), "%s", m_strBin.c_str());
    testing::internal::CaptureStdout();
    ASSERT_EQ(UPDATE_CreateHardLink(&stLink), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    struct stat stA, stB;
    ASSERT_EQ(stat(stLink.szLinkPath, &stA), 0);
    ASSERT_EQ(stat(stLink.szBinPath, &stB), 0);
    EXPECT_EQ(stA.st_ino, stB.st_ino);

    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_CreateHardLink(&stLink), -1);  // the name exists already
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(strOut.rfind("failed to create hard link " + std::string(stLink.szLinkPath) + " for " +
                               m_strBin + ", error File exists",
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
