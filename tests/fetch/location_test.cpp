// Location checks of a retrieved package: RAM file system, relocation need, package directory.
#include "fetch/location.h"

#include <gtest/gtest.h>

#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "runtime/report.h"
#include "support/test_files.h"

namespace {

// Gives each test its own log in a temporary directory, so that a test can compare the whole log
// text, even with "". SetUp stops if the directory was not made, since the log path lies in it.
// TearDown closes the log while dir_ still exists, because members are destroyed only after
// TearDown.
class Location : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        log_ = dir_ / "update.log";
        ASSERT_NE(nullptr, UPDATE_OpenLog(log_.c_str()));
    }
    void TearDown() override { UPDATE_CloseLog(); }
    std::string Log() const { return ReadFileText(log_); }
    TempDir dir_{"location_test"};
    std::string log_;
};

// The first mount point of the given type in /proc/mounts, or "".
std::string MountOfType(const std::string& type) {
    std::ifstream in("/proc/mounts");
    std::string dev, point, fs, rest;
    // getline swallows the options and numbers behind the type, so that the next round starts on a
    // new mount.
    while (in >> dev >> point >> fs && std::getline(in, rest)) {
        if (fs == type) {
            return point;
        }
    }
    return "";
}

// The directory is everything before the first Program.bin in the path, with or without a slash:
// /a/Program.bin.d/Program.bin gives /a/. Text and terminator must fit the size: "ab/" takes 4
// bytes and passes with size 4, "abc/" takes 5 and is refused.
TEST_F(Location, PackageDirectory) {
    struct Case {
        std::string path;
        size_t size;
        int ret;
        std::string dir;
    } cases[] = {
        {"/mnt/usb/Program.bin", 512, 0, "/mnt/usb/"},
        {"Program.bin", 512, 0, "."},
        {"/a/Program.bin.d/Program.bin", 512, 0, "/a/"},
        {"/tmp/Program.bin", 512, 0, "/tmp/"},
        {"/mnt/usb/update.img", 512, -1, ""},
        {"/" + std::string(510, 'd') + "Program.bin", 512, 0, "/" + std::string(510, 'd')},
        {"/" + std::string(511, 'd') + "Program.bin", 512, -1, ""},
        {"ab/Program.bin", 4, 0, "ab/"},
        {"abc/Program.bin", 4, -1, ""},
        {"Program.bin", 2, 0, "."},
        {"Program.bin", 1, -1, ""},
        {"Program.bin", 0, -1, ""},
    };
    for (const Case& c : cases) {
        char buf[600];
        memset(buf, 'x', sizeof(buf));
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.ret, UPDATE_GetBinFileDir(c.path.c_str(), buf, c.size)) << c.path;
        testing::internal::GetCapturedStdout();
        if (c.ret == 0) {
            EXPECT_EQ(c.dir, std::string(buf)) << c.path;
        } else {
            EXPECT_EQ('x', buf[0]) << "buffer untouched on failure: " << c.path;
        }
    }
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("update invalid bin file /mnt/usb/update.img (no Program.bin).\n"));
    // The first number is the length of the directory, the second the buffer size less the
    // terminator: a slash and 511 letters make 512 against 511.
    EXPECT_NE(std::string::npos, log.find("(unexpected size 512, max 511).\n"));
    EXPECT_NE(std::string::npos, log.find("(unexpected size 4, max 3).\n"));
}

// Silence on console and log matters here as much as the 0, because a failed query reports on
// both.
TEST_F(Location, StagingFileNeedsNoQuery) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, UPDATE_NeedRelocateBin("/tmp/Program.bin"));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", Log());
}

// A file system that cannot be determined counts as not RAM, so the package is relocated rather
// than left in place.
TEST_F(Location, MissingFileIsNotInRamAndIsRelocated) {
    std::string path = dir_ / "missing/Program.bin";
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, UPDATE_IsFileInRam(path.c_str()));
    EXPECT_EQ(1, UPDATE_NeedRelocateBin(path.c_str()));
    std::string console = testing::internal::GetCapturedStdout();
    std::string message = "update check fs of file " + path + " error No such file or directory.\n";
    EXPECT_NE(std::string::npos, console.find(message));
    EXPECT_NE(std::string::npos, Log().find(message));
}

TEST_F(Location, DiskFileSystemIsNeither) {
    struct statfs st {};
    ASSERT_EQ(0, statfs(dir_.path().c_str(), &st));
    // Where f_type is a signed 32-bit type, 0x858458f6 is negative and would widen with ones in
    // the upper half; the mask keeps the low 32 bits for the comparison and the expected message.
    unsigned long type = static_cast<unsigned long>(st.f_type) & 0xFFFFFFFFUL;
    if (type == UPDATE_FS_TMPFS_MAGIC || type == UPDATE_FS_RAMFS_MAGIC) {
        GTEST_SKIP() << "/tmp is a RAM file system here";
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, UPDATE_IsFileInRam(dir_.path().c_str()));
    EXPECT_EQ(1, UPDATE_NeedRelocateBin(dir_.path().c_str()));
    testing::internal::GetCapturedStdout();
    char expected[600];
    snprintf(expected, sizeof(expected), "update file %s in fs 0x%lx (neither 0x1021994 nor 0x858458f6).\n",
             dir_.path().c_str(), type);
    EXPECT_NE(std::string::npos, Log().find(expected));
}

TEST_F(Location, TmpfsIsInRam) {
    std::string point = MountOfType("tmpfs");
    if (point.empty()) {
        GTEST_SKIP() << "no tmpfs mounted";
    }
    // statfs answers for any path on a file system, so the mount point itself can stand for a
    // file.
    EXPECT_EQ(1, UPDATE_IsFileInRam(point.c_str()));
    EXPECT_EQ(0, UPDATE_NeedRelocateBin(point.c_str()));
    EXPECT_EQ("", Log());
}

}  // namespace
