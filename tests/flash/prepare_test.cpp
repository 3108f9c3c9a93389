// Partition count, JFFS2 thread kills and the NOR unlock, on files of a temporary directory and stand-in
// seams.
#include "flash/prepare.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "flash/mtd.h"
#include "support/fake_seams.h"
#include "support/run_context_scope.h"
#include "support/test_files.h"

namespace {

// The header line starts with "dev:" and is not counted, which leaves the twelve rows mtd0 to
// mtd11. The last two rows have two-digit numbers, so the thread names built from the count go
// past a single digit.
const char kProcMtd12[] =
    "dev:    size   erasesize  name\n"
    "mtd0: 08000000 00020000 \"chip\"\n"
    "mtd1: 000c0000 00020000 \"uboot\"\n"
    "mtd2: 00080000 00020000 \"env\"\n"
    "mtd3: 00a00000 00020000 \"config\"\n"
    "mtd4: 00800000 00020000 \"kernel\"\n"
    "mtd5: 055e0000 00020000 \"program\"\n"
    "mtd6: 00800000 00020000 \"ActiveX\"\n"
    "mtd7: 00080000 00020000 \"backenv\"\n"
    "mtd8: 00100000 00020000 \"custom\"\n"
    "mtd9: 00080000 00020000 \"uboot_slave\"\n"
    "mtd10: 00300000 00020000 \"kernel_slave\"\n"
    "mtd11: 00840000 00020000 \"program_slave\"\n";

TEST(FlashPrepare, CountsPartitionLinesAndKillsOneThreadEach) {
    TempDir dir("flash_prepare");
    ASSERT_TRUE(dir.ok());
    RootedFiles files(dir.path());
    std::filesystem::create_directories(dir / "proc");
    struct Case {
        const char* text;
        int count;
    } cases[] = {
        {kProcMtd12, 12},
        {"dev:    size   erasesize  name\n", 0},
        {"", 0},
        {"dev:    size   erasesize  name\nmtd0: 1 2 \"a\"\nxmtd1: 1 2 \"b\"\nmt\nmtd", 2},
    };
    for (const Case& c : cases) {
        WriteFileText(dir / "proc/mtd", c.text);
        EXPECT_EQ(c.count, UPDATE_CountMtd()) << c.text;
    }

    WriteFileText(dir / "proc/mtd", kProcMtd12);
    FakeCalls calls;
    FakeProcesses processes(&calls);
    processes.onSystem = [](const std::string&) { return 1; };  // a failing killall changes nothing
    testing::internal::CaptureStdout();
    UPDATE_KillJffs2Gc();
    std::string console = testing::internal::GetCapturedStdout();
    FakeCalls expected;
    std::string lines;
    for (int i = 0; i < 12; ++i) {
        const std::string cmd = "killall -9 jffs2_gcd_mtd" + std::to_string(i);
        expected.push_back("system " + cmd);
        lines += "kill cmd " + cmd + "\n";
    }
    EXPECT_EQ(expected, calls);
    EXPECT_EQ(lines, console);
}

TEST(FlashPrepare, MissingPartitionListKillsNothing) {
    TempDir dir("flash_prepare");
    ASSERT_TRUE(dir.ok());
    RootedFiles files(dir.path());
    FakeCalls calls;
    FakeProcesses processes(&calls);
    testing::internal::CaptureStdout();
    UPDATE_KillJffs2Gc();
    EXPECT_EQ("Failed to open No such file or directory\n", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(calls.empty());
}

// A stand-in driver for the unlock: the chip's size, and whether the unlock is refused.
struct Driver {
    // Zero lets the request succeed; another value becomes the errno it fails with.
    int infoErrno = 0;
    int unlockErrno = 0;
    std::vector<std::string> requests;
};
Driver g_driver;

// Requests are logged before the result is decided, so a refused unlock still appears in the list.
// Failure follows the ioctl convention of -1 with errno set.
int FakeIoctl(int, unsigned long request, void* arg) {
    if (request == MEMGETINFO) {
        g_driver.requests.push_back("info");
        if (g_driver.infoErrno != 0) {
            errno = g_driver.infoErrno;
            return -1;
        }
        // 0x2000000 is 33554432 bytes, the length the unlock must then ask for, starting at 0.
        static_cast<mtd_info_user*>(arg)->size = 0x2000000;
        return 0;
    }
    if (request == MEMUNLOCK) {
        auto* range = static_cast<erase_info_user*>(arg);
        g_driver.requests.push_back("unlock " + std::to_string(range->start) + " " +
                                    std::to_string(range->length));
        if (g_driver.unlockErrno != 0) {
            errno = g_driver.unlockErrno;
            return -1;
        }
        return 0;
    }
    // A request of another kind leaves a trace here, so it breaks the comparison of the lists
    // instead of passing unnoticed.
    g_driver.requests.push_back("other");
    errno = ENOTTY;
    return -1;
}

// The chip's node is the test's file chip; its requests go to the driver above.
class FakeNodes : public FLASH_DeviceNodes {
  public:
    std::string chip;
    std::vector<std::string> opened;
    int Open(const char* path, int flags) override {
        opened.push_back(path);
        return FLASH_SystemDeviceNodes().Open(chip.c_str(), flags);
    }
    int Ioctl(int fd, unsigned long request, void* arg) override { return FakeIoctl(fd, request, arg); }
};

TEST(FlashPrepare, UnlockOnlyOnNorWithTheChipSize) {
    const FLASH_LAYOUT_S* nand = FLASH_GetLayout(7)->pstLayout;
    const FLASH_LAYOUT_S* nor = FLASH_GetLayout(3)->pstLayout;
    struct Case {
        const char* name;
        const FLASH_LAYOUT_S* layout;
        const char* dev;
        int infoErrno, unlockErrno;
        std::vector<std::string> requests;
        std::string console;
    } cases[] = {
        {"NAND: nothing opened, nothing printed", nand, "/nonexistent/mtd0", 0, 0, {}, ""},
        {"NOR", nor, "/dev/null", 0, 0, {"info", "unlock 0 33554432"}, "unlock flash success!"},
        {"NOR, unlock refused",
         nor,
         "/dev/null",
         0,
         EPERM,
         {"info", "unlock 0 33554432"},
         "failed to unlock flash, error Operation not permitted\n"},
        {"NOR, no information",
         nor,
         "/dev/null",
         ENOTTY,
         0,
         {"info"},
         "failed to get mtd info, error Inappropriate ioctl for device\n"},
        {"NOR, chip missing",
         nor,
         "/nonexistent/mtd0",
         0,
         0,
         {},
         "failed to open /dev/mtd0, error No such file or directory!\n"},
    };
    FakeNodes nodes;
    FLASH_DeviceNodesScope scope(nodes);
    RunContextScope context;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_driver = Driver();
        g_driver.infoErrno = c.infoErrno;
        g_driver.unlockErrno = c.unlockErrno;
        nodes.chip = c.dev;
        nodes.opened.clear();
        context.SetLayout(c.layout);
        testing::internal::CaptureStdout();
        UPDATE_UnlockFlash();
        EXPECT_EQ(c.console, testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.requests, g_driver.requests);
        EXPECT_EQ(c.layout == nand ? std::vector<std::string>{} : std::vector<std::string>{"/dev/mtd0"},
                  nodes.opened);
    }
}

}  // namespace
