// OEM customisation: identity keys, adaptation of the manufacturing information, the unpack command.
#include "oem/oem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/report.h"

namespace {

TEST(ManuKey, MatchesIdentityKeysByPrefixInOrder) {
    const struct {
        const char* pszLine;
        int iKey;
    } kCases[] = {
        {"DEVICE_SERIAL_NUMBER:ABC123\n", 0},
        {"DEVICE_SERIAL_NUMBER_EXT:1\n", 0},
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
    EXPECT_EQ(nullptr, UPDATE_ManuKeyCmd(3));
}

// The board's values as the fake nvram commands print them; a command missing here prints nothing.
std::map<std::string, std::string> g_board;
std::vector<std::string> g_asked;

int FakeRead(const char* pszCmd, char* pszLine, size_t size) {
    g_asked.push_back(pszCmd);
    auto it = g_board.find(pszCmd);
    if (it == g_board.end()) {
        return -1;
    }
    snprintf(pszLine, size, "%s", it->second.c_str());
    return 0;
}

class ManuInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/oem_test_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(nullptr, mkdtemp(buf.data()));
        dir_ = buf.data();
        ASSERT_NE(nullptr, UPDATE_OpenLog((dir_ + "/update.log").c_str()));
        g_board.clear();
        g_asked.clear();
    }
    void TearDown() override {
        UPDATE_CloseLog();
        ASSERT_EQ(0, system(("rm -rf '" + dir_ + "'").c_str()));
    }
    std::string Write(const std::string& name, const std::string& body) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << body;
        return path;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string Log() { return Read(dir_ + "/update.log"); }
    std::string dir_;
};

TEST_F(ManuInfoTest, IdentityLinesComeFromTheBoardTheRestFromThePackage) {
    g_board["cat /proc/nvram | grep MAC_ADDRESS"] = "MAC_ADDRESS=00:12:34:56:78:9a\n";
    g_board["cat /proc/nvram | grep DEVICE_SERIAL_NUMBER"] = "DEVICE_SERIAL_NUMBER=DS-BOARD-1\n";
    // No board value for BOARD_SERIAL_NUMBER: the package's line stays.
    std::string src = Write("manuinfo.txt",
                            "VENDOR:OEM Ltd\n"
                            "MAC_ADDRESS:ff:ff:ff:ff:ff:ff\n"
                            "MODEL:NVR-8\n"
                            "DEVICE_SERIAL_NUMBER_EXT:placeholder\n"
                            "BOARD_SERIAL_NUMBER:oem-board\n"
                            "LAST:line without end");
    std::string dst = dir_ + "/manuinfoTmp.txt";
    ASSERT_EQ(0, UPDATE_AdaptManuInfoWith(src.c_str(), dst.c_str(), FakeRead));
    EXPECT_EQ(
        "VENDOR:OEM Ltd\n"
        "MAC_ADDRESS=00:12:34:56:78:9a\n"
        "MODEL:NVR-8\n"
        "DEVICE_SERIAL_NUMBER=DS-BOARD-1\n"
        "BOARD_SERIAL_NUMBER:oem-board\n"
        "LAST:line without end",
        Read(dst));
    EXPECT_EQ((std::vector<std::string>{"cat /proc/nvram | grep MAC_ADDRESS",
                                        "cat /proc/nvram | grep DEVICE_SERIAL_NUMBER",
                                        "cat /proc/nvram | grep BOARD_SERIAL_NUMBER"}),
              g_asked);
    // The package's file is read, never changed.
    EXPECT_NE(std::string::npos, Read(src).find("MAC_ADDRESS:ff:ff:ff:ff:ff:ff\n"));
}

TEST_F(ManuInfoTest, LongLinesAreCopiedWhole) {
    std::string longLine = "NOTE:" + std::string(1200, 'n') + "\n";
    std::string src = Write("manuinfo.txt", longLine + "END:1\n");
    std::string dst = dir_ + "/out.txt";
    ASSERT_EQ(0, UPDATE_AdaptManuInfoWith(src.c_str(), dst.c_str(), FakeRead));
    EXPECT_EQ(longLine + "END:1\n", Read(dst));
    EXPECT_TRUE(g_asked.empty());
}

TEST_F(ManuInfoTest, ExistingTargetIsReplacedNotWrittenThrough) {
    std::string other = Write("other.txt", "keep me\n");
    std::string dst = dir_ + "/manuinfoTmp.txt";
    ASSERT_EQ(0, symlink(other.c_str(), dst.c_str()));
    std::string src = Write("manuinfo.txt", "MODEL:1\n");
    ASSERT_EQ(0, UPDATE_AdaptManuInfoWith(src.c_str(), dst.c_str(), FakeRead));
    EXPECT_EQ("keep me\n", Read(other));
    struct stat st {};
    ASSERT_EQ(0, lstat(dst.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("MODEL:1\n", Read(dst));
}

TEST_F(ManuInfoTest, FailuresAreReportedAndLeaveNoTarget) {
    std::string missing = dir_ + "/missing.txt";
    std::string dst = dir_ + "/out.txt";
    EXPECT_EQ(-1, UPDATE_AdaptManuInfoWith(missing.c_str(), dst.c_str(), FakeRead));
    EXPECT_NE(std::string::npos, Log().find("Read MaunInfoFile: " + missing + " failed\n"));
    EXPECT_NE(0, access(dst.c_str(), F_OK));

    std::string src = Write("manuinfo.txt", "MODEL:1\n");
    std::string badDst = dir_ + "/no/such/dir/out.txt";
    EXPECT_EQ(-1, UPDATE_AdaptManuInfoWith(src.c_str(), badDst.c_str(), FakeRead));
    EXPECT_NE(std::string::npos, Log().find("Write MaunInfoFile: " + badDst + " failed\n"));
}

TEST(UnpackCmd, TakesOnlyTheKnownMembersOutOfTheArchive) {
    EXPECT_EQ(
        "mkdir -p /tmp/oem;unzip -n /tmp/custom.zip -d /tmp oem/manuinfo.txt oem/cfginfo.txt "
        "oem/bootlogo_non.gz "
        "oem/res.zip",
        UPDATE_BuildUnpackCmd("/tmp/custom.zip"));
    EXPECT_EQ(
        "mkdir -p /tmp/oem;unzip -n '/tmp/a b;rm -rf x.zip' -d /tmp oem/manuinfo.txt oem/cfginfo.txt "
        "oem/bootlogo_non.gz oem/res.zip",
        UPDATE_BuildUnpackCmd("/tmp/a b;rm -rf x.zip"));
}

}  // namespace
