// Slave update: which slave images a step writes, in which order, and the progress around them.
#include "slave/slave.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/flash_guard.h"
#include "runtime/progress.h"
#include "runtime/report.h"
#include "runtime/request.h"
#include "runtime/run_dir.h"
#include "support/fake_nodes.h"
#include "support/flash_board.h"
#include "support/flash_fixture.h"
#include "support/run_context_scope.h"
#include "support/test_files.h"

namespace {

// The run of these cases keeps its files in "/tmp": its staged updater is "/tmp/busybox".
const UPDATE_RunDirScope g_stRunDir("/tmp");

using flash_fixture::Erase;
using flash_fixture::Events;
using flash_fixture::Fixture;
using flash_fixture::Lines;
using flash_fixture::Written;

// Runs the slave update on a copied flash layout with a recording writer and progress report, and
// compares the recorded events with the exact list expected. The table of cases varies the
// component bits, the presence of slave partitions and the device that fails; separate tests cover
// images absent from the package and the lines written to the log. The event list and the failing
// device are shared state that building a Fixture clears, so each run builds its Fixture first.
struct SlaveCase {
    const char* pszName;
    uint32_t ulFlags;
    bool bNoSlaves;
    const char* pszFailingDev;
    int iResult;
    std::vector<std::string> events;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const SlaveCase& c, std::ostream* os) {
    *os << c.pszName;
}

const std::string kSlaveUboot = Written("/dev/mtd9", 11);
const std::string kSlaveKernel = Written("/dev/mtd10", 12);
const std::string kSlaveProgram = Written("/dev/mtd11", 13);

const SlaveCase kCases[] = {
    {"all_writes_kernel_and_program",
     UPDATE_TYPE_ALL,
     false,
     "",
     0,
     {kSlaveKernel, "rate 90", kSlaveProgram, "rate 95"}},
    {"slave_uboot_alone_comes_after_the_progress",
     UPDATE_TYPE_SLAVE_UBOOT,
     false,
     "",
     0,
     {"rate 90", "rate 95", kSlaveUboot}},
    {"main_uboot_brings_the_slave_uboot",
     UPDATE_TYPE_UBOOT,
     false,
     "",
     0,
     {"rate 90", "rate 95", kSlaveUboot}},
    {"slave_kernel_alone", UPDATE_TYPE_SLAVE_KERNEL, false, "", 0, {kSlaveKernel, "rate 90", "rate 95"}},
    {"slave_program_alone", UPDATE_TYPE_SLAVE_PROGRAM, false, "", 0, {"rate 90", kSlaveProgram, "rate 95"}},
    {"everything", 0x7ff, false, "", 0, {kSlaveKernel, "rate 90", kSlaveProgram, "rate 95", kSlaveUboot}},
    {"no_slave_bits",
     UPDATE_TYPE_CONFIG | UPDATE_TYPE_ACTIVEX | UPDATE_TYPE_OEM,
     false,
     "",
     0,
     {"rate 90", "rate 95"}},
    {"no_slave_partitions", 0x7ff, true, "", 0, {"rate 90", "rate 95"}},
    {"failing_program_stops_before_uboot",
     0x7ff,
     false,
     "/dev/mtd11",
     flash_fixture::kWriteFailure,
     {kSlaveKernel, "rate 90", Erase("/dev/mtd11")}},
    {"failing_kernel_stops_at_once",
     UPDATE_TYPE_ALL,
     false,
     "/dev/mtd10",
     flash_fixture::kWriteFailure,
     {Erase("/dev/mtd10")}},
};

class SlaveTest : public ::testing::TestWithParam<SlaveCase> {};

// The slave images of the fixture's step written on the fake board, with the fixture's layout.
int UpdateSlave(const Fixture& f) {
    TempDir dir("slave_test");
    EXPECT_TRUE(dir.ok());
    flash_fixture::Board board(dir);
    FakeBoardScope<flash_fixture::Board> seams(board);
    RunContextScope context({board.RateFile(), "", ""});
    memset(&g_stUpdateProgress, 0, sizeof(g_stUpdateProgress));
    UPDATE_ClearFlashIncomplete();
    int iRet = UPDATE_UpdateSlave(f.ulFlags, f.pszBinFile, f.astFiles, &f.stLayout);
    UPDATE_ClearFlashIncomplete();
    return iRet;
}

TEST_P(SlaveTest, WritesWhatTheBitsAndTheLayoutCallFor) {
    const SlaveCase& c = GetParam();
    Fixture f(c.bNoSlaves);
    f.ulFlags = c.ulFlags;
    flash_fixture::FailingDev() = c.pszFailingDev;
    EXPECT_EQ(c.iResult, UpdateSlave(f));
    EXPECT_EQ(Lines(c.events), Events());
}

// GoogleTest needs unique test names of letters, digits and underscores, which is why the case
// names are written that way.
INSTANTIATE_TEST_SUITE_P(Steps, SlaveTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SlaveCase>& info) { return info.param.pszName; });

TEST(SlaveAbsent, AnImageThePackageDoesNotCarryIsSkipped) {
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<uint32_t> absent;  // entries 11 slave uboot, 12 slave kernel, 13 slave program
        std::vector<std::string> events;
    } cases[] = {
        {"all on a package with only a kernel", UPDATE_TYPE_ALL, {12, 13}, {"rate 90", "rate 95"}},
        {"slave kernel absent, slave program written",
         UPDATE_TYPE_ALL,
         {12},
         {"rate 90", kSlaveProgram, "rate 95"}},
        {"boot loader without a slave boot loader", UPDATE_TYPE_UBOOT, {11}, {"rate 90", "rate 95"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.ulFlags = c.flags;
        for (uint32_t i : c.absent) {
            f.astFiles[i].FileLength = 0;
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, UpdateSlave(f));
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Lines(c.events), Events());
        EXPECT_NE(std::string::npos, console.find("no image in the package, /dev/mtd")) << console;
    }
}

TEST(SlaveLog, FailureLineNamesTheStep) {
    TempDir dir("slave_test");
    ASSERT_TRUE(dir.ok());
    std::string log = dir / "update.log";
    ASSERT_NE(nullptr, UPDATE_OpenLog(log.c_str()));
    Fixture f;
    f.ulFlags = UPDATE_TYPE_PROGRAM;
    flash_fixture::FailingDev() = "/dev/mtd11";
    EXPECT_EQ(flash_fixture::kWriteFailure, UpdateSlave(f));
    UPDATE_CloseLog();
    ASSERT_EQ(0, access(log.c_str(), R_OK));
    std::string text = ReadFileText(log);
    EXPECT_NE(std::string::npos, text.find("update slave program......")) << text;
    EXPECT_NE(std::string::npos, text.find("read FileName:image13, FileLength:113, FileOffset: "
                                           "17096, FlashOffset:"
                                           "1703936\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("update slave program failed.")) << text;
    EXPECT_EQ(std::string::npos, text.find("slave u-boot")) << text;
}

}  // namespace
