// Flash steps of an installation step: order, progress values, remount, and which failures end the step.
#include "engine/installer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/device.h"
#include "slave/flash_fixture.h"

namespace {

using flash_fixture::Events;
using flash_fixture::Fixture;
using flash_fixture::Write;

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
    const UPDATE_INSTALL_OPS_S stOps = {flash_fixture::RecordWrite, flash_fixture::RecordRate,
                                        flash_fixture::RecordRemount};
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
        const UPDATE_INSTALL_OPS_S stOps = {WriteWithoutRootfs, flash_fixture::RecordRate,
                                            flash_fixture::RecordRemount};
        EXPECT_EQ(DEVICE_PROBE_FAILED, UPDATE_WriteComponentsWith(&f.stTask, &f.stLayout, stOps));
        EXPECT_EQ(c.events, Events());
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, FlashStepsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.pszName; });

}  // namespace
