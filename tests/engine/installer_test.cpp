// Flash steps of an installation step on a fake board: order, progress values, remount, and which
// failures end the step.
#include "engine/installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "engine/plan.h"
#include "engine/plan_run.h"
#include "flash/mtd.h"
#include "flash/way.h"
#include "runtime/clock.h"
#include "runtime/device.h"
#include "runtime/files.h"
#include "runtime/flash_guard.h"
#include "runtime/process.h"
#include "runtime/progress.h"
#include "runtime/run_dir.h"
#include "support/fake_nodes.h"
#include "support/fake_seams.h"
#include "support/flash_board.h"
#include "support/flash_fixture.h"
#include "support/run_context_scope.h"
#include "support/test_files.h"

namespace {

// The run of these cases keeps its files in "/tmp": its staged updater is "/tmp/busybox".
const UPDATE_RunDirScope g_stRunDir("/tmp");

using flash_fixture::Erase;
using flash_fixture::Events;
using flash_fixture::Lines;
using flash_fixture::Write;
using flash_fixture::Written;

// The flash steps of the task, as its plan has them, on the fake board, with the fixture's layout in
// force; the events seen.
struct StepRun {
    int result;
    std::vector<std::string> events;
};
StepRun WriteSteps(const UPDATE_TASK_S& task, const FLASH_LAYOUT_S& layout, bool unreadCmdline = false) {
    TempDir dir("installer_test");
    EXPECT_TRUE(dir.ok());
    flash_fixture::Board board(dir);
    board.unreadCmdline = unreadCmdline;
    FakeBoardScope<flash_fixture::Board> seams(board);
    RunContextScope context({board.RateFile(), "", ""});
    const FLASH_LAYOUT_S* inForce = g_pstFlashLayout;
    g_pstFlashLayout = &layout;
    UPDATE_ClearFlashIncomplete();
    UPDATE_PLAN_STEP_S step{};
    step.ulFlags = task.ulFlags;
    UPDATE_BuildPlanStep(task.pstFileStruct, &layout, FLASH_ProbeRootfs(), &step);
    int result = UPDATE_RunStepWrites(&task, &step, &layout);
    UPDATE_ClearFlashIncomplete();
    g_pstFlashLayout = inForce;
    return {result, board.Seen()};
}

// The fixture's layout and table with the installation task of one step over them.
struct Fixture : flash_fixture::Fixture {
    UPDATE_PARAM_S stParam{};
    UPDATE_TASK_S stTask{};
    explicit Fixture(bool bNoSlaves = false) : flash_fixture::Fixture(bNoSlaves) {
        // Each row is a run of its own: the percentage starts again from 0.
        memset(&g_stUpdateProgress, 0, sizeof(g_stUpdateProgress));
        stTask.pstParam = &stParam;
        stTask.pszName = "All.bin";
        stTask.pszBinFile = pszBinFile;
        stTask.pstFileStruct = astFiles;
    }
};

const std::string kKernel = Write("/dev/mtd4", 0x800000, 3);
const std::string kProgram = Write("/dev/mtd5", 0x55e0000, 4);
const std::string kUboot = Write("/dev/mtd1", 0xc0000, 0);

// The same writes as the board's tools run them; the configuration partition is only erased, after the
// remount of its file system.
const std::string kKernelRun = Written("/dev/mtd4", 3);
const std::string kProgramRun = Written("/dev/mtd5", 4);
const std::string kActiveXRun = Written("/dev/mtd6", 5);
const std::string kUbootRun = Written("/dev/mtd1", 0);
const std::string kRemount = "system mount -o remount,ro -t jffs2 /dev/mtdblock3 /var/runtime";
const std::string kConfigRun = Erase("/dev/mtd3");

struct StepCase {
    const char* pszName;
    uint32_t ulFlags;
    const char* pszFailingDev;
    int iResult;
    std::vector<std::string> events;
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.pszName;
}

const StepCase kCases[] = {
    {"all",
     UPDATE_TYPE_ALL | UPDATE_TYPE_UPDATE,
     "",
     0,
     {kKernelRun, "rate 60", kProgramRun, "rate 65", "rate 70", kActiveXRun, "rate 80", "rate 85"}},
    {"kernel_failure_ends_before_program",
     UPDATE_TYPE_ALL,
     "/dev/mtd4",
     flash_fixture::kWriteFailure,
     {Erase("/dev/mtd4")}},
    {"program_failure_ends_the_step",
     UPDATE_TYPE_ALL,
     "/dev/mtd5",
     flash_fixture::kWriteFailure,
     {kKernelRun, "rate 60", Erase("/dev/mtd5")}},
    // A failed web plug-in write is a failure: the boot loader after it is not erased.
    {"web_plugin_failure_ends_the_step",
     UPDATE_TYPE_UIMAGE | UPDATE_TYPE_ACTIVEX | UPDATE_TYPE_UBOOT,
     "/dev/mtd6",
     flash_fixture::kWriteFailure,
     {kKernelRun, "rate 60", "rate 65", "rate 70", Erase("/dev/mtd6")}},
    {"uboot_failure_ends_the_step",
     UPDATE_TYPE_UBOOT | UPDATE_TYPE_CONFIG,
     "/dev/mtd1",
     flash_fixture::kWriteFailure,
     {"rate 60", "rate 65", "rate 70", "rate 80", Erase("/dev/mtd1")}},
    {"config_remounts_first",
     UPDATE_TYPE_CONFIG,
     "",
     0,
     {"rate 60", "rate 65", "rate 70", "rate 80", "rate 85", kRemount, kConfigRun}},
    {"config_failure_goes_on",
     UPDATE_TYPE_CONFIG,
     "/dev/mtd3",
     0,
     {"rate 60", "rate 65", "rate 70", "rate 80", "rate 85", kRemount, kConfigRun}},
    {"oem_alone_writes_nothing",
     UPDATE_TYPE_OEM,
     "",
     0,
     {"rate 60", "rate 65", "rate 70", "rate 80", "rate 85"}},
    {"slave_bits_without_slave_partitions_write_nothing",
     UPDATE_TYPE_SLAVE_KERNEL | UPDATE_TYPE_SLAVE_UBOOT,
     "",
     0,
     {"rate 60", "rate 65", "rate 70", "rate 80", "rate 85"}},
    // The layout in force has no TV configuration partition: nothing is written to a missing device.
    {"tvconfig_without_partition_fails",
     UPDATE_TYPE_PROGRAM | UPDATE_TYPE_TVCONFIG,
     "",
     -1,
     {"rate 60", kProgramRun, "rate 65"}},
};

class FlashStepsTest : public ::testing::TestWithParam<StepCase> {};

// The slave rows' progress values close every step that went through.
std::vector<std::string> WithSlaveRates(const std::vector<std::string>& events) {
    std::vector<std::string> lines = Lines(events);
    lines.push_back("rate 90");
    lines.push_back("rate 95");
    return lines;
}

TEST_P(FlashStepsTest, OrderProgressAndFailures) {
    const StepCase& c = GetParam();
    Fixture f(/*bNoSlaves=*/true);
    f.stTask.ulFlags = c.ulFlags;
    flash_fixture::FailingDev() = c.pszFailingDev;
    testing::internal::CaptureStdout();
    StepRun r = WriteSteps(f.stTask, f.stLayout);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.iResult, r.result);
    EXPECT_EQ(c.iResult == 0 ? WithSlaveRates(c.events) : Lines(c.events), r.events);
}

// On a board with a slave, the slave images follow the main components in the same step, each after
// its erase; a failing slave write ends the step.
TEST(FlashStepsSlaveTest, SlaveImagesFollowTheMainComponents) {
    Fixture f;
    f.stTask.ulFlags = UPDATE_TYPE_UIMAGE;
    testing::internal::CaptureStdout();
    StepRun r = WriteSteps(f.stTask, f.stLayout);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(Lines({kKernelRun, "rate 60", "rate 65", "rate 70", "rate 80", "rate 85",
                     Written("/dev/mtd10", 12), "rate 90", "rate 95"}),
              r.events);

    Fixture g;
    g.stTask.ulFlags = UPDATE_TYPE_UIMAGE;
    flash_fixture::FailingDev() = "/dev/mtd10";
    testing::internal::CaptureStdout();
    r = WriteSteps(g.stTask, g.stLayout);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(flash_fixture::kWriteFailure, r.result);
    EXPECT_EQ(Lines({kKernelRun, "rate 60", "rate 65", "rate 70", "rate 80", "rate 85", Erase("/dev/mtd10")}),
              r.events);
}

// A writer that cannot tell the root file system writes nothing; even the rows whose write failures
// are not examined end the step then, instead of going on as if it had been written. The remount,
// which asks the same, mounts nothing.
TEST(FlashStepsProbeTest, AnUnknownRootFileSystemEndsEveryRow) {
    const struct {
        uint32_t ulFlags;
        std::vector<std::string> events;
    } astCases[] = {
        {UPDATE_TYPE_ACTIVEX | UPDATE_TYPE_UBOOT, {"rate 60", "rate 65", "rate 70"}},
        {UPDATE_TYPE_CONFIG, {"rate 60", "rate 65", "rate 70", "rate 80", "rate 85"}},
        {UPDATE_TYPE_PROGRAM | UPDATE_TYPE_ACTIVEX, {"rate 60"}},
    };
    for (const auto& c : astCases) {
        SCOPED_TRACE(c.ulFlags);
        Fixture f(/*bNoSlaves=*/true);
        f.stTask.ulFlags = c.ulFlags;
        testing::internal::CaptureStdout();
        StepRun r = WriteSteps(f.stTask, f.stLayout, /*unreadCmdline=*/true);
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(DEVICE_PROBE_FAILED, r.result);
        EXPECT_EQ(c.events, r.events);
        EXPECT_NE(std::string::npos,
                  console.find("cannot tell the root file system (kernel command line not read), mtd:"))
            << console;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, FlashStepsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.pszName; });

// Sub-images the package does not carry (length 0), by entry index of layout 7: uboot 0, config 2,
// kernel 3, program 4, web plug-in 5, updater 8, slave uboot 11, slave kernel 12, slave program 13.
struct AbsentCase {
    const char* pszName;
    uint32_t ulFlags;
    std::vector<uint32_t> absent;
    std::vector<std::string> events;
};

void PrintTo(const AbsentCase& c, std::ostream* os) {
    *os << c.pszName;
}

const AbsentCase kAbsentCases[] = {
    {"all_with_only_a_kernel_writes_the_kernel_alone",
     UPDATE_TYPE_ALL,
     {4, 5},
     {kKernelRun, "rate 60", "rate 65", "rate 70", "rate 80", "rate 85"}},
    {"absent_kernel_leaves_its_partition_and_the_step_goes_on",
     UPDATE_TYPE_ALL,
     {3},
     {"rate 60", kProgramRun, "rate 65", "rate 70", kActiveXRun, "rate 80", "rate 85"}},
    {"absent_boot_loader_is_not_written",
     UPDATE_TYPE_UBOOT,
     {0},
     {"rate 60", "rate 65", "rate 70", "rate 80", "rate 85"}},
    // The configuration step only erases: it runs without a sub-image as before.
    {"configuration_is_erased_without_an_image",
     UPDATE_TYPE_CONFIG,
     {2},
     {"rate 60", "rate 65", "rate 70", "rate 80", "rate 85", kRemount, kConfigRun}},
};

class AbsentImagesTest : public ::testing::TestWithParam<AbsentCase> {};

TEST_P(AbsentImagesTest, AreSkippedAndTheirPartitionsUntouched) {
    const AbsentCase& c = GetParam();
    Fixture f(/*bNoSlaves=*/true);
    f.stTask.ulFlags = c.ulFlags;
    for (uint32_t i : c.absent) {
        f.astFiles[i].FileLength = 0;
    }
    testing::internal::CaptureStdout();
    StepRun r = WriteSteps(f.stTask, f.stLayout);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(WithSlaveRates(c.events), r.events);
    if (c.ulFlags != UPDATE_TYPE_CONFIG) {
        EXPECT_NE(std::string::npos, console.find(" left as it is\n")) << console;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, AbsentImagesTest, ::testing::ValuesIn(kAbsentCases),
                         [](const ::testing::TestParamInfo<AbsentCase>& info) { return info.param.pszName; });

TEST(RequestedImages, ASingleComponentWithoutItsImageIsRefused) {
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint32_t> absent;
        int result;
        const char* message;
    } cases[] = {
        {"all with only a kernel", 0xe3, {4, 5, 12, 13}, 0, ""},
        {"program without its image",
         0x42,
         {4},
         -1,
         "package has no image for Program.bin, nothing written.\n"},
        {"kernel alone, slave kernel absent", 0x1, {12}, 0, ""},
        {"all and the boot loader, boot loader absent",
         0xa7,
         {0},
         -1,
         "package has no image for Uboot.bin, nothing written.\n"},
        {"slave program alone",
         0x400,
         {13},
         -1,
         "package has no image for SlaveProgram.bin, nothing written.\n"},
        {"web plug-in alone", 0x20, {5}, -1, "package has no image for Activex.bin, nothing written.\n"},
        {"configuration needs no image", 0x8, {2}, 0, ""},
        // Without all of "all", each bit is a step of its own.
        {"kernel and web plug-in, kernel absent",
         0x21,
         {3},
         -1,
         "package has no image for uImage.bin, nothing written.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (uint32_t i : c.absent) {
            f.astFiles[i].FileLength = 0;
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, UPDATE_CheckRequestedImages(c.type, f.astFiles, &f.stLayout));
        EXPECT_EQ(c.message, testing::internal::GetCapturedStdout());
    }
}

// The sub-images a request reads on layout 7 (uboot 0, config 2, kernel 3, program 4, web plug-in 5,
// neutral logo 7, updater 8, customisation 10, slave boot loader 11, slave kernel 12, slave program 13):
// what the signature check of its run hashes.
TEST(RunImages, EveryStepNamesTheSubImagesItReads) {
    auto bits = [](std::initializer_list<uint32_t> l) {
        uint32_t ul = 0;
        for (uint32_t i : l) {
            ul |= 1U << i;
        }
        return ul;
    };
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint32_t> absent;
        uint32_t images;
    } cases[] = {
        {"all, installed here", 0xa3, {}, bits({3, 4, 5, 7, 10, 12, 13})},
        {"all with the updater: the updater alone", 0xe3, {}, bits({8})},
        {"all with the updater bit, package without one", 0xe3, {8}, bits({3, 4, 5, 7, 10, 12, 13})},
        {"kernel", 0x1, {}, bits({3, 7, 10, 12})},
        {"kernel, no customisation", 0x1, {10}, bits({3, 12})},
        {"kernel, no slave kernel image", 0x1, {12}, bits({3, 7, 10})},
        {"boot loader: never the customisation", 0x4, {}, bits({0, 11})},
        {"configuration: erased, only the customisation read", 0x8, {}, bits({7, 10})},
        {"boot loader and kernel, a step each", 0x5, {}, bits({0, 3, 7, 10, 11, 12})},
        {"web plug-in and updater bit: the updater alone", 0x60, {}, bits({8})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (uint32_t i : c.absent) {
            f.astFiles[i].FileLength = 0;
        }
        EXPECT_EQ(c.images, UPDATE_RequestImages(c.type, f.astFiles, &f.stLayout));
    }
}

TEST(RequestedImages, TheUpdaterEntryDecidesARelaunch) {
    Fixture f;
    EXPECT_EQ(1, UPDATE_PackageHasUpdater(f.astFiles, &f.stLayout));
    f.astFiles[8].FileLength = 0;
    EXPECT_EQ(0, UPDATE_PackageHasUpdater(f.astFiles, &f.stLayout));
}

}  // namespace
