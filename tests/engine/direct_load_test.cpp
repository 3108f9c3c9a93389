// The direct image load on a fake board that records its tools, pauses and percentages.
#include "engine/direct_load.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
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
#include "runtime/report.h"
#include "runtime/run_dir.h"
#include "runtime/text.h"
#include "runtime/trusted_file.h"
#include "support/fake_nodes.h"
#include "support/fake_seams.h"
#include "support/run_context_scope.h"
#include "support/test_files.h"

namespace {

struct Recorder {
    std::vector<std::string> calls;
    int fetchFailures = 0;  // the first n fetches fail
    int fetches = 0;
    long long size = 2999040;  // bytes of a fetched or placed image (whole pages with spare bytes); -1: none
    int writeResult = 0;       // the result of the writer's first tool (the erase)
    bool wrote = false;
};
Recorder g_rec;

// An image of n bytes at path, mode 0644.
void MakeImage(const std::string& path, long long n) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path).close();
    std::filesystem::resize_file(path, static_cast<uintmax_t>(n));
    chmod(path.c_str(), 0644);
}

// The board as the direct load meets it: its tools, pauses and MTD nodes; the device's fixed names
// under a directory of the test's (a name inside that directory stays as it is); a successful fetch
// leaves an image of g_rec.size bytes at the file the tool was given (pszFetched). The percentage is
// noted as "rate <n>" whenever it has changed by the time the board is asked for something.
class FakeBoard : public UPDATE_Processes, public UPDATE_Clock, public UPDATE_Files {
  public:
    explicit FakeBoard(const TempDir& dir) : m_dir(dir), m_rateFile(dir / "update_rate.log") {}
    std::string Rooted(const char* path) const {
        return strncmp(path, m_dir.path().c_str(), m_dir.path().size()) == 0 ? path : m_dir.path() + path;
    }
    const char* RateFile() const { return m_rateFile.c_str(); }
    std::string fetched;

    int System(const char* cmd) override {
        Note(std::string("system ") + cmd);
        if (strcmp(cmd, "killall daemon core") == 0) {
            return 0;
        }
        if (g_rec.fetches++ < g_rec.fetchFailures) {
            return 1;
        }
        if (!fetched.empty() && g_rec.size >= 0) {
            MakeImage(fetched, g_rec.size);
        }
        return 0;
    }
    int Exec(char* const argv[]) override {
        Note(FakeExecLine(argv));
        int result = g_rec.wrote ? 0 : g_rec.writeResult;
        g_rec.wrote = true;
        return result;
    }
    UPDATE_Pipe Read(const char* cmd) override {
        ADD_FAILURE() << "read " << cmd;
        return UPDATE_Pipe();
    }
    void Sleep(unsigned s) override { Note("sleep " + std::to_string(s)); }
    int Open(const char* path, int flags, mode_t mode) override {
        return open(Rooted(path).c_str(), flags, mode);
    }
    int Stat(const char* path, struct stat* st) override {
        Note(std::string("size ") + path);
        return stat(Rooted(path).c_str(), st);
    }
    int Lstat(const char* path, struct stat* st) override { return lstat(Rooted(path).c_str(), st); }
    int Unlink(const char* path) override { return unlink(Rooted(path).c_str()); }
    int Rename(const char* from, const char* to) override {
        return rename(Rooted(from).c_str(), Rooted(to).c_str());
    }

  private:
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
std::vector<std::string> Writes(const std::string& dev, const std::string& file, const char* mode = "-p",
                                const char* length = "2999040") {
    return {"exec [/bin/busybox] [flash_eraseall] [" + dev + "]",
            std::string("exec [/usr/sbin/nandwrite] [") + mode + "] [" + dev + "] [-g] [0] [-l] [" + length +
                "] [-m] [" + file + "]"};
}

const FLASH_LAYOUT_S* BoundLayout() {
    const FLASH_LAYOUT_S* layout = nullptr;
    EXPECT_EQ(0, FLASH_InitLayout(&layout));
    return layout;
}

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

struct Outcome {
    int result;
    std::vector<std::string> calls;
    std::string console;
};

class DirectLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.ok());
        ASSERT_EQ(0, mkdir(m_run.c_str(), 0700));
        g_rec = Recorder();
    }
    void TearDown() override { g_rec = Recorder(); }

    // The device's file at path (a fixed name, or a name inside the test's directory).
    std::string OnBoard(const std::string& path) const {
        return path.rfind(m_dir.path(), 0) == 0 ? path : m_dir.path() + path;
    }
    // An image of g_rec.size bytes at path on the board.
    void PlaceImage(const std::string& path) { MakeImage(OnBoard(path), g_rec.size); }
    // A file of the run's directory.
    std::string Run(const char* name) const { return m_run + "/" + name; }

    Outcome Load(const UPDATE_PARAM_S& p, const FLASH_LAYOUT_S* layout, int daemonKilled = 0,
                 const char* runDir = nullptr) {
        g_rec.calls.clear();
        g_rec.fetches = 0;
        g_rec.wrote = false;
        // Every load starts from no percentage (another test of the worker may have left one).
        unlink((m_dir / "update_rate.log").c_str());
        g_stUpdateProgress = UPDATE_PROGRESS_S{};
        FakeBoard board(m_dir);
        FakeBoardScope<FakeBoard> seams(board);
        UPDATE_RunDirScope run(runDir != nullptr ? runDir : m_run.c_str());
        RunContextScope context({board.RateFile(), "", ""});
        const LOAD_IMAGE_KIND_S* kind = UPDATE_PickImageKind(p.UpdateType);
        if (kind != nullptr) {
            board.fetched = UPDATE_RunFile(kind->pszFileName);
        }
        const FLASH_LAYOUT_S* inForce = g_pstFlashLayout;
        g_pstFlashLayout = layout;
        g_bDaemonKilled = daemonKilled;
        testing::internal::CaptureStdout();
        UPDATE_PARAM_S request = p;
        int result = UPDATE_LoadImage(&request);
        std::string console = testing::internal::GetCapturedStdout();
        g_bDaemonKilled = 0;
        g_pstFlashLayout = inForce;
        return {result, g_rec.calls, console};
    }

    TempDir m_dir{"direct_load"};
    std::string m_run = m_dir / "run";
};

TEST_F(DirectLoadTest, KindsInTheirFixedOrder) {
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
        ASSERT_NE(nullptr, kind) << c.type;
        EXPECT_STREQ(c.name, kind->pszFileName) << c.type;
        EXPECT_STREQ(c.local, kind->pszLocalFile) << c.type;
        EXPECT_EQ(c.slot, kind->ulSlot) << c.type;
    }
    for (uint32_t type : {0x0u, 0x8u, 0x10u, 0x40u, 0x80u, 0x800u, 0x8d8u}) {
        EXPECT_EQ(nullptr, UPDATE_PickImageKind(type)) << type;
    }
}

// The image lands in the run's own directory: what stands at the fixed name in /tmp (another user's
// file, say) is neither written nor read.
TEST_F(DirectLoadTest, KernelOverTftpIsFetchedIntoTheRunsDirectoryAndWritten) {
    std::filesystem::create_directories(OnBoard("/tmp"));
    ASSERT_TRUE(WriteFileText(OnBoard("/tmp/uImage"), "planted"));
    Outcome r = Load(Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_TFTP), BoundLayout());
    EXPECT_EQ(0, r.result) << r.console;
    const std::string image = Run("uImage");
    std::vector<std::string> expected = {
        "rate 5",
        "system killall daemon core",
        "sleep 1",
        "rate 10",
        "system tftp -g -r uImage -l " + image + " 192.168.1.10 -b 8192",
        "rate 40",
        "size " + image,
    };
    for (const std::string& write : Writes("/dev/mtd4", image)) {
        expected.push_back(write);
    }
    EXPECT_EQ(expected, r.calls);
    EXPECT_EQ(0u,
              r.console.rfind("loadinging....loading cmd: tftp -g -r uImage -l " + image +
                                  " 192.168.1.10 -b 8192\nloading done!Begin write flash, mtd:/dev/mtd4\n",
                              0))
        << r.console;
    EXPECT_EQ("planted", ReadFileText(OnBoard("/tmp/uImage")));
}

TEST_F(DirectLoadTest, FtpWithPathJoinsTheDirectoryAndMasksThePassword) {
    UPDATE_PARAM_S p = Request(UPDATE_TYPE_PROGRAM | UPDATE_TYPE_UIMAGE, UPDATE_TRANS_FTP);
    p.PathFlag = 1;
    UPDATE_CopyText(p.LocalPath, "images/v2");
    Outcome r = Load(p, BoundLayout(), /*daemonKilled=*/1);
    EXPECT_EQ(0, r.result);
    const std::string image = Run("uImage");
    std::vector<std::string> expected = {
        "rate 10",
        "system ftpget -u admin -p s3cret 192.168.1.10 " + image + " images/v2/uImage",
        "rate 40",
        "size " + image,
    };
    for (const std::string& write : Writes("/dev/mtd4", image)) {
        expected.push_back(write);
    }
    EXPECT_EQ(expected, r.calls);
    EXPECT_NE(std::string::npos, r.console.find("loading cmd: ftpget -u admin -p ****** 192.168.1.10 " +
                                                image + " images/v2/uImage"));
    EXPECT_EQ(std::string::npos, r.console.find("s3cret"));
}

// The request's words reach the tool through the one builder, quoted; an address the tool would take
// for an option is refused before anything happens.
TEST_F(DirectLoadTest, TheRequestsWordsReachTheToolQuoted) {
    UPDATE_PARAM_S p = Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_FTP);
    UPDATE_CopyText(p.UserName, "a b");
    UPDATE_CopyText(p.Password, "p'w;reboot");
    UPDATE_CopyText(p.RemoteAddr, "$(id)");
    Outcome r = Load(p, BoundLayout(), 1);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ("system ftpget -u 'a b' -p 'p'\\''w;reboot' '$(id)' " + Run("uImage") + " uImage",
              r.calls.at(1));

    UPDATE_CopyText(p.RemoteAddr, "-b");
    r = Load(p, BoundLayout());
    EXPECT_EQ(-1, r.result);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_NE(std::string::npos, r.console.find("invalid remote address: -b"));
}

// Type 4 is fetched like TFTP for a package, but a raw image has a tool for TFTP and FTP alone: the
// image is expected at its fixed name, as for the local and cloud types.
TEST_F(DirectLoadTest, OnlyTftpAndFtpFetchAnImage) {
    for (int trans : {2, 4, int{UPDATE_TRANS_LOCAL}, int{UPDATE_TRANS_MYCLOUD}}) {
        g_rec = Recorder();
        PlaceImage("/tmp/program.img");
        Outcome r = Load(Request(UPDATE_TYPE_PROGRAM, static_cast<uint16_t>(trans)), BoundLayout());
        EXPECT_EQ(0, r.result) << trans << r.console;
        const std::vector<std::string> expected = {"rate 5", "system killall daemon core", "sleep 1",
                                                   "rate 40"};
        ASSERT_LE(expected.size(), r.calls.size());
        EXPECT_EQ(expected, std::vector<std::string>(r.calls.begin(), r.calls.begin() + 4)) << trans;
        EXPECT_EQ(Writes("/dev/mtd5", "/tmp/program.img", "-o").back(), r.calls.back()) << trans;
    }
}

TEST_F(DirectLoadTest, FailedFetchIsTriedThreeTimesAndTouchesNoFlash) {
    g_rec.fetchFailures = 3;
    Outcome r = Load(Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_TFTP), BoundLayout());
    EXPECT_EQ(-1, r.result);
    const std::string cmd = "system tftp -g -r uImage -l " + Run("uImage") + " 192.168.1.10 -b 8192";
    const std::vector<std::string> expected = {
        "rate 5", "system killall daemon core", "sleep 1", "rate 10", cmd, "sleep 1", cmd, "sleep 1", cmd,
        "sleep 1"};
    EXPECT_EQ(expected, r.calls);
    EXPECT_NE(std::string::npos, r.console.find("load image file failed! please try again!"));

    // Two failures, then the image arrives.
    g_rec = Recorder();
    g_rec.fetchFailures = 2;
    r = Load(Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_TFTP), BoundLayout());
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(Writes("/dev/mtd4", Run("uImage")).back(), r.calls.back());
}

TEST_F(DirectLoadTest, UnsupportedKindsAreRefusedBeforeAnythingHappens) {
    const FLASH_LAYOUT_S* bound = BoundLayout();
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
        EXPECT_TRUE(r.calls.empty()) << c.type;
        EXPECT_EQ("not support this type, please check you param!", r.console) << c.type;
    }
}

TEST_F(DirectLoadTest, SlaveImagesGoToTheirPartitions) {
    struct Case {
        uint16_t type;
        const char* dev;
        const char* file;
        const char* mode;
    } cases[] = {
        {UPDATE_TYPE_SLAVE_UBOOT, "/dev/mtd9", "u-boot_slave.bin", "-p"},
        {UPDATE_TYPE_SLAVE_KERNEL, "/dev/mtd10", "uImage_slave", "-p"},
        {UPDATE_TYPE_SLAVE_PROGRAM, "/dev/mtd11", "program_slave.img", "-p"},
        {UPDATE_TYPE_UBOOT, "/dev/mtd1", "u-boot.bin", "-p"},
        {UPDATE_TYPE_ACTIVEX, "/dev/mtd6", "activex.img", "-o"},
    };
    // An image that fits the smallest of them (512 KiB): 200 pages with their spare bytes.
    for (const Case& c : cases) {
        g_rec = Recorder();
        g_rec.size = 200 * 2112;
        Outcome r = Load(Request(c.type, UPDATE_TRANS_TFTP), BoundLayout());
        EXPECT_EQ(0, r.result) << r.console;
        std::vector<std::string> writes = Writes(c.dev, Run(c.file), c.mode, "422400");
        ASSERT_LE(2u, r.calls.size());
        EXPECT_EQ(writes, std::vector<std::string>(r.calls.end() - 2, r.calls.end()));
    }
}

// An image larger than its partition is refused before the erase; one that lies on the device
// already, before anything is stopped.
TEST_F(DirectLoadTest, ImageLargerThanItsPartitionIsRefusedBeforeTheErase) {
    g_rec.size = 1024 * 1024;  // the slave boot loader's partition holds 512 KiB
    Outcome r = Load(Request(UPDATE_TYPE_SLAVE_UBOOT, UPDATE_TRANS_TFTP), BoundLayout());
    EXPECT_NE(0, r.result);
    EXPECT_EQ("size " + Run("u-boot_slave.bin"), r.calls.back());

    PlaceImage("/tmp/u-boot_slave.bin");
    r = Load(Request(UPDATE_TYPE_SLAVE_UBOOT, UPDATE_TRANS_LOCAL), BoundLayout());
    EXPECT_NE(0, r.result);
    EXPECT_TRUE(r.calls.empty()) << r.calls.front();
}

TEST_F(DirectLoadTest, LocalImagesAreReadWhereTheyLie) {
    PlaceImage(m_dir / "fw/uImage");
    if (UPDATE_IsTrustedPath(m_dir.Join("fw/uImage").c_str()) != 1) {
        GTEST_SKIP() << "the test's own directory " << m_dir.path() << " lies on a way others may change";
    }
    UPDATE_PARAM_S p = Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_LOCAL);
    p.PathFlag = 1;
    UPDATE_CopyText(p.LocalPath, (m_dir / "fw").c_str());
    Outcome r = Load(p, BoundLayout());
    EXPECT_EQ(0, r.result) << r.console;
    std::vector<std::string> expected = {"rate 5", "system killall daemon core", "sleep 1", "rate 40"};
    for (const std::string& write : Writes("/dev/mtd4", m_dir / "fw/uImage")) {
        expected.push_back(write);
    }
    EXPECT_EQ(expected, r.calls);
}

// Where a directory on its way lets another user swap the image under its name, the run writes from
// its own copy, taken through the descriptor it checked.
TEST_F(DirectLoadTest, LocalImageThatCouldBeReplacedIsWrittenFromACopy) {
    const std::string shared = m_dir / "shared";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0755));
    ASSERT_TRUE(WriteFileText(shared + "/uImage", std::string(4096, 'k')));
    ASSERT_EQ(0, chmod((shared + "/uImage").c_str(), 0644));
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    UPDATE_PARAM_S p = Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_LOCAL);
    p.PathFlag = 1;
    UPDATE_CopyText(p.LocalPath, shared.c_str());
    Outcome r = Load(p, BoundLayout());
    EXPECT_EQ(0, r.result) << r.console;
    EXPECT_EQ(Writes("/dev/mtd4", Run("uImage"), "-p", "4096").back(), r.calls.back());
    EXPECT_EQ(std::string(4096, 'k'), ReadFileText(Run("uImage")));
    EXPECT_NE(std::string::npos, r.console.find("image file " + shared +
                                                "/uImage may be replaced by another user: "
                                                "the run writes from its copy " +
                                                Run("uImage") + "\n"));
}

// An image that no tool fetched is taken only as a regular file of this user's that nobody else may
// write, reached by no link; anything else is refused before anything is stopped.
TEST_F(DirectLoadTest, LocalImageOthersMayChangeIsRefusedBeforeAnythingStops) {
    struct Case {
        const char* what;
        const char* message;
    } cases[] = {
        {"group-writable", "image file /tmp/uImage may be changed by another user, nothing loaded.\n"},
        {"others-writable", "image file /tmp/uImage may be changed by another user, nothing loaded.\n"},
        {"link", "image file /tmp/uImage cannot be opened as a file of its own name ("},
        {"directory", "image file /tmp/uImage is no regular file, nothing loaded.\n"},
        {"missing", "image file /tmp/uImage is missing or empty!\n"},
        {"empty", "image file /tmp/uImage is missing or empty!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string at = OnBoard("/tmp/uImage");
        std::filesystem::remove_all(at);
        std::filesystem::create_directories(OnBoard("/tmp"));
        const std::string what = c.what;
        if (what == "group-writable" || what == "others-writable") {
            MakeImage(at, 4096);
            ASSERT_EQ(0, chmod(at.c_str(), what == "group-writable" ? 0664 : 0646));
        } else if (what == "link") {
            MakeImage(m_dir / "own", 4096);
            ASSERT_EQ(0, symlink((m_dir / "own").c_str(), at.c_str()));
        } else if (what == "directory") {
            ASSERT_EQ(0, mkdir(at.c_str(), 0755));
        } else if (what == "empty") {
            MakeImage(at, 0);
        }
        Outcome r = Load(Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_MYCLOUD), BoundLayout());
        EXPECT_EQ(-1, r.result);
        EXPECT_TRUE(r.calls.empty()) << r.calls.front();
        EXPECT_NE(std::string::npos, r.console.find(c.message)) << r.console;
    }
}

TEST_F(DirectLoadTest, FetchedImageThatIsMissingOrEmptyLeavesTheFlashAlone) {
    for (long long size : {-1LL, 0LL}) {
        g_rec = Recorder();
        g_rec.size = size;
        Outcome r = Load(Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_TFTP), BoundLayout());
        EXPECT_EQ(-1, r.result);
        EXPECT_EQ("size " + Run("uImage"), r.calls.back());
        EXPECT_NE(std::string::npos,
                  r.console.find("image file " + Run("uImage") + " is missing or empty!\n"));
        EXPECT_NE(std::string::npos, r.console.find("load image file failed! please try again!"));
    }
}

// Without the run's private directory the image has nowhere to land but a fixed name in /tmp.
TEST_F(DirectLoadTest, FetchWithoutARunDirectoryIsRefused) {
    Outcome r = Load(Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_TFTP), BoundLayout(), 0, "");
    EXPECT_EQ(-1, r.result);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_NE(std::string::npos,
              r.console.find("no private directory for the image uImage, nothing loaded.\n"));
}

TEST_F(DirectLoadTest, WriterFailureIsPassedOn) {
    g_rec.writeResult = 5;
    Outcome r = Load(Request(UPDATE_TYPE_PROGRAM, UPDATE_TRANS_TFTP), BoundLayout());
    EXPECT_EQ(5, r.result);
    EXPECT_EQ(Writes("/dev/mtd5", Run("program.img")).front(), r.calls.back());
    EXPECT_NE(std::string::npos, r.console.find("update uImage failed."));
}

TEST_F(DirectLoadTest, PathTooLongIsRefused) {
    UPDATE_PARAM_S p = Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_TFTP);
    p.PathFlag = 1;
    memset(p.LocalPath, 'd', sizeof p.LocalPath - 1);
    Outcome r = Load(p, BoundLayout());
    EXPECT_EQ(-1, r.result);
    EXPECT_TRUE(r.calls.empty());
}

TEST(DirectLoad, FileSizeFromItsStatus) {
    TempDir dir("direct_load");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "image";
    ASSERT_TRUE(WriteFileText(path, std::string(12345, 'x')));
    EXPECT_EQ(12345, UPDATE_GetFileSize(path.c_str()));
    unlink(path.c_str());
    EXPECT_EQ(-1, UPDATE_GetFileSize(path.c_str()));
}

}  // namespace
