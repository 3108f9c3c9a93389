// Identity probes: first-line readers, the version file and the version printout.
#include "version/identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/device.h"
#include "runtime/request.h"
#include "support/fake_seams.h"
#include "support/test_files.h"

namespace {

// A stream over a fixed text, as the probes' pipes deliver it.
struct TextStream {
    std::string text;
    FILE* fp;
    explicit TextStream(std::string t) : text(std::move(t)) {
        fp = text.empty() ? fopen("/dev/null", "r") : fmemopen(&text[0], text.size(), "r");
    }
    ~TextStream() { fclose(fp); }
};

struct ProbeLineCase {
    std::string output;
    int result;
    std::string value;
};

const ProbeLineCase kProbeLineCases[] = {
    {"ABC\n", 0, "ABC"},
    {"ABC", 0, "AB"},
    {"\n", 0, ""},
    {"A", 0, ""},
    {"X1\nX2\n", 0, "X1"},
    {"", -1, "preset"},
    // A line longer than the probe buffer is read on its first 255 characters, less the last.
    {std::string(300, 'x') + "\n", 0, std::string(127, 'x')},
};

class ProbeLineTest : public testing::TestWithParam<ProbeLineCase> {};

TEST_P(ProbeLineTest, FirstLineLessItsLastCharacter) {
    const ProbeLineCase& tc = GetParam();
    TextStream in(tc.output);
    char szOut[UPDATE_BOARD_TYPE_LEN + 1];
    szOut[UPDATE_BOARD_TYPE_LEN] = '#';
    snprintf(szOut, UPDATE_BOARD_TYPE_LEN, "%s", "preset");
    EXPECT_EQ(UPDATE_ReadProbeLine(in.fp, szOut, UPDATE_BOARD_TYPE_LEN), tc.result);
    EXPECT_EQ(std::string(szOut), tc.value);
    EXPECT_EQ(szOut[UPDATE_BOARD_TYPE_LEN], '#');
}

INSTANTIATE_TEST_SUITE_P(Outputs, ProbeLineTest, testing::ValuesIn(kProbeLineCases));

TEST(ProbeLine, ShortBufferCutsTheValue) {
    TextStream in("ABCDEFGH\n");
    char szOut[5];
    EXPECT_EQ(UPDATE_ReadProbeLine(in.fp, szOut, sizeof(szOut)), 0);
    EXPECT_STREQ(szOut, "ABCD");
}

struct CmdlineCase {
    const char* name;
    std::string line;
    UPDATE_ROOTFS_E type;
};

const std::string kLongHead = "console=ttyS0,115200 " + std::string(300, 'x') + " ";

const CmdlineCase kCmdlineCases[] = {
    {"jffs2", "console=ttyS0 root=/dev/mtdblock2 rootfstype=jffs2\n", UPDATE_ROOTFS_JFFS2},
    {"yaffs2", "console=ttyS0 root=/dev/mtdblock5 rootfstype=yaffs2 rw\n", UPDATE_ROOTFS_YAFFS2},
    {"squashfs without a line end", "rootfstype=squashfs", UPDATE_ROOTFS_SQUASHFS},
    {"ubifs", "console=ttyS0 ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs rw\n", UPDATE_ROOTFS_UBI},
    {"a UBI root without a type", "ubi.mtd=5 root=ubi0:rootfs\n", UPDATE_ROOTFS_UBI},
    {"a UBI volume node as root", "root=/dev/ubi0_0\n", UPDATE_ROOTFS_UBI},
    // The words beyond the first 255 characters count as much as the first.
    {"yaffs2 after a long head", kLongHead + "root=/dev/mtdblock5 rootfstype=yaffs2\n", UPDATE_ROOTFS_YAFFS2},
    {"jffs2 after 5000 bytes", std::string(5000, 'y') + " rootfstype=jffs2\n", UPDATE_ROOTFS_JFFS2},
    // A word is not a type: only the values of "rootfstype=" and "root=" tell.
    {"a word elsewhere", "mtdparts=nand:1M(yaffs2) root=ubi0:rootfs rootfstype=ubifs\n", UPDATE_ROOTFS_UBI},
    {"a type inside another word", "init=/sbin/jffs2-init rootfstype=yaffs2\n", UPDATE_ROOTFS_YAFFS2},
    {"the type's word in a quoted value", "note=\"rootfstype=jffs2\" rootfstype=yaffs2\n",
     UPDATE_ROOTFS_YAFFS2},
    {"the last rootfstype= counts", "rootfstype=jffs2 rootfstype=yaffs2\n", UPDATE_ROOTFS_YAFFS2},
    {"a quoted type", "rootfstype=\"squashfs\"\n", UPDATE_ROOTFS_SQUASHFS},
    {"a list of one type", "rootfstype=jffs2,jffs2\n", UPDATE_ROOTFS_JFFS2},
    // What cannot be told is no answer (a UBI system used to be whatever named none of the words).
    {"a list of two types", "rootfstype=squashfs,jffs2\n", UPDATE_ROOTFS_UNKNOWN},
    {"an unknown type", "root=/dev/mtdblock5 rootfstype=ext4\n", UPDATE_ROOTFS_UNKNOWN},
    {"an empty type", "root=ubi0:rootfs rootfstype=\n", UPDATE_ROOTFS_UNKNOWN},
    {"a block device without a type", "root=/dev/mtdblock5\n", UPDATE_ROOTFS_UNKNOWN},
    {"only the words, no root", "yaffs2 jffs2 squashfs\n", UPDATE_ROOTFS_UNKNOWN},
    {"nothing", "", UPDATE_ROOTFS_UNKNOWN},
    {"a prefix is no word", "xrootfstype=yaffs2 xroot=ubi0:rootfs\n", UPDATE_ROOTFS_UNKNOWN},
};

class CmdlineTest : public testing::TestWithParam<CmdlineCase> {};

TEST_P(CmdlineTest, RootfsFromTheWords) {
    const CmdlineCase& tc = GetParam();
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(UPDATE_RootfsOfCmdline(tc.line.data(), tc.line.size()), tc.type);
}

INSTANTIATE_TEST_SUITE_P(Lines, CmdlineTest, testing::ValuesIn(kCmdlineCases));

// The probes read the whole command line through the process seam, however long it is.
TEST(RootfsProbes, ReadTheWholeCommandLine) {
    FakeCalls calls;
    FakeProcesses processes(&calls);
    processes.outputs["cat /proc/cmdline"] =
        std::string(9000, 'x') + " root=/dev/mtdblock5 rootfstype=yaffs2\n";
    EXPECT_EQ(UPDATE_IsRootfsYaffs2(), 0);
    EXPECT_EQ(UPDATE_IsRootfsJffs2(), -1);
    EXPECT_EQ(UPDATE_IsRootfsSquashfs(), -1);
    processes.outputs["cat /proc/cmdline"] = "console=ttyS0 ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs\n";
    EXPECT_EQ(UPDATE_IsRootfsYaffs2(), -1);
    EXPECT_EQ(UPDATE_IsRootfsJffs2(), -1);
    EXPECT_EQ(UPDATE_IsRootfsSquashfs(), -1);
    // A command line that tells nothing, or none at all, answers no probe.
    processes.outputs["cat /proc/cmdline"] = "console=ttyS0 root=/dev/mtdblock5\n";
    EXPECT_EQ(UPDATE_IsRootfsYaffs2(), DEVICE_PROBE_FAILED);
    processes.outputs.clear();
    EXPECT_EQ(UPDATE_IsRootfsJffs2(), DEVICE_PROBE_FAILED);
}

// A version file in a temporary directory.
class VersionFile {
  public:
    VersionFile() : m_path(m_dir / ".version") { EXPECT_TRUE(m_dir.ok()); }
    void Write(const std::string& content) { ASSERT_TRUE(WriteFileText(m_path, content)); }
    const char* Path() const { return m_path.c_str(); }

  private:
    TempDir m_dir{"version_test"};
    std::string m_path;
};

struct Versions {
    char szPub[UPDATE_VERSION_LEN];
    char szInn[UPDATE_VERSION_LEN];
    char szDate[UPDATE_BUILD_DATE_LEN];
    char szTime[UPDATE_BUILD_TIME_LEN];
    char guard[4];
};

// Buffers preset as a caller would, with guard bytes behind the last.
Versions Preset() {
    Versions v{};
    snprintf(v.szPub, sizeof(v.szPub), "pub0");
    snprintf(v.szInn, sizeof(v.szInn), "inn0");
    snprintf(v.szDate, sizeof(v.szDate), "date0");
    snprintf(v.szTime, sizeof(v.szTime), "time0");
    memcpy(v.guard, "###", 4);
    return v;
}

struct VersionFileCase {
    std::string content;
    std::string pub;
    std::string inn;
    std::string date;
    std::string time;
};

const VersionFileCase kVersionFileCases[] = {
    {"PUB:X1\nINN:Y2\nBUILD:2016-05-31 23:59:59\n", "X1", "Y2", "2016-05-31", "23:59:59"},
    {"PUB: X1\n", "X1", "inn0", "date0", "time0"},
    {"PUB:\tX1 more words\n", "X1", "inn0", "date0", "time0"},
    {"PUB:X1\r\nINN:Y2\r\n", "X1", "Y2", "date0", "time0"},
    {"PUB:X1", "X1", "inn0", "date0", "time0"},
    // A key without a word leaves the value alone.
    {"PUB:\nINN:   \nBUILD:\n", "pub0", "inn0", "date0", "time0"},
    {"BUILD:2016-05-31\n", "pub0", "inn0", "2016-05-31", "time0"},
    // The last occurrence wins, and a later empty one does not undo it.
    {"PUB:A\nPUB:B\nPUB:\n", "B", "inn0", "date0", "time0"},
    // Keys only at the start of a line, case-sensitive.
    {" PUB:X1\npub:X2\nXPUB:X3\nINNER:Y\n", "pub0", "inn0", "date0", "time0"},
    {"INN:Y2\nsomething else\n\n", "pub0", "Y2", "date0", "time0"},
    {"", "pub0", "inn0", "date0", "time0"},
    // Words longer than the callers' buffers are cut.
    {"BUILD:2016-05-31-12 23:59:59.999\n", "pub0", "inn0", "2016-05-31", "23:59:59"},
    {"PUB:" + std::string(200, 'v') + "\n", std::string(123, 'v'), "inn0", "date0", "time0"},
    // The rest of an over-long line is no line of its own.
    {std::string(127, 'x') + "PUB:Z\nINN:Y2\n", "pub0", "Y2", "date0", "time0"},
    // A NUL byte ends the value of its own line only; the next line is read as usual.
    {std::string("PUB:X1\0junk\nINN:Y2\n", 19), "X1", "Y2", "date0", "time0"},
    {std::string("junk\0\nPUB:X1\n", 14), "X1", "inn0", "date0", "time0"},
    {std::string("\0\nBUILD:2016-05-31 23:59:59\n", 29), "pub0", "inn0", "2016-05-31", "23:59:59"},
    {std::string("INN:Y\0", 6) + std::string(140, 'z') + "\nPUB:X1\n", "X1", "Y", "date0", "time0"},
};

class VersionFileTest : public testing::TestWithParam<VersionFileCase> {};

TEST_P(VersionFileTest, ReadsKeys) {
    const VersionFileCase& tc = GetParam();
    VersionFile file;
    file.Write(tc.content);
    Versions v = Preset();
    EXPECT_EQ(UPDATE_ReadVersionFile(file.Path(), v.szPub, v.szInn, v.szDate, v.szTime), 0);
    EXPECT_EQ(std::string(v.szPub), tc.pub);
    EXPECT_EQ(std::string(v.szInn), tc.inn);
    EXPECT_EQ(std::string(v.szDate), tc.date);
    EXPECT_EQ(std::string(v.szTime), tc.time);
    EXPECT_STREQ(v.guard, "###");
}

INSTANTIATE_TEST_SUITE_P(Contents, VersionFileTest, testing::ValuesIn(kVersionFileCases));

TEST(VersionFileMissing, BothVersionsUnknownDateAndTimeUntouched) {
    VersionFile file;
    Versions v = Preset();
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_ReadVersionFile(file.Path(), v.szPub, v.szInn, v.szDate, v.szTime), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open version file error");
    EXPECT_STREQ(v.szPub, "Unknown");
    EXPECT_STREQ(v.szInn, "Unknown");
    EXPECT_STREQ(v.szDate, "date0");
    EXPECT_STREQ(v.szTime, "time0");
}

std::string Printout(int mode, const char* pszDate, const char* pszTime) {
    char* pBuf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&pBuf, &size);
    UPDATE_PrintVersion(out, mode, "B0116", "I1", "NVR-X1", "U2", pszDate, pszTime);
    fclose(out);
    std::string text(pBuf, size);
    free(pBuf);
    return text;
}

TEST(PrintVersion, InnerVersionOnly) {
    EXPECT_EQ(Printout(UPDATE_INFO_INNER_VERSION, "d", "t"), "Inerversion: I1\n");
}

TEST(PrintVersion, FullBlock) {
    EXPECT_EQ(Printout(UPDATE_INFO_VERSION, "2016-05-31", "23:59:59"),
              "Current version: B0116\n"
              "Inerversion: I1\n"
              "Board type: NVR-X1\n"
              "Uboot version: U2\n"
              "Build date: 2016-05-31 23:59:59\n");
}

TEST(PrintVersion, EmptyBuildDateKeepsTheBlank) {
    EXPECT_NE(Printout(UPDATE_INFO_VERSION, "", "").find("\nBuild date:  \n"), std::string::npos);
}

TEST(PrintVersion, OtherModesPrintNothing) {
    EXPECT_EQ(Printout(UPDATE_INFO_USAGE, "d", "t"), "");
}

}  // namespace
