// OEM customisation: identity keys, adaptation of the manufacturing information, the unpack command.
#include "oem/oem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/report.h"
#include "runtime/run_dir.h"
#include "runtime/shell_quote.h"
#include "support/fake_seams.h"
#include "support/test_files.h"

namespace {

// Checks how identity lines of a manufacturing file are recognised, how they are replaced by the
// board's own, and which shell command unpacks the customisation archive. UPDATE_AdaptManuInfoWith
// receives its board reader as an argument, so the tests pass FakeRead and need no device.
// FakeRead answers from g_board and notes each command in g_asked; the fixture empties both before
// each test, after which the test fills g_board and then starts the adaptation. Results are judged
// by the target file, the log and the commands asked.
TEST(ManuKey, MatchesWholeIdentityKeysInOrder) {
    // The key has to be the first field after any leading colons and must end at ':', '=', a line
    // end or the end of the text. MAC_ADDRESS_2 is therefore a different key, and
    // "X:MAC_ADDRESS:1" fails because its first field is X. Case counts, and a leading blank is
    // not skipped. The number returned is the index that UPDATE_ManuKeyCmd takes.
    const struct {
        const char* pszLine;
        int iKey;
    } kCases[] = {
        {"DEVICE_SERIAL_NUMBER:ABC123\n", 0},
        {"DEVICE_SERIAL_NUMBER_EXT:1\n", -1},
        {"MAC_ADDRESS_2:00:11:22:33:44:56\n", -1},
        {"MAC_ADDRESSES\n", -1},
        {"BOARD_SERIAL_NUMBER2:9\n", -1},
        {"MAC_ADDRESS\r\n", 1},
        {"MAC_ADDRESS", 1},
        {"MAC_ADDRESS:\n", 1},
        {"MAC_ADDRESS=00:11:22:33:44:55\n", 1},
        {"MAC_ADDRESS_2=00:11:22:33:44:56\n", -1},
        {"DEVICE_SERIAL_NUMBER=OEM\n", 0},
        {"BOARD_SERIAL_NUMBER_X=OEM\n", -1},
        {"MAC_ADDRESS:00:11:22:33:44:55\n", 1},
        {"::MAC_ADDRESS:x\n", 1},
        {"MAC_ADDRESS\n", 1},
        {"BOARD_SERIAL_NUMBER:9\n", 2},
        {"MAC_ADDR:1\n", -1},
        {"mac_address:1\n", -1},
        {"X:MAC_ADDRESS:1\n", -1},
        {" MAC_ADDRESS:1\n", -1},
        {"DEVICE_SERIAL:1\n", -1},
        {"\n", -1},
        {"", -1},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(c.iKey, UPDATE_MatchManuKey(c.pszLine)) << c.pszLine;
    }
    EXPECT_STREQ("cat /proc/nvram | grep DEVICE_SERIAL_NUMBER", UPDATE_ManuKeyCmd(0));
    EXPECT_STREQ("cat /proc/nvram | grep MAC_ADDRESS", UPDATE_ManuKeyCmd(1));
    EXPECT_STREQ("cat /proc/nvram | grep BOARD_SERIAL_NUMBER", UPDATE_ManuKeyCmd(2));
    // 3 is one past the last key, and the answer is null rather than a read beyond the table.
    EXPECT_EQ(nullptr, UPDATE_ManuKeyCmd(3));
}

class ManuInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ASSERT_NE(nullptr, UPDATE_OpenLog((dir_ / "update.log").c_str()));
        // The target's removal is done here, on the test's own directory alone.
        procs_.onSystem = [this](const std::string& line) {
            const std::string head = "rm -rf ";
            std::string path = line.compare(0, head.size(), head) == 0 ? line.substr(head.size()) : "";
            if (path.size() >= 2 && path.front() == '\'' && path.back() == '\'') {
                path = path.substr(1, path.size() - 2);
            }
            if (path.compare(0, dir_.path().size() + 1, dir_.path() + "/") != 0 ||
                head + FUNC_QuoteShellWord(path.c_str()) != line) {
                return 1;
            }
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
            return 0;
        };
    }
    void TearDown() override { UPDATE_CloseLog(); }
    std::string Write(const std::string& name, const std::string& body) {
        std::string path = dir_ / name;
        WriteFileText(path, body);
        return path;
    }
    std::string Log() { return ReadFileText(dir_ / "update.log"); }
    // The board's value commands asked, in order.
    std::vector<std::string> Asked() const {
        std::vector<std::string> asked;
        for (const std::string& call : calls_) {
            if (call.compare(0, 5, "read ") == 0) {
                asked.push_back(call.substr(5));
            }
        }
        return asked;
    }
    TempDir dir_{"oem_test"};
    FakeCalls calls_;
    // The board's values as the fake nvram commands print them; a command missing here prints nothing.
    FakeProcesses procs_{&calls_};
};

TEST_F(ManuInfoTest, IdentityLinesComeFromTheBoardTheRestFromThePackage) {
    procs_.outputs["cat /proc/nvram | grep MAC_ADDRESS"] = "MAC_ADDRESS=00:12:34:56:78:9a\n";
    procs_.outputs["cat /proc/nvram | grep DEVICE_SERIAL_NUMBER"] = "DEVICE_SERIAL_NUMBER=DS-BOARD-1\n";
    // No board value for BOARD_SERIAL_NUMBER: the package's line stays.
    std::string src = Write("manuinfo.txt",
                            "VENDOR:OEM Ltd\n"
                            "MAC_ADDRESS:ff:ff:ff:ff:ff:ff\n"
                            "MODEL:NVR-8\n"
                            "DEVICE_SERIAL_NUMBER:placeholder\n"
                            "MAC_ADDRESS_2:ee:ee:ee:ee:ee:ee\n"
                            "BOARD_SERIAL_NUMBER:oem-board\n"
                            "LAST:line without end");
    std::string dst = dir_ / "manuinfoTmp.txt";
    ASSERT_EQ(0, UPDATE_AdaptManuInfo(src.c_str(), dst.c_str()));
    EXPECT_EQ(
        "VENDOR:OEM Ltd\n"
        "MAC_ADDRESS=00:12:34:56:78:9a\n"
        "MODEL:NVR-8\n"
        "DEVICE_SERIAL_NUMBER=DS-BOARD-1\n"
        "MAC_ADDRESS_2:ee:ee:ee:ee:ee:ee\n"
        "BOARD_SERIAL_NUMBER:oem-board\n"
        "LAST:line without end",
        ReadFileText(dst));
    EXPECT_EQ((std::vector<std::string>{"cat /proc/nvram | grep MAC_ADDRESS",
                                        "cat /proc/nvram | grep DEVICE_SERIAL_NUMBER",
                                        "cat /proc/nvram | grep BOARD_SERIAL_NUMBER"}),
              Asked());
    // The package's file is read, never changed.
    EXPECT_NE(std::string::npos, ReadFileText(src).find("MAC_ADDRESS:ff:ff:ff:ff:ff:ff\n"));
}

// The device's line replaces a whole line, whether or not the command printed its line end.
TEST_F(ManuInfoTest, ReplacementLineAlwaysEndsItsLine) {
    struct Case {
        const char* what;
        std::string board;
        std::string adapted;
    } cases[] = {
        {"with line end", "MAC_ADDRESS=00:12:34:56:78:9a\n", "MAC_ADDRESS=00:12:34:56:78:9a\nMODEL:NVR-8\n"},
        {"without line end", "MAC_ADDRESS=00:12:34:56:78:9a", "MAC_ADDRESS=00:12:34:56:78:9a\nMODEL:NVR-8\n"},
        {"cut at the buffer", std::string(511, 'm'), std::string(511, 'm') + "\nMODEL:NVR-8\n"},
    };
    for (const Case& c : cases) {
        procs_.outputs["cat /proc/nvram | grep MAC_ADDRESS"] = c.board;
        std::string src = Write("manuinfo.txt", "MAC_ADDRESS:ff:ff:ff:ff:ff:ff\nMODEL:NVR-8\n");
        std::string dst = dir_ / "manuinfoTmp.txt";
        ASSERT_EQ(0, UPDATE_AdaptManuInfo(src.c_str(), dst.c_str())) << c.what;
        EXPECT_EQ(c.adapted, ReadFileText(dst)) << c.what;
    }
}

// A source that cannot be read to its end is no adapted file: nothing is left for the tool.
TEST_F(ManuInfoTest, ReadErrorStopsTheAdaptation) {
    std::string dst = dir_ / "manuinfoTmp.txt";
    testing::internal::CaptureStdout();
    // Reading this process's memory at offset 0 fails with an input/output error.
    EXPECT_EQ(-1, UPDATE_AdaptManuInfo("/proc/self/mem", dst.c_str()));
    EXPECT_EQ("Read MaunInfoFile: /proc/self/mem failed\n", testing::internal::GetCapturedStdout());
    EXPECT_NE(std::string::npos, Log().find("]Read MaunInfoFile: /proc/self/mem failed\n"));
    EXPECT_NE(0, access(dst.c_str(), F_OK));
}

TEST_F(ManuInfoTest, LongLinesAreCopiedWhole) {
    std::string longLine = "NOTE:" + std::string(1200, 'n') + "\n";
    std::string src = Write("manuinfo.txt", longLine + "END:1\n");
    std::string dst = dir_ / "out.txt";
    ASSERT_EQ(0, UPDATE_AdaptManuInfo(src.c_str(), dst.c_str()));
    EXPECT_EQ(longLine + "END:1\n", ReadFileText(dst));
    EXPECT_TRUE(Asked().empty());
}

TEST_F(ManuInfoTest, ExistingTargetIsReplacedNotWrittenThrough) {
    std::string other = Write("other.txt", "keep me\n");
    std::string dst = dir_ / "manuinfoTmp.txt";
    ASSERT_EQ(0, symlink(other.c_str(), dst.c_str()));
    std::string src = Write("manuinfo.txt", "MODEL:1\n");
    ASSERT_EQ(0, UPDATE_AdaptManuInfo(src.c_str(), dst.c_str()));
    EXPECT_EQ("keep me\n", ReadFileText(other));
    struct stat st {};
    ASSERT_EQ(0, lstat(dst.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("MODEL:1\n", ReadFileText(dst));
}

TEST_F(ManuInfoTest, FailuresAreReportedAndLeaveNoTarget) {
    std::string missing = dir_ / "missing.txt";
    std::string dst = dir_ / "out.txt";
    EXPECT_EQ(-1, UPDATE_AdaptManuInfo(missing.c_str(), dst.c_str()));
    EXPECT_NE(std::string::npos, Log().find("Read MaunInfoFile: " + missing + " failed\n"));
    EXPECT_NE(0, access(dst.c_str(), F_OK));

    std::string src = Write("manuinfo.txt", "MODEL:1\n");
    std::string badDst = dir_ / "no/such/dir/out.txt";
    EXPECT_EQ(-1, UPDATE_AdaptManuInfo(src.c_str(), badDst.c_str()));
    EXPECT_NE(std::string::npos, Log().find("Write MaunInfoFile: " + badDst + " failed\n"));
}

TEST(UnpackCmd, TakesOnlyTheKnownMembersOutOfTheArchiveIntoTheRunsDirectory) {
    UPDATE_RunDirScope stRun("/tmp/update-run.Ab12Cd");
    EXPECT_EQ(
        "mkdir -p /tmp/update-run.Ab12Cd/oem;unzip -n /tmp/update-run.Ab12Cd/custom.zip -d "
        "/tmp/update-run.Ab12Cd oem/manuinfo.txt oem/cfginfo.txt oem/bootlogo_non.gz oem/res.zip",
        UPDATE_BuildUnpackCmd("/tmp/update-run.Ab12Cd/custom.zip"));
    EXPECT_EQ(
        "mkdir -p /tmp/update-run.Ab12Cd/oem;unzip -n '/tmp/a b;rm -rf x.zip' -d /tmp/update-run.Ab12Cd "
        "oem/manuinfo.txt oem/cfginfo.txt oem/bootlogo_non.gz oem/res.zip",
        UPDATE_BuildUnpackCmd("/tmp/a b;rm -rf x.zip"));
    EXPECT_EQ("/tmp/update-run.Ab12Cd/oem/manuinfoTmp.txt", UPDATE_OemFile(UPDATE_OEM_MANUINFO_TMP));
}

TEST(UnpackCmd, EveryWordOfTheDirectoryIsQuoted) {
    UPDATE_RunDirScope stRun("/tmp/r d;x");
    EXPECT_EQ(
        "mkdir -p '/tmp/r d;x/oem';unzip -n a.zip -d '/tmp/r d;x' oem/manuinfo.txt oem/cfginfo.txt "
        "oem/bootlogo_non.gz oem/res.zip",
        UPDATE_BuildUnpackCmd("a.zip"));
}

TEST(LoadCustom, WithoutTheRunsDirectoryNothingIsUnpacked) {
    UPDATE_RunDirScope stRun("");
    EXPECT_EQ("", UPDATE_OemFile(UPDATE_OEM_MANUINFO));
    EXPECT_EQ(-1, UPDATE_LoadCustom("/nonexistent/custom.zip"));
}

}  // namespace
