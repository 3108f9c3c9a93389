// The direct image load on a fake board that records its tools, pauses and percentages.
#include "flash/direct_load.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flash/mtd.h"
#include "runtime/clock.h"
#include "runtime/exec.h"
#include "runtime/files.h"
#include "runtime/process.h"
#include "runtime/progress.h"
#include "runtime/text.h"
#include "support/fake_nodes.h"
#include "support/fake_seams.h"
#include "support/run_context_scope.h"
#include "support/test_files.h"

namespace {

// One run's settings and its log share this struct. A test sets fetchFailures, size and
// writeResult before Load; the board fills calls, fetches and wrote while the load runs.
struct Recorder {
    std::vector<std::string> calls;
    int fetchFailures = 0;  // the first n fetches fail
    int fetches = 0;
    long long size = 2999040;  // bytes of the image at its name (whole pages with spare bytes); -1: none
    int writeResult = 0;       // the result of the writer's first tool (the erase)
    bool wrote = false;
};
Recorder g_rec;

// The board as the direct load meets it: its tools, pauses and MTD nodes; the image names under a
// directory of the test's; the percentage in a rate file of the test's, noted as "rate <n>" whenever it
// has changed by the time the board is asked for something.
class FakeBoard : public UPDATE_Processes, public UPDATE_Clock, public UPDATE_Files {
  public:
    // The board keeps a reference to the directory, so the TempDir has to outlive it.
    explicit FakeBoard(const TempDir& dir) : m_dir(dir), m_rateFile(dir / "update_rate.log") {}
    // Absolute board paths are appended to the directory's path, so "/tmp/uImage" lands below the
    // test's directory and not in the real /tmp.
    std::string Rooted(const char* path) const { return m_dir.path() + path; }
    const char* RateFile() const { return m_rateFile.c_str(); }

    // Kill commands succeed without being counted; any other shell command counts as a fetch.
    // Nothing is downloaded here: Load has already put the image in place.
    int System(const char* cmd) override {
        Note(std::string("system ") + cmd);
        if (strcmp(cmd, "killall daemon core") == 0) {
            return 0;
        }
        // The counter is compared before it is raised: with fetchFailures 2, counts 0 and 1 return
        // 1 and count 2 returns 0.
        return g_rec.fetches++ < g_rec.fetchFailures ? 1 : 0;
    }
    // The first tool of a run gets writeResult and later ones succeed, which lets a test fail the
    // erase on its own.
    int Exec(char* const argv[]) override {
        Note(FakeExecLine(argv));
        int result = g_rec.wrote ? 0 : g_rec.writeResult;
        g_rec.wrote = true;
        return result;
    }
    // The direct load is expected to read no command output, so a call here fails the running
    // test.
    UPDATE_Pipe Read(const char* cmd) override {
        ADD_FAILURE() << "read " << cmd;
        return UPDATE_Pipe();
    }
    void Sleep(unsigned s) override { Note("sleep " + std::to_string(s)); }
    // The percentage file is the test's own already.
    int Open(const char* path, int flags, mode_t mode) override { return open(path, flags, mode); }
    // The log gets the path as the load asked for it, while the answer comes from the real file
    // below the test's directory. A missing image therefore gives stat's own -1.
    int Stat(const char* path, struct stat* st) override {
        Note(std::string("size ") + path);
        return stat(Rooted(path).c_str(), st);
    }
    int Lstat(const char* path, struct stat* st) override { return lstat(Rooted(path).c_str(), st); }
    int Unlink(const char* path) override { return unlink(Rooted(path).c_str()); }
    // The percentage file is replaced whole, beside itself.
    int Rename(const char* from, const char* to) override { return rename(from, to); }

  private:
    // The percentage is compared before the call is logged, so "rate 10" ahead of a command means
    // that 10 was already in the file when the command was issued. Values replaced between two
    // calls, or written after the last one, do not show up in the list.
    void Note(const std::string& call) {
        std::string rate = ReadFileText(m_rateFile);
        if (rate != m_rate) {
            m_rate = rate;
            g_rec.calls.push_back("rate " + rate);
        }
        g_rec.calls.push_back(call);
    }
    const TempDir& m_dir;
    std::string m_rateFile;
    std::string m_rate;
};

// The writer's two tools for an image of the default size, the erase and the page write.
std::vector<std::string> Writes(const char* dev, const char* file, const char* mode = "-p",
                                const char* length = "2999040") {
    // The order matters to callers: front() is the erase and back() is the page write. The mode
    // and length affect the page write alone.
    return {std::string("exec [/bin/busybox] [flash_eraseall] [") + dev + "]",
            std::string("exec [/usr/sbin/nandwrite] [") + mode + "] [" + dev + "] [-g] [0] [-l] [" + length +
                "] [-m] [" + file + "]"};
}

// EXPECT_EQ is used because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one.
const FLASH_LAYOUT_S* BoundLayout() {
    const FLASH_LAYOUT_S* layout = nullptr;
    EXPECT_EQ(0, FLASH_InitLayout(&layout));
    return layout;
}

// The request starts zeroed, so PathFlag is 0 and LocalPath is empty until a test sets them.
UPDATE_PARAM_S Request(uint16_t type, uint16_t trans) {
    UPDATE_PARAM_S p = {};
    p.UpdateType = type;
    p.TransType = trans;
    p.DebugFlag = 1;
    UPDATE_CopyText(p.RemoteAddr, "192.168.1.10");
    UPDATE_CopyText(p.UserName, "admin");
    UPDATE_CopyText(p.Password, "s3cret");
    return p;
}

// The calls are copied out of g_rec, so an Outcome stays valid after the next Load clears the
// record.
struct Outcome {
    int result;
    std::vector<std::string> calls;
    std::string console;
};

// The image lies at its name (or at "path" when given) with g_rec.size bytes unless that is -1.
Outcome Load(const UPDATE_PARAM_S& p, const FLASH_LAYOUT_S* layout, int daemonKilled = 0,
             const char* path = nullptr) {
    Recorder keep = g_rec;
    g_rec = Recorder();
    g_rec.fetchFailures = keep.fetchFailures;
    g_rec.size = keep.size;
    g_rec.writeResult = keep.writeResult;
    TempDir dir("direct_load");
    EXPECT_TRUE(dir.ok());
    FakeBoard board(dir);
    FakeBoardScope<FakeBoard> seams(board);
    RunContextScope context({board.RateFile(), "", ""});
    const LOAD_IMAGE_KIND_S* kind = UPDATE_PickImageKind(p.UpdateType);
    if (kind != nullptr && g_rec.size >= 0) {
        const std::string image = board.Rooted(path != nullptr ? path : kind->pszLocalFile);
        std::filesystem::create_directories(std::filesystem::path(image).parent_path());
        std::ofstream(image).close();
        std::filesystem::resize_file(image, static_cast<uintmax_t>(g_rec.size));
    }
    const FLASH_LAYOUT_S* inForce = g_pstFlashLayout;
    g_pstFlashLayout = layout;
    g_bDaemonKilled = daemonKilled;
    testing::internal::CaptureStdout();
    int result = UPDATE_LoadImageWith(layout, &p);
    std::string console = testing::internal::GetCapturedStdout();
    g_bDaemonKilled = 0;
    g_pstFlashLayout = inForce;
    return {result, g_rec.calls, console};
}

// A type can carry several bits, and the first matching kind wins. 0x3 carries the bits of uImage
// (0x1) and program.img (0x2) and gives uImage; 0x704 gives u-boot.bin although 0x700 alone gives
// u-boot_slave.bin.
TEST(DirectLoad, KindsInTheirFixedOrder) {
    struct Case {
        uint32_t type;
        const char* name;
        const char* local;
        uint32_t slot;
    } cases[] = {
        {0x1, "uImage", "/tmp/uImage", 4},
        {0x3, "uImage", "/tmp/uImage", 4},
        {0x2, "program.img", "/tmp/program.img", 5},
        {0x26, "program.img", "/tmp/program.img", 5},
        {0x24, "activex.img", "/tmp/activex.img", 6},
        {0x4, "u-boot.bin", "/tmp/u-boot.bin", 1},
        {0x704, "u-boot.bin", "/tmp/u-boot.bin", 1},
        {0x700, "u-boot_slave.bin", "/tmp/u-boot_slave.bin", 10},
        {0x600, "uImage_slave", "/tmp/uImage_slave", 11},
        {0x400, "program_slave.img", "/tmp/program_slave.img", 12},
    };
    for (const Case& c : cases) {
        const LOAD_IMAGE_KIND_S* kind = UPDATE_PickImageKind(c.type);
        // The assertion ends the test on a null kind, before the lines below dereference it.
        ASSERT_NE(nullptr, kind) << c.type;
        EXPECT_STREQ(c.name, kind->pszFileName) << c.type;
        EXPECT_STREQ(c.local, kind->pszLocalFile) << c.type;
        EXPECT_EQ(c.slot, kind->ulSlot) << c.type;
    }
    // These bits select no image, alone or together: 0x8d8 is 0x800, 0x80, 0x40, 0x10 and 0x8
    // combined.
    for (uint32_t type : {0x0u, 0x8u, 0x10u, 0x40u, 0x80u, 0x800u, 0x8d8u}) {
        EXPECT_EQ(nullptr, UPDATE_PickImageKind(type)) << type;
    }
}

TEST(DirectLoad, KernelOverTftpIsFetchedAndWrittenToItsPartition) {
    Outcome r = Load(Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_TFTP), BoundLayout());
    EXPECT_EQ(0, r.result);
    // The daemons are stopped, with a second's pause, before the fetch, and the image's size is
    // asked before the flash is erased.
    std::vector<std::string> expected = {
        "rate 5",
        "system killall daemon core",
        "sleep 1",
        "rate 10",
        "system tftp -g -r uImage -l /tmp/uImage 192.168.1.10 -b 8192",
        "rate 40",
        "size /tmp/uImage",
    };
    for (const std::string& write : Writes("/dev/mtd4", "/tmp/uImage")) {
        expected.push_back(write);
    }
    EXPECT_EQ(expected, r.calls);
    // rfind with start position 0 can match just at the beginning, so a result of 0 means the
    // console starts with this text. What follows it is left open.
    EXPECT_EQ(0u,
              r.console.rfind("loadinging....loading cmd: tftp -g -r uImage -l /tmp/uImage 192.168.1.10 -b "
                              "8192\nloading done!Begin write flash, mtd:/dev/mtd4\n",
                              0))
        << r.console;
}

TEST(DirectLoad, FtpWithPathJoinsTheDirectoryAndMasksThePassword) {
    // Both the program and the kernel bit are set; the kernel comes first in the order of kinds,
    // so uImage is loaded.
    UPDATE_PARAM_S p = Request(UPDATE_TYPE_PROGRAM | UPDATE_TYPE_UIMAGE, UPDATE_TRANS_FTP);
    p.PathFlag = 1;
    UPDATE_CopyText(p.LocalPath, "images/v2");
    // With the daemons marked as killed already, the log starts at the fetch, with no killall and
    // no pause.
    Outcome r = Load(p, BoundLayout(), /*daemonKilled=*/1);
    EXPECT_EQ(0, r.result);
    std::vector<std::string> expected = {
        "rate 10",
        "system ftpget -u admin -p s3cret 192.168.1.10 /tmp/uImage images/v2/uImage",
        "rate 40",
        "size /tmp/uImage",
    };
    for (const std::string& write : Writes("/dev/mtd4", "/tmp/uImage")) {
        expected.push_back(write);
    }
    EXPECT_EQ(expected, r.calls);
    // The command that runs carries the real password, as the expected calls show, while the
    // printed copy carries asterisks.
    EXPECT_NE(
        std::string::npos,
        r.console.find("loading cmd: ftpget -u admin -p ****** 192.168.1.10 /tmp/uImage images/v2/uImage"));
    EXPECT_EQ(std::string::npos, r.console.find("s3cret"));
}

TEST(DirectLoad, OutsideWordsAreQuotedForTheShell) {
    UPDATE_PARAM_S p = Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_FTP);
    UPDATE_CopyText(p.UserName, "a b");
    // A quote inside a quoted word has to close the quoting, add an escaped quote and open it
    // again, which gives the '\'' sequence below. The semicolon then stays part of the word.
    UPDATE_CopyText(p.Password, "p'w;reboot");
    UPDATE_CopyText(p.RemoteAddr, "$(id)");
    char cmd[LOAD_IMAGE_CMD_LEN + 1];
    // The fourth argument selects the masked form: 0 keeps the password for the command to run, 1
    // replaces it for printing.
    ASSERT_EQ(0, UPDATE_BuildImageFetchCmd(&p, "dir x/uImage", "/tmp/uImage", 0, cmd, LOAD_IMAGE_CMD_LEN));
    EXPECT_STREQ("ftpget -u 'a b' -p 'p'\\''w;reboot' '$(id)' /tmp/uImage 'dir x/uImage'", cmd);
    p.TransType = UPDATE_TRANS_TFTP;
    ASSERT_EQ(0, UPDATE_BuildImageFetchCmd(&p, "dir x/uImage", "/tmp/uImage", 0, cmd, LOAD_IMAGE_CMD_LEN));
    EXPECT_STREQ("tftp -g -r 'dir x/uImage' -l /tmp/uImage '$(id)' -b 8192", cmd);
    for (uint16_t trans : {UPDATE_TRANS_LOCAL, UPDATE_TRANS_MYCLOUD}) {
        p.TransType = trans;
        // A result of 1 means that this transfer needs no fetch command, as distinct from -1, a
        // command that could not be built.
        EXPECT_EQ(1, UPDATE_BuildImageFetchCmd(&p, "uImage", "/tmp/uImage", 0, cmd, LOAD_IMAGE_CMD_LEN));
    }
    // A command that does not fit is refused instead of cut.
    p.TransType = UPDATE_TRANS_TFTP;
    std::string remote(500, 'r');
    EXPECT_EQ(-1, UPDATE_BuildImageFetchCmd(&p, remote.c_str(), "/tmp/uImage", 0, cmd, LOAD_IMAGE_CMD_LEN));
}

// An operand that begins with "-" never becomes an option of the tool.
TEST(DirectLoad, WordsBeginningWithADashNeverBecomeOptions) {
    UPDATE_PARAM_S p = Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_FTP);
    UPDATE_CopyText(p.RemoteAddr, "10.0.0.2");
    char cmd[LOAD_IMAGE_CMD_LEN + 1];
    ASSERT_EQ(0, UPDATE_BuildImageFetchCmd(&p, "-P/uImage", "/tmp/uImage", 0, cmd, LOAD_IMAGE_CMD_LEN));
    // The "--" ends ftpget's options ahead of the operands. It appears because the remote path
    // starts with a dash; the ordinary path in the next case gets none.
    EXPECT_STREQ("ftpget -u admin -p s3cret -- 10.0.0.2 /tmp/uImage -P/uImage", cmd);
    ASSERT_EQ(0, UPDATE_BuildImageFetchCmd(&p, "d/uImage", "/tmp/uImage", 1, cmd, LOAD_IMAGE_CMD_LEN));
    EXPECT_STREQ("ftpget -u admin -p ****** 10.0.0.2 /tmp/uImage d/uImage", cmd);
    p.TransType = UPDATE_TRANS_TFTP;
    ASSERT_EQ(0, UPDATE_BuildImageFetchCmd(&p, "-P/uImage", "/tmp/uImage", 0, cmd, LOAD_IMAGE_CMD_LEN));
    // No "--" is needed here, since tftp takes the word after -r as that option's value.
    EXPECT_STREQ("tftp -g -r -P/uImage -l /tmp/uImage 10.0.0.2 -b 8192", cmd);
    for (uint16_t trans : {UPDATE_TRANS_TFTP, UPDATE_TRANS_FTP}) {
        p.TransType = trans;
        // An address that starts with a dash is refused for both tools, even though ftpget has the
        // "--" form for paths.
        UPDATE_CopyText(p.RemoteAddr, "-b");
        EXPECT_EQ(-1, UPDATE_BuildImageFetchCmd(&p, "uImage", "/tmp/uImage", 0, cmd, LOAD_IMAGE_CMD_LEN));
        // The buffer still held the previous command, so the empty string shows that a refusal
        // clears it.
        EXPECT_STREQ("", cmd);
    }
}

TEST(DirectLoad, FailedFetchIsTriedThreeTimesAndTouchesNoFlash) {
    g_rec = Recorder();
    g_rec.fetchFailures = 3;
    Outcome r = Load(Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_TFTP), BoundLayout());
    EXPECT_EQ(-1, r.result);
    const std::string cmd = "system tftp -g -r uImage -l /tmp/uImage 192.168.1.10 -b 8192";
    // A one-second pause follows each failed try, the third included. The list ends there with no
    // size query, erase or write.
    const std::vector<std::string> expected = {
        "rate 5", "system killall daemon core", "sleep 1", "rate 10", cmd, "sleep 1", cmd, "sleep 1", cmd,
        "sleep 1"};
    EXPECT_EQ(expected, r.calls);
    EXPECT_NE(std::string::npos, r.console.find("load image file failed! please try again!"));

    // Two failures, then the image arrives.
    g_rec = Recorder();
    // Tries one and two fail and the third succeeds, so the load goes on to the page write.
    g_rec.fetchFailures = 2;
    r = Load(Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_TFTP), BoundLayout());
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(Writes("/dev/mtd4", "/tmp/uImage").back(), r.calls.back());
    g_rec = Recorder();
}

TEST(DirectLoad, UnsupportedKindsAreRefusedBeforeAnythingHappens) {
    const FLASH_LAYOUT_S* bound = BoundLayout();
    // The layout is copied by value, so giving it a geometry below leaves the built-in table
    // unchanged.
    FLASH_LAYOUT_S withoutSlaves = *FLASH_GetLayout(0)->pstLayout;
    withoutSlaves.pstPartInfo = FLASH_GetPartInfo(0)->pstPartInfo;
    struct Case {
        uint16_t type;
        const FLASH_LAYOUT_S* layout;
    } cases[] = {
        {UPDATE_TYPE_CONFIG, bound},
        {UPDATE_TYPE_BOOTLOGO | UPDATE_TYPE_OEM | UPDATE_TYPE_TVCONFIG, bound},
        {0, bound},
        // A layout without a slave kernel node.
        {UPDATE_TYPE_SLAVE_KERNEL, &withoutSlaves},
    };
    for (const Case& c : cases) {
        Outcome r = Load(Request(c.type, UPDATE_TRANS_TFTP), c.layout);
        EXPECT_EQ(-1, r.result) << c.type;
        // The refusal comes before the daemons are stopped, so an unusable request does not
        // disturb the running system.
        EXPECT_TRUE(r.calls.empty()) << c.type;
        EXPECT_EQ("not support this type, please check you param!", r.console) << c.type;
    }
}

TEST(DirectLoad, SlaveImagesGoToTheirPartitions) {
    struct Case {
        uint16_t type;
        const char* dev;
        const char* file;
        const char* mode;
    } cases[] = {
        {UPDATE_TYPE_SLAVE_UBOOT, "/dev/mtd9", "/tmp/u-boot_slave.bin", "-p"},
        {UPDATE_TYPE_SLAVE_KERNEL, "/dev/mtd10", "/tmp/uImage_slave", "-p"},
        {UPDATE_TYPE_SLAVE_PROGRAM, "/dev/mtd11", "/tmp/program_slave.img", "-p"},
        {UPDATE_TYPE_UBOOT, "/dev/mtd1", "/tmp/u-boot.bin", "-p"},
        {UPDATE_TYPE_ACTIVEX, "/dev/mtd6", "/tmp/activex.img", "-o"},
    };
    // An image that fits the smallest of them (512 KiB): 200 pages with their spare bytes.
    for (const Case& c : cases) {
        g_rec = Recorder();
        // That makes 422400 bytes, the length expected in the page write below, against a limit of
        // 524288.
        g_rec.size = 200 * 2112;
        Outcome r = Load(Request(c.type, UPDATE_TRANS_TFTP), BoundLayout());
        EXPECT_EQ(0, r.result) << r.console;
        std::vector<std::string> writes = Writes(c.dev, c.file, c.mode, "422400");
        // Without two entries, end() - 2 would point before the start of the list.
        ASSERT_LE(2u, r.calls.size());
        EXPECT_EQ(writes, std::vector<std::string>(r.calls.end() - 2, r.calls.end()));
    }
    g_rec = Recorder();
}

TEST(DirectLoad, LocalImagesAreReadWhereTheyLie) {
    UPDATE_PARAM_S p = Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_LOCAL);
    p.PathFlag = 1;
    UPDATE_CopyText(p.LocalPath, "/mnt/usb/fw");
    Outcome r = Load(p, BoundLayout(), 0, "/mnt/usb/fw/uImage");
    EXPECT_EQ(0, r.result);
    // A local transfer skips the fetch but still stops the daemons, and the writer gets the
    // image's own path instead of a copy under /tmp.
    std::vector<std::string> expected = {
        "rate 5", "system killall daemon core", "sleep 1", "rate 40", "size /mnt/usb/fw/uImage",
    };
    for (const std::string& write : Writes("/dev/mtd4", "/mnt/usb/fw/uImage")) {
        expected.push_back(write);
    }
    EXPECT_EQ(expected, r.calls);

    // Without a path the image is expected at its fixed name.
    r = Load(Request(UPDATE_TYPE_PROGRAM, UPDATE_TRANS_MYCLOUD), BoundLayout());
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(Writes("/dev/mtd5", "/tmp/program.img", "-o").back(), r.calls.back());
}

TEST(DirectLoad, MissingOrEmptyImageLeavesTheFlashAlone) {
    // -1 leaves the image out and 0 makes an empty one. Both runs must end at the size query,
    // which shows that no erase was started.
    for (long long size : {-1LL, 0LL}) {
        g_rec = Recorder();
        g_rec.size = size;
        Outcome r = Load(Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_LOCAL), BoundLayout());
        EXPECT_EQ(-1, r.result);
        EXPECT_EQ("size /tmp/uImage", r.calls.back());
        EXPECT_NE(std::string::npos, r.console.find("load image file failed! please try again!"));
    }
    g_rec = Recorder();
}

TEST(DirectLoad, WriterFailureIsPassedOn) {
    g_rec = Recorder();
    // The erase is the first tool, so it returns 5. The load must hand back that same value, and
    // the erase must be the last call, with no page write after it.
    g_rec.writeResult = 5;
    Outcome r = Load(Request(UPDATE_TYPE_PROGRAM, UPDATE_TRANS_TFTP), BoundLayout());
    EXPECT_EQ(5, r.result);
    EXPECT_EQ(Writes("/dev/mtd5", "/tmp/program.img").front(), r.calls.back());
    EXPECT_NE(std::string::npos, r.console.find("update uImage failed."));
    g_rec = Recorder();
}

TEST(DirectLoad, PathTooLongIsRefused) {
    UPDATE_PARAM_S p = Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_TFTP);
    p.PathFlag = 1;
    // The directory fills the field except for its last byte, which the zeroed request leaves as
    // the terminator. The load must refuse it before any call to the board.
    memset(p.LocalPath, 'd', sizeof p.LocalPath - 1);
    Outcome r = Load(p, BoundLayout());
    EXPECT_EQ(-1, r.result);
    EXPECT_TRUE(r.calls.empty());
}

TEST(DirectLoad, FileSizeFromItsStatus) {
    // mkstemp replaces the X's in place, so the template has to be a writable array. No fake board
    // is installed here, so the size is asked of a real file.
    char tmpl[] = "/tmp/direct_load.XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(12345, write(fd, std::string(12345, 'x').data(), 12345));
    close(fd);
    EXPECT_EQ(12345, UPDATE_GetFileSize(tmpl));
    // Once the name is gone the size query must report -1, which stays distinct from an empty
    // file's 0.
    unlink(tmpl);
    EXPECT_EQ(-1, UPDATE_GetFileSize(tmpl));
}

}  // namespace
