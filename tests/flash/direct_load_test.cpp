// The direct image load with its tools replaced by a recorder.
#include "flash/direct_load.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "runtime/exec.h"
#include "runtime/text.h"

namespace {

struct Recorder {
    std::vector<std::string> calls;
    int fetchFailures = 0;  // the first n fetches fail
    int fetches = 0;
    long long size = 3000000;
    int writeResult = 0;
};
Recorder g_rec;

int System(const char* cmd) {
    g_rec.calls.push_back(std::string("system ") + cmd);
    return g_rec.fetches++ < g_rec.fetchFailures ? 1 : 0;
}
void Sleep(unsigned s) {
    g_rec.calls.push_back("sleep " + std::to_string(s));
}
void KillDaemon() {
    g_rec.calls.push_back("kill daemon");
}
void SetRate(uint32_t rate) {
    g_rec.calls.push_back("rate " + std::to_string(rate));
}
long long Size(const char* path) {
    g_rec.calls.push_back(std::string("size ") + path);
    return g_rec.size;
}
int WriteDirect(const char* dev, const char* file, uint32_t part, uint32_t type, uint32_t fo, uint32_t len,
                uint32_t flo) {
    g_rec.calls.push_back("write " + std::string(dev) + " " + file + " " + std::to_string(part) + " " +
                          std::to_string(type) + " " + std::to_string(fo) + " " + std::to_string(len) + " " +
                          std::to_string(flo));
    return g_rec.writeResult;
}

const LOAD_IMAGE_OPS_S kOps = [] {
    LOAD_IMAGE_OPS_S stOps{};
    stOps.pfnSystem = System;
    stOps.pfnSleep = Sleep;
    stOps.pfnKillDaemon = KillDaemon;
    stOps.pfnSetRate = SetRate;
    stOps.pfnGetFileSize = Size;
    stOps.pfnWriteDirect = WriteDirect;
    return stOps;
}();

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

Outcome Load(const UPDATE_PARAM_S& p, const FLASH_LAYOUT_S* layout, int daemonKilled = 0) {
    Recorder keep = g_rec;
    g_rec = Recorder();
    g_rec.fetchFailures = keep.fetchFailures;
    g_rec.size = keep.size;
    g_rec.writeResult = keep.writeResult;
    g_bDaemonKilled = daemonKilled;
    testing::internal::CaptureStdout();
    int result = UPDATE_LoadImageWith(kOps, layout, &p);
    std::string console = testing::internal::GetCapturedStdout();
    g_bDaemonKilled = 0;
    return {result, g_rec.calls, console};
}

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
        ASSERT_NE(nullptr, kind) << c.type;
        EXPECT_STREQ(c.name, kind->pszFileName) << c.type;
        EXPECT_STREQ(c.local, kind->pszLocalFile) << c.type;
        EXPECT_EQ(c.slot, kind->ulSlot) << c.type;
    }
    for (uint32_t type : {0x0u, 0x8u, 0x10u, 0x40u, 0x80u, 0x800u, 0x8d8u}) {
        EXPECT_EQ(nullptr, UPDATE_PickImageKind(type)) << type;
    }
}

TEST(DirectLoad, KernelOverTftpIsFetchedAndWrittenToItsPartition) {
    Outcome r = Load(Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_TFTP), BoundLayout());
    EXPECT_EQ(0, r.result);
    const std::vector<std::string> expected = {
        "rate 5",
        "kill daemon",
        "rate 10",
        "system tftp -g -r uImage -l /tmp/uImage 192.168.1.10 -b 8192",
        "rate 40",
        "size /tmp/uImage",
        "write /dev/mtd4 /tmp/uImage 8388608 2 0 3000000 0",
    };
    EXPECT_EQ(expected, r.calls);
    EXPECT_EQ(
        "loadinging....loading cmd: tftp -g -r uImage -l /tmp/uImage 192.168.1.10 -b 8192\nloading done!",
        r.console);
}

TEST(DirectLoad, FtpWithPathJoinsTheDirectoryAndMasksThePassword) {
    UPDATE_PARAM_S p = Request(UPDATE_TYPE_PROGRAM | UPDATE_TYPE_UIMAGE, UPDATE_TRANS_FTP);
    p.PathFlag = 1;
    UPDATE_CopyText(p.LocalPath, "images/v2");
    Outcome r = Load(p, BoundLayout(), /*daemonKilled=*/1);
    EXPECT_EQ(0, r.result);
    const std::vector<std::string> expected = {
        "rate 5",
        "rate 10",
        "system ftpget -u admin -p s3cret 192.168.1.10 /tmp/uImage images/v2/uImage",
        "rate 40",
        "size /tmp/uImage",
        "write /dev/mtd4 /tmp/uImage 8388608 2 0 3000000 0",
    };
    EXPECT_EQ(expected, r.calls);
    EXPECT_NE(
        std::string::npos,
        r.console.find("loading cmd: ftpget -u admin -p ****** 192.168.1.10 /tmp/uImage images/v2/uImage"));
    EXPECT_EQ(std::string::npos, r.console.find("s3cret"));
}

TEST(DirectLoad, OutsideWordsAreQuotedForTheShell) {
    UPDATE_PARAM_S p = Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_FTP);
    UPDATE_CopyText(p.UserName, "a b");
    UPDATE_CopyText(p.Password, "p'w;reboot");
    UPDATE_CopyText(p.RemoteAddr, "$(id)");
    char cmd[LOAD_IMAGE_CMD_LEN + 1];
    ASSERT_EQ(0, UPDATE_BuildImageFetchCmd(&p, "dir x/uImage", "/tmp/uImage", 0, cmd, LOAD_IMAGE_CMD_LEN));
    EXPECT_STREQ("ftpget -u 'a b' -p 'p'\\''w;reboot' '$(id)' /tmp/uImage 'dir x/uImage'", cmd);
    p.TransType = UPDATE_TRANS_TFTP;
    ASSERT_EQ(0, UPDATE_BuildImageFetchCmd(&p, "dir x/uImage", "/tmp/uImage", 0, cmd, LOAD_IMAGE_CMD_LEN));
    EXPECT_STREQ("tftp -g -r 'dir x/uImage' -l /tmp/uImage '$(id)' -b 8192", cmd);
    for (uint16_t trans : {UPDATE_TRANS_LOCAL, UPDATE_TRANS_MYCLOUD}) {
        p.TransType = trans;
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
    EXPECT_STREQ("ftpget -u admin -p s3cret -- 10.0.0.2 /tmp/uImage -P/uImage", cmd);
    ASSERT_EQ(0, UPDATE_BuildImageFetchCmd(&p, "d/uImage", "/tmp/uImage", 1, cmd, LOAD_IMAGE_CMD_LEN));
    EXPECT_STREQ("ftpget -u admin -p ****** 10.0.0.2 /tmp/uImage d/uImage", cmd);
    p.TransType = UPDATE_TRANS_TFTP;
    ASSERT_EQ(0, UPDATE_BuildImageFetchCmd(&p, "-P/uImage", "/tmp/uImage", 0, cmd, LOAD_IMAGE_CMD_LEN));
    EXPECT_STREQ("tftp -g -r -P/uImage -l /tmp/uImage 10.0.0.2 -b 8192", cmd);
    for (uint16_t trans : {UPDATE_TRANS_TFTP, UPDATE_TRANS_FTP}) {
        p.TransType = trans;
        UPDATE_CopyText(p.RemoteAddr, "-b");
        EXPECT_EQ(-1, UPDATE_BuildImageFetchCmd(&p, "uImage", "/tmp/uImage", 0, cmd, LOAD_IMAGE_CMD_LEN));
        EXPECT_STREQ("", cmd);
    }
}

TEST(DirectLoad, FailedFetchIsTriedThreeTimesAndTouchesNoFlash) {
    g_rec = Recorder();
    g_rec.fetchFailures = 3;
    Outcome r = Load(Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_TFTP), BoundLayout());
    EXPECT_EQ(-1, r.result);
    const std::string cmd = "system tftp -g -r uImage -l /tmp/uImage 192.168.1.10 -b 8192";
    const std::vector<std::string> expected = {"rate 5", "kill daemon", "rate 10", cmd,      "sleep 1",
                                               cmd,      "sleep 1",     cmd,       "sleep 1"};
    EXPECT_EQ(expected, r.calls);
    EXPECT_NE(std::string::npos, r.console.find("load image file failed! please try again!"));

    // Two failures, then the image arrives.
    g_rec = Recorder();
    g_rec.fetchFailures = 2;
    r = Load(Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_TFTP), BoundLayout());
    EXPECT_EQ(0, r.result);
    EXPECT_EQ("write /dev/mtd4 /tmp/uImage 8388608 2 0 3000000 0", r.calls.back());
    g_rec = Recorder();
}

TEST(DirectLoad, UnsupportedKindsAreRefusedBeforeAnythingHappens) {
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

TEST(DirectLoad, SlaveImagesGoToTheirPartitions) {
    struct Case {
        uint16_t type;
        const char* write;
    } cases[] = {
        {UPDATE_TYPE_SLAVE_UBOOT, "write /dev/mtd9 /tmp/u-boot_slave.bin 524288 2 0 3000000 0"},
        {UPDATE_TYPE_SLAVE_KERNEL, "write /dev/mtd10 /tmp/uImage_slave 3145728 2 0 3000000 0"},
        {UPDATE_TYPE_SLAVE_PROGRAM, "write /dev/mtd11 /tmp/program_slave.img 8650752 2 0 3000000 0"},
        {UPDATE_TYPE_UBOOT, "write /dev/mtd1 /tmp/u-boot.bin 786432 2 0 3000000 0"},
        {UPDATE_TYPE_ACTIVEX, "write /dev/mtd6 /tmp/activex.img 8388608 2 0 3000000 0"},
    };
    for (const Case& c : cases) {
        Outcome r = Load(Request(c.type, UPDATE_TRANS_TFTP), BoundLayout());
        EXPECT_EQ(0, r.result);
        EXPECT_EQ(c.write, r.calls.back());
    }
}

TEST(DirectLoad, LocalImagesAreReadWhereTheyLie) {
    UPDATE_PARAM_S p = Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_LOCAL);
    p.PathFlag = 1;
    UPDATE_CopyText(p.LocalPath, "/mnt/usb/fw");
    Outcome r = Load(p, BoundLayout());
    EXPECT_EQ(0, r.result);
    const std::vector<std::string> expected = {
        "rate 5",
        "kill daemon",
        "rate 10",
        "rate 40",
        "size /mnt/usb/fw/uImage",
        "write /dev/mtd4 /mnt/usb/fw/uImage 8388608 2 0 3000000 0",
    };
    EXPECT_EQ(expected, r.calls);

    // Without a path the image is expected at its fixed name.
    r = Load(Request(UPDATE_TYPE_PROGRAM, UPDATE_TRANS_MYCLOUD), BoundLayout());
    EXPECT_EQ(0, r.result);
    EXPECT_EQ("write /dev/mtd5 /tmp/program.img 90046464 2 0 3000000 0", r.calls.back());
}

TEST(DirectLoad, MissingOrEmptyImageLeavesTheFlashAlone) {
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
    g_rec.writeResult = 5;
    Outcome r = Load(Request(UPDATE_TYPE_PROGRAM, UPDATE_TRANS_TFTP), BoundLayout());
    EXPECT_EQ(5, r.result);
    EXPECT_NE(std::string::npos, r.console.find("update uImage failed."));
    g_rec = Recorder();
}

TEST(DirectLoad, PathTooLongIsRefused) {
    UPDATE_PARAM_S p = Request(UPDATE_TYPE_UIMAGE, UPDATE_TRANS_TFTP);
    p.PathFlag = 1;
    memset(p.LocalPath, 'd', sizeof p.LocalPath - 1);
    Outcome r = Load(p, BoundLayout());
    EXPECT_EQ(-1, r.result);
    EXPECT_TRUE(r.calls.empty());
}

TEST(DirectLoad, FileSizeFromItsStatus) {
    char tmpl[] = "/tmp/direct_load.XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(12345, write(fd, std::string(12345, 'x').data(), 12345));
    close(fd);
    EXPECT_EQ(12345, UPDATE_GetFileSize(tmpl));
    unlink(tmpl);
    EXPECT_EQ(-1, UPDATE_GetFileSize(tmpl));
}

}  // namespace
