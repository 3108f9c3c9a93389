// Flash steps of an installation step: order, progress values, remount, and which failures end the step.
#include "engine/installer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/device.h"
#include "slave/flash_fixture.h"

namespace {

using flash_fixture::Events;
using flash_fixture::Write;

// The fixture's layout and table with the installation task of one step over them.
struct Fixture : flash_fixture::Fixture {
    UPDATE_PARAM_S stParam{};
    UPDATE_TASK_S stTask{};
    Fixture() {
        stTask.pstParam = &stParam;
        stTask.pszName = "All.bin";
        stTask.pszBinFile = pszBinFile;
        stTask.pstFileStruct = astFiles;
    }
};

const std::string kKernel = Write("/dev/mtd4", 0x800000, 3);
const std::string kProgram = Write("/dev/mtd5", 0x55e0000, 4);
const std::string kActiveX = Write("/dev/mtd6", 0x800000, 5);
const std::string kUboot = Write("/dev/mtd1", 0xc0000, 0);
const std::string kConfig = Write("/dev/mtd3", 0xa00000, 2);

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
     {kKernel, "rate 60", kProgram, "rate 65", "rate 70", kActiveX, "rate 80", "rate 85"}},
    {"kernel_failure_ends_before_program",
     UPDATE_TYPE_ALL,
     "/dev/mtd4",
     flash_fixture::kWriteFailure,
     {kKernel}},
    {"program_failure_ends_the_step",
     UPDATE_TYPE_ALL,
     "/dev/mtd5",
     flash_fixture::kWriteFailure,
     {kKernel, "rate 60", kProgram}},
    {"web_plugin_failure_goes_on",
     UPDATE_TYPE_UIMAGE | UPDATE_TYPE_ACTIVEX | UPDATE_TYPE_UBOOT,
     "/dev/mtd6",
     0,
     {kKernel, "rate 60", "rate 65", "rate 70", kActiveX, "rate 80", kUboot, "rate 85"}},
    {"uboot_failure_ends_the_step",
     UPDATE_TYPE_UBOOT | UPDATE_TYPE_CONFIG,
     "/dev/mtd1",
     flash_fixture::kWriteFailure,
     {"rate 60", "rate 65", "rate 70", "rate 80", kUboot}},
    {"config_remounts_first",
     UPDATE_TYPE_CONFIG,
     "",
     0,
     {"rate 60", "rate 65", "rate 70", "rate 80", "rate 85", "remount", kConfig}},
    {"config_failure_goes_on",
     UPDATE_TYPE_CONFIG,
     "/dev/mtd3",
     0,
     {"rate 60", "rate 65", "rate 70", "rate 80", "rate 85", "remount", kConfig}},
    {"oem_alone_writes_nothing",
     UPDATE_TYPE_OEM,
     "",
     0,
     {"rate 60", "rate 65", "rate 70", "rate 80", "rate 85"}},
    {"slave_bits_are_not_flash_steps",
     UPDATE_TYPE_SLAVE_KERNEL | UPDATE_TYPE_SLAVE_UBOOT,
     "",
     0,
     {"rate 60", "rate 65", "rate 70", "rate 80", "rate 85"}},
    // The layout in force has no TV configuration partition: nothing is written to a missing device.
    {"tvconfig_without_partition_fails",
     UPDATE_TYPE_PROGRAM | UPDATE_TYPE_TVCONFIG,
     "",
     -1,
     {"rate 60", kProgram, "rate 65"}},
};

class FlashStepsTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(FlashStepsTest, OrderProgressAndFailures) {
    const StepCase& c = GetParam();
    Fixture f;
    f.stTask.ulFlags = c.ulFlags;
    flash_fixture::FailingDev() = c.pszFailingDev;
    const UPDATE_INSTALL_OPS_S stOps = [&] {
        UPDATE_INSTALL_OPS_S st{};
        st.pfnWrite = flash_fixture::RecordWrite;
        st.pfnRate = flash_fixture::RecordRate;
        st.pfnRemount = flash_fixture::RecordRemount;
        return st;
    }();
    EXPECT_EQ(c.iResult, UPDATE_WriteComponentsWith(&f.stTask, &f.stLayout, stOps));
    EXPECT_EQ(c.events, Events());
}

// A writer that cannot tell the root file system writes nothing; even the rows whose write failures
// are not examined end the step then, instead of going on as if it had been written.
int WriteWithoutRootfs(const char* pszDev, const char* pszBinFile, uint32_t ulPartSize, uint32_t ulFlashType,
                       uint32_t ulFileOffset, uint32_t ulFileLength, uint32_t ulFlashOffset) {
    flash_fixture::RecordWrite(pszDev, pszBinFile, ulPartSize, ulFlashType, ulFileOffset, ulFileLength,
                               ulFlashOffset);
    return DEVICE_PROBE_FAILED;
}

TEST(FlashStepsProbeTest, AnUnknownRootFileSystemEndsEveryRow) {
    const struct {
        uint32_t ulFlags;
        std::vector<std::string> events;
    } astCases[] = {
        {UPDATE_TYPE_ACTIVEX | UPDATE_TYPE_UBOOT, {"rate 60", "rate 65", "rate 70", kActiveX}},
        {UPDATE_TYPE_CONFIG, {"rate 60", "rate 65", "rate 70", "rate 80", "rate 85", "remount", kConfig}},
        {UPDATE_TYPE_PROGRAM | UPDATE_TYPE_ACTIVEX, {"rate 60", kProgram}},
    };
    for (const auto& c : astCases) {
        SCOPED_TRACE(c.ulFlags);
        Fixture f;
        f.stTask.ulFlags = c.ulFlags;
        const UPDATE_INSTALL_OPS_S stOps = [&] {
            UPDATE_INSTALL_OPS_S st{};
            st.pfnWrite = WriteWithoutRootfs;
            st.pfnRate = flash_fixture::RecordRate;
            st.pfnRemount = flash_fixture::RecordRemount;
            return st;
        }();
        EXPECT_EQ(DEVICE_PROBE_FAILED, UPDATE_WriteComponentsWith(&f.stTask, &f.stLayout, stOps));
        EXPECT_EQ(c.events, Events());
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
     {kKernel, "rate 60", "rate 65", "rate 70", "rate 80", "rate 85"}},
    {"absent_kernel_leaves_its_partition_and_the_step_goes_on",
     UPDATE_TYPE_ALL,
     {3},
     {"rate 60", kProgram, "rate 65", "rate 70", kActiveX, "rate 80", "rate 85"}},
    {"absent_boot_loader_is_not_written",
     UPDATE_TYPE_UBOOT,
     {0},
     {"rate 60", "rate 65", "rate 70", "rate 80", "rate 85"}},
    // The configuration step only erases: it runs without a sub-image as before.
    {"configuration_is_erased_without_an_image",
     UPDATE_TYPE_CONFIG,
     {2},
     {"rate 60", "rate 65", "rate 70", "rate 80", "rate 85", "remount",
      "write /dev/mtd3 /pkg/Program.bin size=0xa00000 type=2 off=6096 len=0 flash=0x40000"}},
};

class AbsentImagesTest : public ::testing::TestWithParam<AbsentCase> {};

TEST_P(AbsentImagesTest, AreSkippedAndTheirPartitionsUntouched) {
    const AbsentCase& c = GetParam();
    Fixture f;
    f.stTask.ulFlags = c.ulFlags;
    for (uint32_t i : c.absent) {
        f.astFiles[i].FileLength = 0;
    }
    const UPDATE_INSTALL_OPS_S stOps = [&] {
        UPDATE_INSTALL_OPS_S st{};
        st.pfnWrite = flash_fixture::RecordWrite;
        st.pfnRate = flash_fixture::RecordRate;
        st.pfnRemount = flash_fixture::RecordRemount;
        return st;
    }();
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, UPDATE_WriteComponentsWith(&f.stTask, &f.stLayout, stOps));
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.events, Events());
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

TEST(StepCheck, EveryWriteThatWouldEndTheStepIsCheckedBeforeAnyIsMade) {
    struct Case {
        const char* name;
        uint32_t flags;
        const char* refusedDev;
        int result;
        std::vector<std::string> checks;
    } cases[] = {
        // The web plug-in's and the configuration's results do not end a step: they are not checked.
        {"all", UPDATE_TYPE_ALL, "", 0, {kKernel, kProgram}},
        {"program refused after the kernel's check", UPDATE_TYPE_ALL, "/dev/mtd5", -1, {kKernel, kProgram}},
        {"boot loader", UPDATE_TYPE_UBOOT | UPDATE_TYPE_CONFIG, "", 0, {kUboot}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.stTask.ulFlags = c.flags;
        flash_fixture::FailingDev() = c.refusedDev;
        EXPECT_EQ(
            c.result,
            UPDATE_CheckComponentsWith(&f.stTask, &f.stLayout, flash_fixture::RecordWrite) == 0 ? 0 : -1);
        EXPECT_EQ(c.checks, Events());
    }
    // A slave image that cannot be written ends the check as well.
    Fixture f;
    f.stTask.ulFlags = UPDATE_TYPE_ALL;
    flash_fixture::FailingDev() = "/dev/mtd11";
    EXPECT_EQ(-1, UPDATE_CheckSlaveWith(f.stTask.ulFlags, f.stTask.pszBinFile, f.stTask.pstFileStruct,
                                        &f.stLayout, flash_fixture::RecordWrite));
    EXPECT_EQ(
        (std::vector<std::string>{Write("/dev/mtd10", 0x300000, 12), Write("/dev/mtd11", 0x840000, 13)}),
        Events());
}

}  // namespace
