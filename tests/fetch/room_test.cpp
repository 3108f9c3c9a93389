// The room for a download in RAM: the meminfo reading, the smaller of space and memory, and the
// refusal of a package that does not fit, by HTTP and by the TFTP/FTP tools.
#include "fetch/room.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "fetch/http.h"
#include "fetch/location.h"
#include "fetch/remote.h"
#include "fetch/test_http_server.h"
#include "runtime/process.h"
#include "runtime/report.h"
#include "runtime/unique_fd.h"
#include "support/fake_seams.h"
#include "support/run_context_scope.h"
#include "support/test_files.h"

namespace {

constexpr long long kMiB = 1 << 20;

std::string Meminfo(long long llAvailableKib) {
    return "MemTotal:         241008 kB\nMemFree:          189064 kB\nMemAvailable:   " +
           std::to_string(llAvailableKib) + " kB\nBuffers:               0 kB\n";
}

TEST(RoomTest, MemAvailableOfAMeminfoText) {
    struct Case {
        std::string text;
        long long bytes;
    } cases[] = {
        {Meminfo(207936), 207936LL * 1024},
        {"MemAvailable: 0 kB\n", 0},
        {"MemAvailable:       12 kB", 12 * 1024},
        {"MemTotal: 100 kB\nMemFree: 50 kB\n", -1},  // a kernel without the line
        {"MemAvailable: lots\n", -1},
        {"MemAvailable: 12 MB\n", -1},
        {"XMemAvailable: 12 kB\n", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bytes, UPDATE_MemAvailable(c.text.c_str())) << c.text;
    }
}

TEST(RoomTest, SmallerOfSpaceAndMemoryLessTheirReserves) {
    struct Case {
        long long free, available, room;
    } cases[] = {
        {100 * kMiB, -1, 100 * kMiB - 65536},  // not in RAM: the space alone
        {100 * kMiB, 40 * kMiB, 24 * kMiB},    // memory is short: it counts less its reserve
        {20 * kMiB, 40 * kMiB, 20 * kMiB - 65536},
        {100 * kMiB, 16 * kMiB, 0},  // all of the memory is the device's
        {100 * kMiB, 10 * kMiB, 0},
        {1000, -1, 0},
        {-1, 40 * kMiB, 24 * kMiB},
        {-1, -1, -1},
    };
    for (const Case& c : cases) {
        UPDATE_ROOM_S room = UPDATE_RoomOf(c.free, c.available, 65536, 16 * kMiB);
        EXPECT_EQ(c.room, room.llRoom) << c.free << " " << c.available;
        EXPECT_EQ(c.free, room.llFree);
        EXPECT_EQ(c.available, room.llAvailable);
    }
}

bool IsTmpfs(const std::string& path) {
    struct statfs fs = {};
    return statfs(path.c_str(), &fs) == 0 && static_cast<unsigned long>(fs.f_type) == UPDATE_FS_TMPFS_MAGIC;
}

// A folder on a tmpfs (/dev/shm) with the device's fixed names under it: "/tmp", "/proc/meminfo".
class InRamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!IsTmpfs("/dev/shm")) {
            GTEST_SKIP() << "no tmpfs at /dev/shm here";
        }
        char tmpl[] = "/dev/shm/room_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/tmp");
        std::filesystem::create_directories(root_ + "/proc");
        ASSERT_NE(nullptr, UPDATE_OpenLog((root_ + "/update.log").c_str()));
        memset(&g_stDownloadStat, 0, sizeof(g_stDownloadStat));
        memset(&g_stUpdateProgress, 0, sizeof(g_stUpdateProgress));
    }
    void TearDown() override {
        UPDATE_CloseLog();
        if (!root_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
    }
    // The kernel reports this much memory beyond the reserve.
    void Available(long long llBeyondReserve) {
        WriteFileText(root_ + "/proc/meminfo", Meminfo((g_llMemoryReserve + llBeyondReserve) / 1024));
    }
    std::string Log() { return ReadFileText(root_ + "/update.log"); }

    std::string root_;
};

// The system's files, but "/proc/meminfo" is the test's: it tells llBeyond bytes beyond the reserve,
// less what the file at pszGrowing holds, as the kernel would tell of a file that grows in RAM.
class MeminfoFiles : public UPDATE_Files {
  public:
    explicit MeminfoFiles(std::string root) : m_root(std::move(root)), m_scope(*this) {}
    long long llBeyond = 0;
    std::string growing;
    int Open(const char* pszPath, int iFlags, mode_t mode) override {
        if (strcmp(pszPath, "/proc/meminfo") != 0) {
            return open(pszPath, iFlags, mode);
        }
        const std::string path = m_root + pszPath;
        if (!growing.empty()) {
            struct stat st = {};
            const long long llHeld = stat(growing.c_str(), &st) == 0 ? st.st_size : 0;
            WriteFileText(path, Meminfo((g_llMemoryReserve + llBeyond - llHeld) / 1024));
        }
        return open(path.c_str(), iFlags, mode);
    }
    int Stat(const char* pszPath, struct stat* pstStat) override { return stat(pszPath, pstStat); }
    int Lstat(const char* pszPath, struct stat* pstStat) override { return lstat(pszPath, pstStat); }
    int Unlink(const char* pszPath) override { return unlink(pszPath); }
    int Rename(const char* pszFrom, const char* pszTo) override { return rename(pszFrom, pszTo); }

  private:
    std::string m_root;
    UPDATE_FilesScope m_scope;
};

TEST_F(InRamTest, MemoryCountsInRamOnly) {
    MeminfoFiles files(root_);
    Available(3 * kMiB);
    UPDATE_Fd ram(open((root_ + "/tmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(ram.Valid());
    UPDATE_ROOM_S room = UPDATE_DownloadRoom(ram.Get(), 65536);
    EXPECT_EQ(g_llMemoryReserve + 3 * kMiB, room.llAvailable);
    EXPECT_GT(room.llFree, 3 * kMiB);
    EXPECT_EQ(3 * kMiB, room.llRoom);
    // without a readable meminfo the space alone counts
    unlink((root_ + "/proc/meminfo").c_str());
    room = UPDATE_DownloadRoom(ram.Get(), 65536);
    EXPECT_EQ(-1, room.llAvailable);
    EXPECT_EQ(room.llFree - 65536, room.llRoom);
    // a folder on a disk takes no memory
    Available(0);
    TempDir disk("room_test");
    if (!IsTmpfs(disk.path())) {
        UPDATE_Fd onDisk(open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        room = UPDATE_DownloadRoom(onDisk.Get(), 65536);
        EXPECT_EQ(-1, room.llAvailable);
        EXPECT_GT(room.llRoom, 0);
    }
}

// A download larger than the memory left beyond the reserve is refused, whether or not its length
// is announced, and its part removed; one that fits is taken.
TEST_F(InRamTest, HttpDownloadBeyondTheMemoryIsRefused) {
    using fetch_test::HttpReply;
    using fetch_test::HttpRequest;
    const std::string body(3 * kMiB, 'p');
    const std::string rate = root_ + "/tmp/update_rate.log";
    const std::string stat = root_ + "/tmp/download_stat.log";
    const std::string package = root_ + "/tmp/Program.bin";
    MeminfoFiles seam(root_);
    RunContextScope context({rate.c_str(), stat.c_str(), package.c_str()});
    context.SetHttpStallSeconds(1);
    struct Case {
        const char* name;
        bool withLength;
        bool chunked;
        long long beyond;
        int result;
    } cases[] = {
        {"announced length", true, false, 2 * kMiB, 4},
        {"close-delimited", false, false, 2 * kMiB, 4},
        {"chunked", false, true, 2 * kMiB, 4},
        {"fits", true, false, 8 * kMiB, 0},
    };
    seam.growing = package;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seam.llBeyond = c.beyond;
        unlink(package.c_str());
        fetch_test::TestHttpServer server([&](const HttpRequest&, int) {
            HttpReply r;
            r.body = body;
            r.withLength = c.withLength;
            r.chunked = c.chunked;
            return r;
        });
        EXPECT_EQ(c.result, UPDATE_HttpGetFile(server.Url("/Program.bin").c_str()));
        if (c.result == 0) {
            EXPECT_EQ(body.size(), std::filesystem::file_size(package));
            continue;
        }
        EXPECT_NE(0, access(package.c_str(), F_OK));
        const std::string noRoom = "]No room for the package " + package + ": stopped after ";
        const std::string memory = " bytes of memory available of which " +
                                   std::to_string(g_llMemoryReserve) + " stay with the device\n";
        EXPECT_NE(std::string::npos, Log().find(noRoom)) << Log();
        EXPECT_NE(std::string::npos, Log().find(memory)) << Log();
        if (c.withLength) {
            EXPECT_NE(std::string::npos, Log().find(noRoom + "0 bytes, ")) << Log();
        }
    }
}

// The TFTP and FTP tools give no length: the file is watched while it grows, the tool stopped once
// it leaves no room, and the part removed; no further attempt is made.
TEST_F(InRamTest, ToolFetchBeyondTheMemoryIsStoppedOnceAndRemoved) {
    RootedFiles files(root_);
    FakeCalls calls;
    FakeProcesses processes(&calls);
    FakeClock clock(&calls);
    const std::string staged = root_ + "/tmp/Program.bin";
    // the tool writes 2 MiB, which the kernel then no longer has (the stand-in's watch is asked
    // once, after it)
    long long beyond = 0;
    processes.onSystem = [&](const std::string&) {
        WriteFileText(staged, std::string(2 * kMiB, 't'));
        Available(beyond - 2 * kMiB);
        return 0;
    };
    const std::string tftp =
        "system mkdir -p /tmp;tftp -g -r Program.bin -l /tmp/Program.bin 10.1.1.1 -b 8192 "
        "2>>/var/log/update.log";
    const std::string ftp =
        "system mkdir -p /tmp;ftpget -u admin -p pw 10.1.1.1 /tmp/Program.bin Program.bin "
        "2>>/var/log/update.log";
    for (uint16_t type : {0, 1}) {
        SCOPED_TRACE(type);
        calls.clear();
        Available(beyond = 1 * kMiB);
        EXPECT_EQ(-1, UPDATE_GetRemoteBinFile(type, "10.1.1.1", "admin", "pw", "Program.bin", ""));
        EXPECT_EQ(FakeCalls{type == 0 ? tftp : ftp}, calls);
        EXPECT_NE(0, access(staged.c_str(), F_OK));
        EXPECT_NE(std::string::npos,
                  Log().find("]No room for the package /tmp/Program.bin: stopped after 2097152 bytes, "))
            << Log();
        EXPECT_EQ(std::string::npos, Log().find("please try again")) << Log();
        // with room for it, it stays
        calls.clear();
        Available(beyond = 8 * kMiB);
        EXPECT_EQ(0, UPDATE_GetRemoteBinFile(type, "10.1.1.1", "admin", "pw", "Program.bin", ""));
        EXPECT_EQ(2 * kMiB, static_cast<long long>(std::filesystem::file_size(staged)));
        unlink(staged.c_str());
    }
    // no room at all: the tool does not start
    calls.clear();
    Available(0);
    EXPECT_EQ(-1, UPDATE_GetRemoteBinFile(0, "10.1.1.1", "admin", "pw", "Program.bin", ""));
    EXPECT_TRUE(calls.empty());
    EXPECT_NE(std::string::npos,
              Log().find("]No room for the package /tmp/Program.bin: stopped after 0 bytes, "))
        << Log();
}

}  // namespace
