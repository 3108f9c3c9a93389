// The install plan on a fake board: what it plans, what its checker refuses before anything is
// erased, and how its runner orders the boot loader's write and the environment's re-seal.
#include "engine/plan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/plan_check.h"
#include "engine/plan_run.h"
#include "flash/boot_env.h"
#include "flash/mtd.h"
#include "flash/way.h"
#include "package/package.h"
#include "runtime/device.h"
#include "runtime/flash_guard.h"
#include "runtime/text.h"
#include "support/flash_fixture.h"
#include "support/fake_nodes.h"
#include "support/fake_seams.h"
#include "support/run_context_scope.h"
#include "support/test_files.h"
#include "version/gate.h"

namespace {

constexpr uint32_t kUbootIndex = 0;  // layout 7's entries: boot loader 0, kernel 3, program 4, updater 8
constexpr uint32_t kKernelIndex = 3;
constexpr uint32_t kUpdaterIndex = 8;

// A package file of the test: layout 7's table (flash_fixture's entries) and bytes to the end of the
// last entry; the boot loader entry holds a pattern.
struct Package {
    explicit Package(const TempDir& dir) : path(dir / "Program.bin") {
        uint32_t end = 0;
        for (const UPDATE_FILE_STRUCT_S& entry : fixture.astFiles) {
            end = std::max(end, entry.FileOffset + entry.FileLength);
        }
        bytes.assign(end, 0);
        for (size_t i = 0; i < bytes.size(); i++) {
            bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        EXPECT_TRUE(WriteFileBytes(path, bytes));
    }
    std::vector<uint8_t> Image(uint32_t index) const {
        const UPDATE_FILE_STRUCT_S& entry = fixture.astFiles[index];
        return {bytes.begin() + entry.FileOffset, bytes.begin() + entry.FileOffset + entry.FileLength};
    }
    flash_fixture::Fixture fixture;
    std::string path;
    std::vector<uint8_t> bytes;
};

UPDATE_PARAM_S Request(uint16_t type, uint16_t check = 0) {
    UPDATE_PARAM_S param{};
    param.UpdateType = type;
    param.CheckFlag = check;
    return param;
}

UPDATE_PLAN_S Plan(const Package& pkg, uint16_t type, uint16_t check = 0, int rootfs = FLASH_ROOTFS_JFFS2) {
    UPDATE_PLAN_S plan;
    UPDATE_PARAM_S param = Request(type, check);
    UPDATE_BuildPlan(&param, pkg.fixture.astFiles, &pkg.fixture.stLayout, rootfs, pkg.path.c_str(),
                     pkg.bytes.size(), &plan);
    return plan;
}

struct PlanTest : ::testing::Test {
    TempDir dir{"plan_test"};
    FakeCalls calls;
    FakeProcesses processes{&calls};
    FakeClock clock{&calls};
    FileMtdNodes nodes{dir};
    FLASH_DeviceNodesScope nodesScope{nodes};
    Package pkg{dir};
    void SetUp() override { UPDATE_ClearFlashIncomplete(); }
    void TearDown() override { UPDATE_ClearFlashIncomplete(); }
    // The checks of the whole plan, with their console text.
    int Check(const UPDATE_PLAN_S& plan, uint16_t type, std::string* out) {
        testing::internal::CaptureStdout();
        int result = UPDATE_CheckPlan(&plan, type, pkg.fixture.astFiles, &pkg.fixture.stLayout);
        *out = testing::internal::GetCapturedStdout();
        return result;
    }
};

TEST_F(PlanTest, StepsRowsAndWaysFollowTheRequest) {
    UPDATE_PLAN_S plan = Plan(pkg, UPDATE_TYPE_ALL | UPDATE_TYPE_UBOOT, 0, FLASH_ROOTFS_YAFFS2);
    ASSERT_EQ(2u, plan.ulStepCount);
    EXPECT_STREQ("All.bin", plan.astSteps[0].pszName);
    EXPECT_STREQ("Uboot.bin", plan.astSteps[1].pszName);
    const UPDATE_PLAN_WRITE_S& kernel = plan.astSteps[0].astWrites[0];
    EXPECT_EQ(UPDATE_ROW_WRITE, kernel.iRow);
    EXPECT_STREQ("/dev/mtd4", kernel.pszDev);
    EXPECT_EQ(pkg.fixture.astFiles[kKernelIndex].FileOffset, kernel.ulFileOffset);
    EXPECT_EQ(pkg.fixture.astFiles[kKernelIndex].FileLength, kernel.ulFileLength);
    EXPECT_EQ(FLASH_WAY_NAND_PAGES, kernel.iWay);
    // On a yaffs2 board the program goes with its spare bytes.
    EXPECT_EQ(FLASH_WAY_NAND_OOB, plan.astSteps[0].astWrites[1].iWay);
    EXPECT_EQ(UPDATE_ROW_IDLE, plan.astSteps[0].astWrites[4].iRow);  // no boot loader in "All.bin"
    EXPECT_EQ(UPDATE_ROW_WRITE, plan.astSteps[1].astWrites[4].iRow);
    EXPECT_TRUE(UPDATE_PlanWritesUboot(&plan));
    // With the updater bit and an updater in the package, the package's updater installs each step.
    plan = Plan(pkg, UPDATE_TYPE_ALL | UPDATE_TYPE_UBOOT | UPDATE_TYPE_UPDATE);
    EXPECT_TRUE(plan.astSteps[0].bRelaunch);
    EXPECT_FALSE(UPDATE_PlanWritesUboot(&plan));
    EXPECT_EQ(1U << kUpdaterIndex, plan.ulImages);
}

// The operator is asked when this process writes the boot loader, and only then.
TEST_F(PlanTest, TheBootLoaderQuestionGoesWithEveryPlanThatWritesIt) {
    const struct {
        uint16_t type;
        uint16_t check;
        bool updater;
        bool ask;
    } cases[] = {
        {UPDATE_TYPE_UBOOT, 0, true, true},
        {UPDATE_TYPE_ALL | UPDATE_TYPE_UBOOT, 0, true, true},
        {UPDATE_TYPE_UBOOT | UPDATE_TYPE_UPDATE, 0, true, false},  // the package's updater asks
        {UPDATE_TYPE_UBOOT | UPDATE_TYPE_UPDATE, 0, false, true},  // no updater: this process writes it
        {UPDATE_TYPE_UBOOT | UPDATE_TYPE_UPDATE, 1, false, false},
        {UPDATE_TYPE_UBOOT, 1, true, true},
        {UPDATE_TYPE_ALL, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " check " + std::to_string(c.check));
        pkg.fixture.astFiles[kUpdaterIndex].FileLength = c.updater ? 108 : 0;
        EXPECT_EQ(c.ask, Plan(pkg, c.type, c.check).bAskUboot);
    }
}

// Every entry the run reads lies in the data region of the one package file; otherwise nothing is
// erased. An entry the run does not read is not looked at.
TEST_F(PlanTest, EveryEntryLiesInsideThePackageFile) {
    const uint32_t size = static_cast<uint32_t>(pkg.bytes.size());
    const struct {
        const char* name;
        uint32_t index;
        uint32_t offset;
        uint32_t length;
        int result;
    } cases[] = {
        {"kernel to the last byte", kKernelIndex, size - 10, 10, 0},
        {"kernel one byte past the end", kKernelIndex, size - 10, 11, -1},
        {"kernel far past the end", kKernelIndex, 0xfffff000u, 0x2000, -1},
        {"kernel in the head, not covered by the CRC", kKernelIndex, 100, 10, -1},
        {"boot loader past the end, not requested", kUbootIndex, size, 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Package local(dir);
        local.fixture.astFiles[c.index].FileOffset = c.offset;
        local.fixture.astFiles[c.index].FileLength = c.length;
        UPDATE_PLAN_S plan = Plan(local, UPDATE_TYPE_ALL);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, UPDATE_CheckPlanEntries(&plan, local.fixture.astFiles));
        std::string out = testing::internal::GetCapturedStdout();
        if (c.result != 0) {
            EXPECT_EQ("package entry image" + std::to_string(c.index) + " (offset " +
                          std::to_string(c.offset) + ", length " + std::to_string(c.length) +
                          ") lies outside the package's data (" + std::to_string(size) +
                          " bytes), nothing written.\n",
                      out);
        }
    }
    // A check answers for the whole update: the entries the package's updater would write count too.
    Package local(dir);
    local.fixture.astFiles[kKernelIndex].FileLength = size;
    UPDATE_PLAN_S plan = Plan(local, UPDATE_TYPE_ALL | UPDATE_TYPE_UPDATE, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_CheckPlanEntries(&plan, local.fixture.astFiles));
    testing::internal::GetCapturedStdout();
}

// A request the board's layout cannot serve is refused with its reason, before anything is touched.
TEST_F(PlanTest, TheLayoutServesEveryRequestedComponent) {
    std::string out;
    // "tvconfig" on layout 7: the parser leaves only the updater bit.
    UPDATE_PLAN_S plan = Plan(pkg, UPDATE_TYPE_UPDATE);
    EXPECT_EQ(-1, Check(plan, UPDATE_TYPE_UPDATE, &out));
    EXPECT_EQ("no component of the request is served by this board's layout, nothing written.\n", out);
    // A TV configuration request that reaches a layout without its partition.
    plan = Plan(pkg, UPDATE_TYPE_PROGRAM | UPDATE_TYPE_TVCONFIG);
    EXPECT_EQ(-1, Check(plan, UPDATE_TYPE_PROGRAM | UPDATE_TYPE_TVCONFIG, &out));
    EXPECT_EQ("this board's layout has no partition for TvConfig.bin, nothing written.\n", out);
    EXPECT_TRUE(calls.empty());
    plan = Plan(pkg, UPDATE_TYPE_ALL);
    EXPECT_EQ(0, Check(plan, UPDATE_TYPE_ALL, &out)) << out;
}

// An image that does not fit its partition in its way's form, and a board whose root file system cannot
// be told, are refused before the first erase of the run, whichever step the write belongs to.
TEST_F(PlanTest, EveryWriteIsCheckedBeforeTheFirstErase) {
    std::string out;
    nodes.sizes["/dev/mtd1"] = 0x20000;
    pkg.fixture.astFiles[kUbootIndex].FileLength = 0x20001;
    UPDATE_PLAN_S plan = Plan(pkg, UPDATE_TYPE_ALL | UPDATE_TYPE_UBOOT);
    EXPECT_EQ(-1, UPDATE_CheckPlanWrites(&plan, &pkg.fixture.stLayout));
    plan = Plan(pkg, UPDATE_TYPE_ALL | UPDATE_TYPE_UBOOT, 0, FLASH_ROOTFS_UNKNOWN);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DEVICE_PROBE_FAILED, UPDATE_CheckPlanWrites(&plan, &pkg.fixture.stLayout));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos,
              out.find("cannot tell the root file system (kernel command line not read), mtd:"))
        << out;
    // Nothing was run, nothing erased.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(0, UPDATE_IsFlashIncomplete());
    // The package's updater checks its own writes: a relaunching plan leaves them to it.
    plan = Plan(pkg, UPDATE_TYPE_ALL | UPDATE_TYPE_UBOOT | UPDATE_TYPE_UPDATE);
    EXPECT_EQ(0, UPDATE_CheckPlanWrites(&plan, &pkg.fixture.stLayout));
}

// The environment's re-seal: after the boot loader is written and reads back as the package's, and
// not at all when the write fails or reads back otherwise; until then both copies stay as they were.
struct ResealTest : PlanTest {
    std::vector<uint8_t> envBefore;
    void SetUp() override {
        PlanTest::SetUp();
        UPDATE_CopyText(g_szImagePubVersion, "R1122P01");  // an old package: the large area
        envBefore.assign(ENV_SIZE_LARGE, 0x41);
        ASSERT_TRUE(WriteFileBytes(nodes.File("/dev/mtd2"), envBefore));
        ASSERT_TRUE(WriteFileBytes(nodes.File("/dev/mtd7"), envBefore));
    }
    int Run(uint16_t type) {
        UPDATE_PLAN_S plan = Plan(pkg, type);
        plan.bReseal = true;
        UPDATE_PARAM_S param = Request(type);
        UPDATE_TASK_S task{};
        task.pstParam = &param;
        task.pszBinFile = pkg.path.c_str();
        task.pstFileStruct = pkg.fixture.astFiles;
        task.pstPlan = &plan;
        const std::string rate = dir / "rate";
        RunContextScope context({rate.c_str(), "", ""});
        const FLASH_LAYOUT_S* inForce = g_pstFlashLayout;
        g_pstFlashLayout = &pkg.fixture.stLayout;
        testing::internal::CaptureStdout();
        int result = UPDATE_RunStepWrites(&task, &plan.astSteps[0], &pkg.fixture.stLayout);
        out = testing::internal::GetCapturedStdout();
        g_pstFlashLayout = inForce;
        return result;
    }
    bool Resealed() {
        std::vector<uint8_t> env = ReadFileBytes(nodes.File("/dev/mtd2"));
        std::vector<uint8_t> bak = ReadFileBytes(nodes.File("/dev/mtd7"));
        return env != envBefore && UPDATE_EnvCopyValid(env.data(), ENV_SIZE_LARGE) == 1 &&
               UPDATE_EnvCopyValid(bak.data(), ENV_SIZE_LARGE) == 1;
    }
    std::string out;
};

TEST_F(ResealTest, FollowsTheBootLoaderWrittenAndReadBack) {
    bool bResealedEarly = false;
    bool bWritten = false;
    // The write tool puts the package's boot loader into the partition.
    processes.onExec = [&](const std::vector<std::string>& words) {
        // The slave boot loader that follows in the same step is written after the re-seal.
        if (words[0] == DEVICE_TOOL_NANDWRITE && words[2] == "/dev/mtd1") {
            bResealedEarly = bResealedEarly || Resealed();
            bWritten = WriteFileBytes(nodes.File("/dev/mtd1"), pkg.Image(kUbootIndex));
        }
        return 0;
    };
    EXPECT_EQ(0, Run(UPDATE_TYPE_UBOOT)) << out;
    EXPECT_TRUE(bWritten);
    EXPECT_FALSE(bResealedEarly) << "re-sealed before the boot loader was written";
    EXPECT_TRUE(Resealed()) << out;
    EXPECT_NE(std::string::npos, out.find("\nsuccess to update envcrc bakenvcrc. ")) << out;
}

TEST_F(ResealTest, NotAfterAFailedWriteNorAfterADifferentReadBack) {
    processes.onExec = [](const std::vector<std::string>& words) {
        return words[0] == DEVICE_TOOL_NANDWRITE ? 1 : 0;
    };
    EXPECT_NE(0, Run(UPDATE_TYPE_UBOOT | UPDATE_TYPE_CONFIG));
    EXPECT_FALSE(Resealed());
    EXPECT_EQ(envBefore, ReadFileBytes(nodes.File("/dev/mtd2")));
    EXPECT_EQ(envBefore, ReadFileBytes(nodes.File("/dev/mtd7")));
    // The boot loader's partition is named; the configuration after it is not erased.
    EXPECT_STREQ("/dev/mtd1", UPDATE_FlashIncompleteDev());
    for (const std::string& call : calls) {
        EXPECT_EQ(std::string::npos, call.find("/dev/mtd3")) << call;
    }

    UPDATE_ClearFlashIncomplete();
    calls.clear();
    processes.onExec = nullptr;  // written, but the partition holds something else
    EXPECT_EQ(-1, Run(UPDATE_TYPE_UBOOT));
    EXPECT_FALSE(Resealed());
    EXPECT_NE(std::string::npos, out.find("/dev/mtd1 does not read back as written (at byte 0).\n")) << out;
}

}  // namespace
