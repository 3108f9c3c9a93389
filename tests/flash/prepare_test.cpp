// Partition count, JFFS2 thread kills and the NOR unlock, on files of a temporary directory.
#include "flash/prepare.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "flash/mtd.h"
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

// Record is handed over as a bare function and has no object to write to, so the commands collect
// here. A test clears the list before use, or it would see those of the test before it.
std::vector<std::string> g_commands;
int Record(const char* cmd) {
    g_commands.push_back(cmd);
    return 1;  // a failing killall changes nothing
}

TEST(FlashPrepare, CountsPartitionLinesAndKillsOneThreadEach) {
    TempDir dir("flash_prepare");
    ASSERT_TRUE(dir.ok());
    // The last text yields 2: "mtd0" counts, and so does the closing "mtd" with neither number nor
    // newline. "xmtd1" has the letters in the wrong place and "mt" is too short.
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
        WriteFileText(dir / "mtd", c.text);
        EXPECT_EQ(c.count, UPDATE_CountMtdAt((dir / "mtd").c_str())) << c.text;
    }

    // The loop above left its last text in the file, which would give two kills instead of twelve.
    WriteFileText(dir / "mtd", kProcMtd12);
    g_commands.clear();
    testing::internal::CaptureStdout();
    UPDATE_KillJffs2GcAt((dir / "mtd").c_str(), Record);
    // Capturing ends before the checks, so the report of a failed check is not swallowed with the
    // captured text.
    std::string console = testing::internal::GetCapturedStdout();
    std::vector<std::string> expected;
    std::string lines;
    for (int i = 0; i < 12; ++i) {
        expected.push_back("killall -9 jffs2_gcd_mtd" + std::to_string(i));
        lines += "kill cmd " + expected.back() + "\n";
    }
    EXPECT_EQ(expected, g_commands);
    EXPECT_EQ(lines, console);
}

// An unreadable list counts as no partitions: the error text is printed, without the path, and the
// command runner is not called.
TEST(FlashPrepare, MissingPartitionListKillsNothing) {
    TempDir dir("flash_prepare");
    ASSERT_TRUE(dir.ok());
    g_commands.clear();
    testing::internal::CaptureStdout();
    UPDATE_KillJffs2GcAt((dir / "absent").c_str(), Record);
    EXPECT_EQ("Failed to open No such file or directory\n", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(g_commands.empty());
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

// The chip's node opens as the system opens it; its requests go to the driver above.
class FakeNodes : public FLASH_DeviceNodes {
  public:
    // Opening for real lets /dev/null stand for a present chip, while /nonexistent/mtd0 yields a
    // genuine ENOENT.
    int Open(const char* path, int flags) override { return FLASH_SystemDeviceNodes().Open(path, flags); }
    int Ioctl(int fd, unsigned long request, void* arg) override { return FakeIoctl(fd, request, arg); }
};

// The cases follow the unlock step by step: layout type, open, information, unlock. A failure ends
// the sequence, so missing information leaves "info" alone in the list.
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
         "failed to open /nonexistent/mtd0, error No such file or directory!\n"},
    };
    // The nodes must outlive the scope that refers to them; locals are destroyed in reverse order,
    // so the scope goes first.
    FakeNodes nodes;
    FLASH_DeviceNodesScope scope(nodes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh driver empties the request list and clears both errno values of the previous
        // case.
        g_driver = Driver();
        g_driver.infoErrno = c.infoErrno;
        g_driver.unlockErrno = c.unlockErrno;
        testing::internal::CaptureStdout();
        UPDATE_UnlockFlashAt(c.layout, c.dev);
        EXPECT_EQ(c.console, testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.requests, g_driver.requests);
    }
}

}  // namespace
