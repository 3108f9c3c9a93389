// The flash writer's tool choice, command lines and retries, on a fake board that records the tools.
#include "flash/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "flash/boot_env.h"
#include "flash/mtd.h"
#include "runtime/clock.h"
#include "runtime/device.h"
#include "runtime/flash_guard.h"
#include "runtime/process.h"
#include "runtime/run_dir.h"

namespace {

// The run of these cases keeps its files in "/tmp": its staged updater is "/tmp/busybox".
const UPDATE_RunDirScope g_stRunDir("/tmp");

// The values index kLines in FakeBoard::Read, so both must keep the same order. NOT_PROBED also
// has a line there, but reading it marks the test as failed.
enum Rootfs { YAFFS2, JFFS2, SQUASHFS, UBI, NOT_PROBED };

struct Recorder {
    Rootfs rootfs = YAFFS2;
    std::vector<std::string> calls;  // "exec <words>", "system <line>", "sleep <n>", "env <name>=<value>"
    std::vector<int> execResults;    // results of the next exec calls; 0 once used up
    int failFrom = -1;               // every exec from this index on fails with failResult
    int failResult = 1;
    int execCount = 0;
    int unreadProbes = 0;  // bit n: the n-th reading of the kernel command line gets no pipe
    int probeCount = 0;
    bool noGeometry = false;  // the device's geometry request fails
    bool erasesWork = false;  // failFrom and failResult spare the erase tool
};
// The board is built anew for each call of the writer, so script and log have to live outside it
// to be readable after the call.
Recorder g_rec;

// The board as the writer meets it: its tools, pauses, kernel command line, MTD nodes and nvram
// driver, all answered from g_rec.
class FakeBoard : public UPDATE_Processes, public UPDATE_Clock, public FLASH_DeviceNodes {
  public:
    int System(const char* cmd) override {
        g_rec.calls.push_back(std::string("system ") + cmd);
        return 0;
    }
    int Exec(char* const argv[]) override {
        std::string line = "exec";
        for (char* const* p = argv; *p != nullptr; ++p) {
            line += std::string(" [") + *p + "]";
        }
        g_rec.calls.push_back(line);
        int index = g_rec.execCount++;
        const bool erase = argv[1] != nullptr && strcmp(argv[1], "flash_eraseall") == 0;
        if (g_rec.failFrom >= 0 && index >= g_rec.failFrom && !(erase && g_rec.erasesWork)) {
            return g_rec.failResult;
        }
        return index < static_cast<int>(g_rec.execResults.size()) ? g_rec.execResults[index] : 0;
    }
    UPDATE_Pipe Read(const char* cmd) override {
        EXPECT_STREQ("cat /proc/cmdline", cmd);
        if (g_rec.rootfs == NOT_PROBED) {
            ADD_FAILURE() << "probe called";
        }
        if ((g_rec.unreadProbes & (1 << g_rec.probeCount++)) != 0) {
            return UPDATE_Pipe();
        }
        static const char* const kLines[] = {
            "console=ttyS0 root=/dev/mtdblock5 rootfstype=yaffs2\n",
            "console=ttyS0 root=/dev/mtdblock5 rootfstype=jffs2\n",
            "console=ttyS0 root=/dev/mtdblock5 rootfstype=squashfs\n",
            "console=ttyS0 ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs\n",
            "console=ttyS0\n",
        };
        m_line = kLines[g_rec.rootfs];
        return UPDATE_Pipe(fmemopen(&m_line[0], m_line.size(), "r"), UPDATE_PipeCloser{fclose});
    }
    void Sleep(unsigned s) override { g_rec.calls.push_back("sleep " + std::to_string(s)); }
    int Open(const char*, int) override { return open("/dev/null", O_RDONLY | O_CLOEXEC); }
    int Ioctl(int, unsigned long request, void* arg) override {
        if (request == MEMGETINFO && !g_rec.noGeometry) {
            // Every target is a partition of 8 MiB with pages of 2048 bytes and 64 spare bytes.
            mtd_info_user* info = static_cast<mtd_info_user*>(arg);
            info->size = 0x800000;
            info->writesize = 2048;
            info->oobsize = 64;
            return 0;
        }
        if (request == DEVICE_HAL_NVRAM_SET) {
            const NVRAM_ITEM_S* item = static_cast<const NVRAM_ITEM_S*>(arg);
            g_rec.calls.push_back(std::string("env ") + item->szName + "=" + item->szValue);
            // a failing nvram store never fails the write
        }
        errno = EIO;
        return -1;
    }

  private:
    std::string m_line;
};

// The writer on the fake board.
struct OnFakeBoard {
    // The board is declared first, so it is built before the three scopes that refer to it and
    // destroyed after them.
    FakeBoard board;
    UPDATE_ProcessesScope processes{board};
    UPDATE_ClockScope clock{board};
    FLASH_DeviceNodesScope nodes{board};
};

int WriteOnBoard(const FLASH_LAYOUT_S* layout, int writer, const FLASH_WRITE_ARGS_S& args) {
    OnFakeBoard board;
    return FLASH_Write(layout, writer, args);
}
int CheckOnBoard(const FLASH_LAYOUT_S* layout, int writer, const FLASH_WRITE_ARGS_S& args) {
    OnFakeBoard board;
    return FLASH_Check(layout, writer, args);
}

const FLASH_LAYOUT_S* Layout(uint32_t id) {
    return FLASH_GetLayout(id)->pstLayout;
}

// The words of a command line without blanks inside its values, as the recorder shows them.
std::string Words(const std::string& line) {
    std::string out = "exec";
    size_t pos = 0;
    // For "a b" the first blank is at 1, giving [a], and pos becomes 2. No further blank is found,
    // so end is the length 3, giving [b], and pos 4 ends the loop. Two blanks in a row would add
    // an empty [].
    while (pos < line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) {
            end = line.size();
        }
        out += " [" + line.substr(pos, end - pos) + "]";
        pos = end + 1;
    }
    return out;
}

struct Outcome {
    int result;
    std::vector<std::string> calls;
    std::string console;
};

// The recorder is replaced by a copy of setup, so counters and log start afresh even when a caller
// reuses one setup. The rootfs argument overrides the one in setup.
Outcome Write(int writer, const FLASH_LAYOUT_S* layout, Rootfs rootfs, const FLASH_WRITE_ARGS_S& args,
              const Recorder& setup = Recorder()) {
    g_rec = setup;
    g_rec.rootfs = rootfs;
    testing::internal::CaptureStdout();
    int result = WriteOnBoard(layout, writer, args);
    std::string console = testing::internal::GetCapturedStdout();
    return {result, g_rec.calls, console};
}

// The length 2112 is one page of 2048 bytes plus 64 spare bytes, so it passes the check for both
// nandwrite forms: one whole page for -o, two padded pages for -p. The last value, 0x20000, is the
// 131072 seen after flashcp's -o.
FLASH_WRITE_ARGS_S PackageArgs(const char* dev, uint32_t type) {
    return {dev, "/tmp/Program.bin", 0x800000, type, 4096, 2112, 0x20000};
}
// 2999040 is 1420 times 2112, so the image also counts as whole pages with spare bytes when the
// program partition takes the -o form.
FLASH_WRITE_ARGS_S RawArgs(const char* dev, uint32_t type) {
    return {dev, "/tmp/uImage", 0x800000, type, 0, 2999040, 0};
}

// A case names the partition and system that go in, and what must come out: the calls in order and
// the console marker.
struct FlowCase {
    const char* name;
    int writer;
    uint32_t layout;
    Rootfs rootfs;
    const char* dev;
    std::vector<std::string> calls;  // command lines run directly, or "system ..."/"env ..." entries
    std::string console;             // a marker the console must show, or "" when none may appear
};

// Both markers are looked for in each case, so one that shows up where it is not expected fails as
// well.
const char* const kMarkers[] = {"MTD_PROGRAM", "MTD_BOOTLOAD"};

// The package writer's choice depends on partition, flash type and root file system. The direct
// writer's cases use NOT_PROBED, so they fail if it asks for the file system at all.
TEST(FlashWriter, ChoosesTheToolForEveryPartitionAndSystem) {
    const std::string erase4 = "/tmp/busybox flash_eraseall /dev/mtd4";
    // Layouts 6 and 7 are the NAND cases: an erase, then a write tool. On layouts 3 and 4, NOR, a
    // single flashcp does the job. Configuration partitions get no write tool; they are erased, or
    // on UBI their files are removed. The same node can differ by layout: /dev/mtd9 takes
    // ubiupdatevol on layout 6 under UBI, but plain nandwrite on layout 7.
    const FlowCase cases[] = {
        {"kernel, yaffs2",
         FLASH_WRITER_PACKAGE,
         7,
         YAFFS2,
         "/dev/mtd4",
         {erase4, "/usr/sbin/nandwrite -p /dev/mtd4 -g 4096 -l 2112 -m /tmp/Program.bin"},
         ""},
        {"program, yaffs2",
         FLASH_WRITER_PACKAGE,
         7,
         YAFFS2,
         "/dev/mtd5",
         {"/tmp/busybox flash_eraseall /dev/mtd5",
          "/usr/sbin/nandwrite -o /dev/mtd5 -g 4096 -l 2112 -m /tmp/Program.bin"},
         "MTD_PROGRAM"},
        {"web plug-in, yaffs2",
         FLASH_WRITER_PACKAGE,
         7,
         YAFFS2,
         "/dev/mtd6",
         {"/tmp/busybox flash_eraseall /dev/mtd6",
          "/usr/sbin/nandwrite -o /dev/mtd6 -g 4096 -l 2112 -m /tmp/Program.bin"},
         "MTD_PROGRAM"},
        {"program, jffs2",
         FLASH_WRITER_PACKAGE,
         7,
         JFFS2,
         "/dev/mtd5",
         {"/tmp/busybox flash_eraseall /dev/mtd5",
          "/usr/sbin/nandwrite -p /dev/mtd5 -g 4096 -l 2112 -m /tmp/Program.bin"},
         ""},
        {"web plug-in, squashfs",
         FLASH_WRITER_PACKAGE,
         7,
         SQUASHFS,
         "/dev/mtd6",
         {"/tmp/busybox flash_eraseall /dev/mtd6",
          "/usr/sbin/nandwrite -p /dev/mtd6 -g 4096 -l 2112 -m /tmp/Program.bin"},
         ""},
        {"boot loader, squashfs",
         FLASH_WRITER_PACKAGE,
         7,
         SQUASHFS,
         "/dev/mtd1",
         {"/tmp/busybox flash_eraseall /dev/mtd1",
          "/usr/sbin/nandwrite -p /dev/mtd1 -g 4096 -l 2112 -m /tmp/Program.bin"},
         ""},
        {"configuration, yaffs2: erased only",
         FLASH_WRITER_PACKAGE,
         7,
         YAFFS2,
         "/dev/mtd3",
         {"/tmp/busybox flash_eraseall /dev/mtd3"},
         ""},
        {"configuration, UBI: files cleared, partition untouched",
         FLASH_WRITER_PACKAGE,
         7,
         UBI,
         "/dev/mtd3",
         {"system rm -rf /var/runtime/*"},
         ""},
        {"boot loader, UBI",
         FLASH_WRITER_PACKAGE,
         7,
         UBI,
         "/dev/mtd1",
         {"/tmp/busybox flash_eraseall /dev/mtd1",
          "/usr/sbin/nandwrite_mboot -g 4096 -l 2112 -m /tmp/Program.bin"},
         "MTD_BOOTLOAD"},
        {"program, UBI",
         FLASH_WRITER_PACKAGE,
         7,
         UBI,
         "/dev/mtd5",
         {"/tmp/busybox flash_eraseall /dev/mtd5",
          "/usr/sbin/nandwrite -p /dev/mtd5 -g 4096 -l 2112 -m /tmp/Program.bin"},
         ""},
        {"TV configuration, UBI",
         FLASH_WRITER_PACKAGE,
         6,
         UBI,
         "/dev/mtd9",
         {"/tmp/busybox flash_eraseall /dev/mtd9",
          "/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 4096 -s 2112 /tmp/Program.bin", "env sync_mmap=1"},
         "MTD_BOOTLOAD"},
        {"TV configuration node, yaffs2",
         FLASH_WRITER_PACKAGE,
         6,
         YAFFS2,
         "/dev/mtd9",
         {"/tmp/busybox flash_eraseall /dev/mtd9",
          "/usr/sbin/nandwrite -p /dev/mtd9 -g 4096 -l 2112 -m /tmp/Program.bin"},
         ""},
        {"slave boot loader on the layout in force, UBI (no TV configuration slot)",
         FLASH_WRITER_PACKAGE,
         7,
         UBI,
         "/dev/mtd9",
         {"/tmp/busybox flash_eraseall /dev/mtd9",
          "/usr/sbin/nandwrite -p /dev/mtd9 -g 4096 -l 2112 -m /tmp/Program.bin"},
         ""},
        {"kernel on NOR: whole chip at the absolute offset",
         FLASH_WRITER_PACKAGE,
         3,
         YAFFS2,
         "/dev/mtd4",
         {"/tmp/busybox flashcp -g 4096 -l 2112 -o 131072 /tmp/Program.bin /dev/mtd0"},
         ""},
        {"program on NOR, UBI",
         FLASH_WRITER_PACKAGE,
         4,
         UBI,
         "/dev/mtd5",
         {"/tmp/busybox flashcp -g 4096 -l 2112 -o 131072 /tmp/Program.bin /dev/mtd0"},
         ""},
        {"configuration on NOR: erased only",
         FLASH_WRITER_PACKAGE,
         3,
         UBI,
         "/dev/mtd3",
         {"/tmp/busybox flash_eraseall /dev/mtd3"},
         ""},
        {"raw kernel",
         FLASH_WRITER_DIRECT,
         7,
         NOT_PROBED,
         "/dev/mtd4",
         {"/bin/busybox flash_eraseall /dev/mtd4",
          "/usr/sbin/nandwrite -p /dev/mtd4 -g 0 -l 2999040 -m /tmp/uImage"},
         ""},
        {"raw program: -o form whatever the file system",
         FLASH_WRITER_DIRECT,
         7,
         NOT_PROBED,
         "/dev/mtd5",
         {"/bin/busybox flash_eraseall /dev/mtd5",
          "/usr/sbin/nandwrite -o /dev/mtd5 -g 0 -l 2999040 -m /tmp/uImage"},
         ""},
        {"raw web plug-in",
         FLASH_WRITER_DIRECT,
         7,
         NOT_PROBED,
         "/dev/mtd6",
         {"/bin/busybox flash_eraseall /dev/mtd6",
          "/usr/sbin/nandwrite -o /dev/mtd6 -g 0 -l 2999040 -m /tmp/uImage"},
         ""},
        {"raw boot loader: never the UBI tool",
         FLASH_WRITER_DIRECT,
         7,
         NOT_PROBED,
         "/dev/mtd1",
         {"/bin/busybox flash_eraseall /dev/mtd1",
          "/usr/sbin/nandwrite -p /dev/mtd1 -g 0 -l 2999040 -m /tmp/uImage"},
         ""},
        {"raw TV configuration",
         FLASH_WRITER_DIRECT,
         6,
         NOT_PROBED,
         "/dev/mtd9",
         {"/bin/busybox flash_eraseall /dev/mtd9",
          "/usr/sbin/nandwrite -p /dev/mtd9 -g 0 -l 2999040 -m /tmp/uImage"},
         ""},
        {"raw configuration on NAND: erased",
         FLASH_WRITER_DIRECT,
         7,
         NOT_PROBED,
         "/dev/mtd3",
         {"/bin/busybox flash_eraseall /dev/mtd3"},
         ""},
        {"raw kernel on NOR: the target node at offset 0",
         FLASH_WRITER_DIRECT,
         3,
         NOT_PROBED,
         "/dev/mtd4",
         {"/bin/busybox flashcp -g 0 -l 2999040 -o 0 /tmp/uImage /dev/mtd4"},
         ""},
        {"raw configuration on NOR",
         FLASH_WRITER_DIRECT,
         3,
         NOT_PROBED,
         "/dev/mtd3",
         {"flash_eraseall /dev/mtd3"},
         ""},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FLASH_LAYOUT_S* layout = Layout(c.layout);
        // The flash type is taken from the layout of the case, so arguments and layout agree on
        // NAND or NOR.
        FLASH_WRITE_ARGS_S args = c.writer == FLASH_WRITER_PACKAGE ? PackageArgs(c.dev, layout->ulFlashType)
                                                                   : RawArgs(c.dev, layout->ulFlashType);
        Outcome r = Write(c.writer, layout, c.rootfs, args);
        EXPECT_EQ(0, r.result);
        std::vector<std::string> expected;
        for (const std::string& call : c.calls) {
            // Entries for the shell and nvram are already in the recorder's form; the others are
            // command lines that Words must turn into bracketed arguments. rfind with position 0
            // tests for a prefix.
            bool plain = call.rfind("system ", 0) == 0 || call.rfind("env ", 0) == 0;
            expected.push_back(plain ? call : Words(call));
        }
        EXPECT_EQ(expected, r.calls);
        // Position 0 demands that this is the first thing printed, before any tool's line.
        EXPECT_EQ(0u, r.console.find(std::string("Begin write flash, mtd:") + c.dev + "\n")) << r.console;
        for (const char* marker : kMarkers) {
            // Two truth values are compared: a marker must be present exactly when the case names
            // it. With "MTD_PROGRAM" expected, "MTD_BOOTLOAD" must be absent; with "" both must
            // be.
            EXPECT_EQ(c.console == marker, r.console.find(marker) != std::string::npos) << marker << "\n"
                                                                                        << r.console;
        }
        // Every command that ran is shown on the console as it reads.
        for (const std::string& call : c.calls) {
            if (call.rfind("env ", 0) != 0 && call.rfind("system ", 0) != 0) {
                EXPECT_NE(std::string::npos, r.console.find(call + "\n")) << call;
            }
        }
        // Clearing the files writes no flash, so that one case ends with its own message instead
        // of "Write flash over.".
        bool cleared = c.calls.size() == 1 && c.calls[0].rfind("system ", 0) == 0;
        EXPECT_NE(std::string::npos, r.console.find(cleared ? "rm -rf /var/runtime/*." : "Write flash over."))
            << r.console;
    }
}

TEST(FlashWriter, AFailingWriteToolIsTriedTenTimesOneSecondApart) {
    struct Case {
        const char* name;
        uint32_t layout;
        const char* dev;
        int failFrom;  // the erase before a NAND write succeeds
        bool nor;
        const char* finalLine;
        int execs;  // NAND: every retry erases again before it writes
    } cases[] = {
        {"NAND", 7, "/dev/mtd4", 1, false, "NAND flash write final failed.", 20},
        {"NOR", 3, "/dev/mtd4", 0, true, "NOR flash write final failed.", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_rec = Recorder();
        g_rec.failFrom = c.failFrom;
        g_rec.failResult = 7;
        g_rec.erasesWork = true;
        UPDATE_ClearFlashIncomplete();
        testing::internal::CaptureStdout();
        int result = WriteOnBoard(Layout(c.layout), FLASH_WRITER_PACKAGE,
                                  PackageArgs(c.dev, Layout(c.layout)->ulFlashType));
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(-1, result);
        int execs = 0, sleeps = 0;
        for (const std::string& call : g_rec.calls) {
            execs += call.rfind("exec", 0) == 0;
            sleeps += call == "sleep 1";
        }
        EXPECT_EQ(c.execs, execs);
        EXPECT_EQ(9, sleeps);
        if (!c.nor) {
            // erase, write, pause, erase, write ...: no page is programmed twice without an erase.
            for (size_t i = 0; i + 2 < g_rec.calls.size(); i += 3) {
                EXPECT_EQ(Words("/tmp/busybox flash_eraseall /dev/mtd4"), g_rec.calls[i]) << i;
                EXPECT_EQ(0u, g_rec.calls[i + 1].rfind("exec [/usr/sbin/nandwrite]", 0))
                    << g_rec.calls[i + 1];
            }
        }
        // The partition is left erased and without its image: named once, and no write starts after it.
        EXPECT_EQ(1, UPDATE_IsFlashIncomplete());
        EXPECT_STREQ(c.dev, UPDATE_FlashIncompleteDev());
        EXPECT_NE(std::string::npos,
                  console.find(std::string(c.dev) +
                               " is left without a whole image: no further erase, no reboot.\n"))
            << console;
        EXPECT_NE(0, UPDATE_BeginFlashWrite());
        UPDATE_ClearFlashIncomplete();
        // Attempt, pause, attempt ...: no pause after the last attempt.
        EXPECT_EQ("sleep 1", g_rec.calls[c.failFrom + 1]);
        EXPECT_EQ(0u, g_rec.calls.back().rfind("exec", 0));
        // The ten failures in order (a NAND retry's erase and write lines come between them), then the last.
        size_t at = 0;
        for (int i = 0; i < 10 && at != std::string::npos; ++i) {
            at = console.find(c.nor ? "NOR flash write failed[" + std::to_string(i) + "] error [7]\n"
                                    : "NAND flash write failed[" + std::to_string(i) + "].\n",
                              at);
        }
        ASSERT_NE(std::string::npos, at) << console;
        EXPECT_NE(std::string::npos, console.find(std::string("\n") + c.finalLine, at)) << console;
        EXPECT_EQ(std::string::npos, console.find("Write flash over.")) << console;
    }
}

TEST(FlashWriter, WriteSucceedingOnTheThirdAttempt) {
    g_rec = Recorder();
    // erase, write fails, erase, write fails, erase, write
    g_rec.execResults = {0, 1, 0, 255, 0, 0};
    testing::internal::CaptureStdout();
    int result = WriteOnBoard(Layout(7), FLASH_WRITER_PACKAGE, PackageArgs("/dev/mtd4", FLASH_TYPE_NAND));
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, result);
    EXPECT_EQ(8u, g_rec.calls.size());
    EXPECT_EQ(0, UPDATE_IsFlashIncomplete());
    EXPECT_NE(std::string::npos, console.find("NAND flash write failed[0].\n"));
    EXPECT_NE(std::string::npos, console.find("NAND flash write failed[1].\n"));
    EXPECT_EQ(std::string::npos, console.find("NAND flash write failed[2]"));
    EXPECT_NE(std::string::npos, console.find("Write flash over."));
}

TEST(FlashWriter, FailedEraseIsNotRetriedAndItsResultReturned) {
    g_rec = Recorder();
    g_rec.execResults = {3};
    testing::internal::CaptureStdout();
    int result = WriteOnBoard(Layout(7), FLASH_WRITER_PACKAGE, PackageArgs("/dev/mtd5", FLASH_TYPE_NAND));
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(3, result);
    EXPECT_EQ(std::vector<std::string>{Words("/tmp/busybox flash_eraseall /dev/mtd5")}, g_rec.calls);
    EXPECT_NE(std::string::npos, console.find("Erase flash failed, err=3\nErase flash failed."));
    // What the erase reached is gone: the partition counts as left without its image.
    EXPECT_EQ(1, UPDATE_IsFlashIncomplete());
    UPDATE_ClearFlashIncomplete();
}

TEST(FlashWriter, NoNvramStoreWhenTheTvConfigurationWriteFails) {
    g_rec = Recorder();
    g_rec.rootfs = UBI;
    g_rec.failFrom = 1;
    g_rec.erasesWork = true;
    testing::internal::CaptureStdout();
    int result = WriteOnBoard(Layout(6), FLASH_WRITER_PACKAGE, PackageArgs("/dev/mtd9", FLASH_TYPE_NAND));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(-1, result);
    for (const std::string& call : g_rec.calls) {
        EXPECT_NE(0u, call.rfind("env", 0)) << call;
    }
    UPDATE_ClearFlashIncomplete();
}

// The real check sits in FakeBoard::Read, which fails the test when NOT_PROBED is set. The two
// calls, erase and write, show that the writer did run.
TEST(FlashWriter, RawWriterDoesNotProbe) {
    Outcome r = Write(FLASH_WRITER_DIRECT, Layout(7), NOT_PROBED, RawArgs("/dev/mtd4", FLASH_TYPE_NAND));
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(2u, r.calls.size());
}

// The probes ask for yaffs2, jffs2 and squashfs in that order; bit n of unreadProbes fails the n-th.
TEST(FlashWriter, UnreadKernelCommandLineIsNoUbiSystem) {
    // One setup serves all the runs below, since Write works on a copy and the probe counter of
    // the copy starts at 0.
    Recorder setup;
    // configuration (would clear /var/runtime), boot loader (would take nandwrite_mboot), kernel
    for (const char* dev : {"/dev/mtd3", "/dev/mtd1", "/dev/mtd4"}) {
        // 1, 2 and 4 fail one probe each, 7 all three. A single unread answer must be enough to
        // stop, because "not yaffs2, jffs2 or squashfs" is what would otherwise pass for UBI.
        for (int failing : {1, 2, 4, 7}) {
            SCOPED_TRACE(std::string(dev) + " probes " + std::to_string(failing));
            setup.unreadProbes = failing;
            Outcome r = Write(FLASH_WRITER_PACKAGE, Layout(7), UBI, PackageArgs(dev, FLASH_TYPE_NAND), setup);
            // The result differs from the -1 of a failed write, and the empty log shows that the
            // stop comes before the erase.
            EXPECT_EQ(DEVICE_PROBE_FAILED, r.result);
            EXPECT_TRUE(r.calls.empty());
            EXPECT_NE(
                std::string::npos,
                r.console.find(
                    std::string("cannot tell the root file system (kernel command line not read), mtd:") +
                    dev + "\n"))
                << r.console;
        }
    }
    // NOR writes do not depend on the root file system.
    // The image lies inside the kernel partition (at 0xcc0000), whether or not the layout's geometry
    // records are bound.
    setup.unreadProbes = 7;
    // The type in the arguments makes this a NOR write although layout 7 is a NAND layout. All
    // three probes are still set to fail, so success shows they have no say here.
    FLASH_WRITE_ARGS_S nor = PackageArgs("/dev/mtd4", FLASH_TYPE_NOR);
    nor.ulFlashOffset = 0xcc0000;
    Outcome r = Write(FLASH_WRITER_PACKAGE, Layout(7), UBI, nor, setup);
    EXPECT_EQ(0, r.result) << r.console;
    // One call, the flashcp; a NAND write would have needed an erase as well.
    EXPECT_EQ(1u, r.calls.size());
}

TEST(FlashWriterCommands, OutsideTextStaysOneArgument) {
    // A package path with blanks and shell characters is one word of the tool, whatever it holds.
    const char* path = "/mnt/usb 1/a;b 'c'/Program.bin";
    // The numbers 1, 2 and 3 are the offset in the file, the length and the offset in flash. Being
    // distinct, they reveal a swap in any of the commands.
    FLASH_WRITE_ARGS_S args = {"/dev/mtd5", path, 0, FLASH_TYPE_NAND, 1, 2, 3};
    // The words are what the tool receives; the text is the same words joined by blanks, for
    // display. The text alone no longer shows where the path begins and ends. The NOR command
    // names /dev/mtd0 although the arguments name /dev/mtd5, because the package writer addresses
    // the whole chip.
    struct Case {
        int writer, kind;
        std::vector<std::string> words;
        const char* text;
    } cases[] = {
        {FLASH_WRITER_PACKAGE,
         FLASH_CMD_NAND_WRITE_P,
         {"/usr/sbin/nandwrite", "-p", "/dev/mtd5", "-g", "1", "-l", "2", "-m", path},
         "/usr/sbin/nandwrite -p /dev/mtd5 -g 1 -l 2 -m /mnt/usb 1/a;b 'c'/Program.bin"},
        {FLASH_WRITER_DIRECT,
         FLASH_CMD_NAND_WRITE_O,
         {"/usr/sbin/nandwrite", "-o", "/dev/mtd5", "-g", "1", "-l", "2", "-m", path},
         "/usr/sbin/nandwrite -o /dev/mtd5 -g 1 -l 2 -m /mnt/usb 1/a;b 'c'/Program.bin"},
        {FLASH_WRITER_PACKAGE,
         FLASH_CMD_NOR_WRITE,
         {"/tmp/busybox", "flashcp", "-g", "1", "-l", "2", "-o", "3", path, "/dev/mtd0"},
         "/tmp/busybox flashcp -g 1 -l 2 -o 3 /mnt/usb 1/a;b 'c'/Program.bin /dev/mtd0"},
        {FLASH_WRITER_PACKAGE,
         FLASH_CMD_NAND_MBOOT,
         {"/usr/sbin/nandwrite_mboot", "-g", "1", "-l", "2", "-m", path},
         "/usr/sbin/nandwrite_mboot -g 1 -l 2 -m /mnt/usb 1/a;b 'c'/Program.bin"},
        {FLASH_WRITER_PACKAGE,
         FLASH_CMD_UBI_TVCONFIG,
         {"/usr/sbin/ubiupdatevol", "/dev/ubi0_0", "--skip", "1", "-s", "2", path},
         "/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 1 -s 2 /mnt/usb 1/a;b 'c'/Program.bin"},
    };
    for (const Case& c : cases) {
        FLASH_CMD_S cmd;
        ASSERT_TRUE(FLASH_BuildCommand(c.writer, c.kind, args, &cmd));
        EXPECT_EQ(c.words, cmd.vecWords);
        EXPECT_STREQ(c.text, cmd.szText);
    }
    FLASH_CMD_S cmd;
    // The direct writer has no command for these two kinds, and the builder reports that with
    // false rather than falling back to another tool.
    EXPECT_FALSE(FLASH_BuildCommand(FLASH_WRITER_DIRECT, FLASH_CMD_NAND_MBOOT, args, &cmd));
    EXPECT_FALSE(FLASH_BuildCommand(FLASH_WRITER_DIRECT, FLASH_CMD_UBI_TVCONFIG, args, &cmd));
}

TEST(FlashWriterCommands, LongTextIsCutForTheLogOnly) {
    // With this path of 605 characters the full line comes to 669, more than szText can hold.
    std::string path = "/tmp/" + std::string(600, 'p');
    // The largest 32-bit values must appear as 4294967295; a signed format would print -1.
    FLASH_WRITE_ARGS_S args = {"/dev/mtd4", path.c_str(), 0, FLASH_TYPE_NAND, 4294967295u, 4294967295u, 0};
    FLASH_CMD_S cmd;
    ASSERT_TRUE(FLASH_BuildCommand(FLASH_WRITER_PACKAGE, FLASH_CMD_NAND_WRITE_P, args, &cmd));
    // The text fills the buffer up to its terminating zero, so it is cut but remains a valid
    // string.
    EXPECT_EQ(size_t{FLASH_CMD_LEN - 1}, strlen(cmd.szText));
    const std::string head = "/usr/sbin/nandwrite -p /dev/mtd4 -g 4294967295 -l 4294967295 -m /tmp/ppp";
    EXPECT_EQ(head, std::string(cmd.szText).substr(0, head.size()));
    // The argument itself is kept in full; otherwise the tool would look for a file of a shortened
    // name.
    EXPECT_EQ(path, cmd.vecWords.back());
}

TEST(FlashWriterChecks, AnImageThatCannotBeWrittenWholeIsRefused) {
    const FLASH_DEV_INFO_S nand = {0x40000, 2048, 64, 0x20000, 0};
    struct Case {
        const char* name;
        uint32_t partSize;
        uint32_t length;
        bool oob;
        int result;
    } cases[] = {
        {"-p: whole partition", 0, 0x40000, false, 0},
        {"-p: last page padded to the end", 0, 0x40000 - 100, false, 0},
        {"-p: one byte into a page beyond the end", 0, 0x40001, false, -1},
        {"-p: the record's size limits further", 0x20000, 0x20001, false, -1},
        {"-p: empty image", 0, 0, false, 0},
        {"-o: whole pages with spare bytes", 0, 2112 * 128, true, 0},
        {"-o: one page too many", 0, 2112 * 129, true, -1},
        {"-o: a raw image without spare bytes", 0, 2048 * 10, true, -1},
        {"-o: one byte short", 0, 2112 * 3 - 1, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, FLASH_CheckImageFits("/dev/mtd5", nand, c.partSize, c.length, c.oob));
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.result != 0, console.find("nothing erased.") != std::string::npos) << console;
    }
}

TEST(FlashWriterChecks, ANorImageMustLieInsideItsPartition) {
    // The range check takes its limits from the records of this layout, so it has to be
    // initialised before the cases run.
    const FLASH_LAYOUT_S* bound = nullptr;
    ASSERT_EQ(0, FLASH_InitLayout(&bound));  // layout 7: kernel /dev/mtd4 at 0xcc0000, 0x800000 bytes
    // The partition ends at 0xcc0000 + 0x800000 = 0x14c0000, which is the first address behind it.
    // In the wrap case, 0xcc1000 + 0xffffffff cut to 32 bits is 0xcc0fff, an address inside the
    // partition, so a plain 32-bit sum would let the image pass. A node without a record has no
    // limits to compare with and is accepted.
    struct Case {
        const char* name;
        const char* dev;
        uint32_t offset;
        uint32_t length;
        int result;
    } cases[] = {
        {"at the start", "/dev/mtd4", 0xcc0000, 0x800000, 0},
        {"one byte past the end", "/dev/mtd4", 0xcc0000, 0x800001, -1},
        {"in front of the partition", "/dev/mtd4", 0x20000, 1000, -1},
        {"behind the partition", "/dev/mtd4", 0x14c0000, 1000, -1},
        {"offset and length wrap around", "/dev/mtd4", 0xcc1000, 0xffffffffu, -1},
        {"a node without a record", "/dev/mtd77", 0x20000, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, FLASH_CheckNorRange(bound, c.dev, c.offset, c.length));
        testing::internal::GetCapturedStdout();
    }
    // Through the writer: nothing runs for a refused image.
    FLASH_LAYOUT_S nor = *bound;
    nor.ulFlashType = FLASH_TYPE_NOR;
    Outcome r = Write(FLASH_WRITER_PACKAGE, &nor, YAFFS2,
                      {"/dev/mtd4", "/tmp/Program.bin", 0x800000, FLASH_TYPE_NOR, 4096, 1000, 0x20000});
    EXPECT_EQ(-1, r.result);
    EXPECT_EQ(std::vector<std::string>{}, r.calls);
    EXPECT_NE(std::string::npos,
              r.console.find("image at 0x20000 of 1000 bytes lies outside /dev/mtd4 (0xcc0000, "
                             "8388608 bytes), nothing erased.\n"))
        << r.console;
}

TEST(FlashWriterChecks, NothingIsErasedUnlessTheWriteCanFollow) {
    // The path has 617 characters. The string must live as long as the table below, whose
    // arguments hold just a pointer to it.
    const std::string longPath = "/tmp/" + std::string(600, 'p') + "/Program.bin";
    // Each case is refused for a different reason, and the file system picks the form: yaffs2
    // gives -o for /dev/mtd5, where 14336 bytes are 6 pages of 2112 and a rest. jffs2 gives -p for
    // /dev/mtd4, where 0x800001 is one byte over 8 MiB. The third image would fit, but its write
    // line is too long. That line is built before the erase, so the refusal costs no data.
    struct Case {
        const char* name;
        Rootfs rootfs;
        FLASH_WRITE_ARGS_S args;
        const char* message;
    } cases[] = {
        {"raw program image for the -o form",
         YAFFS2,
         {"/dev/mtd5", "/tmp/Program.bin", 0x55e0000, FLASH_TYPE_NAND, 4096, 2048 * 7, 0},
         "image of 14336 bytes is not whole pages of 2112 bytes with spare bytes, mtd:/dev/mtd5, nothing "
         "erased.\n"},
        {"image larger than the partition",
         JFFS2,
         {"/dev/mtd4", "/tmp/Program.bin", 0x800000, FLASH_TYPE_NAND, 4096, 0x800001, 0},
         "image of 8388609 bytes does not fit mtd:/dev/mtd4 (8388608 bytes), nothing erased.\n"},
        {"write line over the runner's limit",
         JFFS2,
         {"/dev/mtd4", longPath.c_str(), 0x800000, FLASH_TYPE_NAND, 4096, 2112, 0},
         "flash command refused, nothing erased: /usr/sbin/nandwrite -p /dev/mtd4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = Write(FLASH_WRITER_PACKAGE, Layout(7), c.rootfs, c.args);
        EXPECT_EQ(-1, r.result);
        EXPECT_EQ(std::vector<std::string>{}, r.calls);
        EXPECT_NE(std::string::npos, r.console.find(c.message)) << r.console;
    }
    // A geometry that cannot be read refuses as well.
    Recorder setup;
    // The geometry request now fails with EIO. The arguments do state a partition size, but that
    // is no substitute for the page size.
    setup.noGeometry = true;
    Outcome r =
        Write(FLASH_WRITER_PACKAGE, Layout(7), JFFS2, PackageArgs("/dev/mtd4", FLASH_TYPE_NAND), setup);
    EXPECT_EQ(-1, r.result);
    EXPECT_EQ(std::vector<std::string>{}, r.calls);
    EXPECT_NE(std::string::npos,
              r.console.find("cannot read the geometry of mtd:/dev/mtd4, nothing erased.\n"));
    // A long package path is one word of the write, not a reason to refuse it.
    const std::string path70 = "/tmp/" + std::string(70, 'd') + "/Program.bin";
    r = Write(FLASH_WRITER_PACKAGE, Layout(7), JFFS2,
              {"/dev/mtd4", path70.c_str(), 0x800000, FLASH_TYPE_NAND, 4096, 2112, 0});
    EXPECT_EQ(0, r.result) << r.console;
    // An assertion rather than an expectation, because the next check reads the second entry.
    ASSERT_EQ(2u, r.calls.size());
    EXPECT_EQ("exec [/usr/sbin/nandwrite] [-p] [/dev/mtd4] [-g] [4096] [-l] [2112] [-m] [" + path70 + "]",
              r.calls[1]);
}

TEST(FlashWriterChecks, ACheckRunsNoTool) {
    // In a write under UBI these three would run nandwrite, remove files and run nandwrite_mboot.
    // The check must do none of this and print nothing when all is well.
    for (const char* dev : {"/dev/mtd4", "/dev/mtd3", "/dev/mtd1"}) {
        SCOPED_TRACE(dev);
        g_rec = Recorder();
        g_rec.rootfs = UBI;
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, CheckOnBoard(Layout(7), FLASH_WRITER_PACKAGE, PackageArgs(dev, FLASH_TYPE_NAND)));
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        EXPECT_EQ(std::vector<std::string>{}, g_rec.calls);
    }
    // The reset also puts the file system back to yaffs2, which selects the -o form for /dev/mtd5.
    // There 2113 bytes are one page and one byte over, hence refused; in the -p form they would be
    // padded to two pages and accepted.
    g_rec = Recorder();
    testing::internal::CaptureStdout();
    FLASH_WRITE_ARGS_S args = PackageArgs("/dev/mtd5", FLASH_TYPE_NAND);
    args.ulLength = 2113;
    EXPECT_EQ(-1, CheckOnBoard(Layout(7), FLASH_WRITER_PACKAGE, args));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("nothing erased."));
    EXPECT_EQ(std::vector<std::string>{}, g_rec.calls);
}

}  // namespace
