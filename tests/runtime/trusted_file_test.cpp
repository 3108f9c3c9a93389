// Files the run may trust: its own, written by nobody else, on a way up to "/" that nobody else changes.
#include "runtime/trusted_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/test_files.h"

namespace {

class TrustedFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.ok());
        ASSERT_EQ(0, chmod(m_dir.path().c_str(), 0700));
        if (UPDATE_IsTrustedPath(m_dir.Join("x").c_str()) != 1) {
            GTEST_SKIP() << "the test's own directory " << m_dir.path() << " lies on a way others may change";
        }
    }
    // A file at name with the mode, holding "data".
    std::string File(const std::string& name, mode_t mode) {
        const std::string path = m_dir.Join(name);
        EXPECT_TRUE(WriteFileText(path, "data"));
        EXPECT_EQ(0, chmod(path.c_str(), mode));
        return path;
    }
    bool Opens(const std::string& path) {
        const int fd = UPDATE_OpenTrustedFile(path.c_str());
        if (fd >= 0) {
            EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
            close(fd);
        }
        return fd >= 0;
    }
    TempDir m_dir{"trusted_file_test"};
};

TEST_F(TrustedFileTest, OnlyAFileNobodyElseCanChangeIsTrusted) {
    EXPECT_TRUE(Opens(File("own", 0644)));
    EXPECT_TRUE(Opens(File("own-private", 0600)));
    EXPECT_FALSE(Opens(File("others-write", 0646)));
    EXPECT_FALSE(Opens(File("group-writes", 0664)));
    // A link, even to a trusted file, is never followed.
    const std::string link = m_dir.Join("link");
    ASSERT_EQ(0, symlink(m_dir.Join("own").c_str(), link.c_str()));
    EXPECT_FALSE(Opens(link));
    // No regular file: a folder, a pipe.
    ASSERT_EQ(0, mkdir(m_dir.Join("folder").c_str(), 0700));
    EXPECT_FALSE(Opens(m_dir.Join("folder")));
    ASSERT_EQ(0, mkfifo(m_dir.Join("fifo").c_str(), 0600));
    EXPECT_FALSE(Opens(m_dir.Join("fifo")));
    EXPECT_FALSE(Opens(m_dir.Join("missing")));
    EXPECT_FALSE(Opens("relative/Program.bin"));
}

TEST_F(TrustedFileTest, AFileWhoseNameOthersCanReplaceIsNotTrusted) {
    struct Case {
        const char* name;
        mode_t mode;
        bool trusted;
    } cases[] = {
        {"private", 0700, true},
        {"read by all", 0755, true},
        {"written by all", 0777, false},
        {"written by the group", 0770, false},
        {"written by all, sticky", 01777, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = m_dir.Join(std::string("d-") + c.name);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        ASSERT_EQ(0, chmod(dir.c_str(), c.mode));
        const std::string path = dir + "/Program.bin";
        ASSERT_TRUE(WriteFileText(path, "data"));
        ASSERT_EQ(0, chmod(path.c_str(), 0644));
        EXPECT_EQ(c.trusted, Opens(path));
        // A folder above it that others may write changes nothing less.
        const std::string deeper = dir + "/sub";
        ASSERT_EQ(0, mkdir(deeper.c_str(), 0755));
        ASSERT_TRUE(WriteFileText(deeper + "/Program.bin", "data"));
        ASSERT_EQ(0, chmod((deeper + "/Program.bin").c_str(), 0644));
        EXPECT_EQ(c.trusted, Opens(deeper + "/Program.bin"));
    }
    // A folder on the way that is a link: whoever owns the link's place may point it elsewhere.
    ASSERT_EQ(0, mkdir(m_dir.Join("real").c_str(), 0755));
    File("real/Program.bin", 0644);
    ASSERT_EQ(0, symlink(m_dir.Join("real").c_str(), m_dir.Join("via").c_str()));
    EXPECT_FALSE(Opens(m_dir.Join("via/Program.bin")));
}

TEST_F(TrustedFileTest, AnotherUsersFileIsNotTrusted) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    const std::string path = File("foreign", 0644);
    ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
    EXPECT_FALSE(Opens(path));
    const std::string dir = m_dir.Join("foreign-dir");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    File("foreign-dir/Program.bin", 0644);
    ASSERT_EQ(0, chown(dir.c_str(), 65534, 65534));
    EXPECT_FALSE(Opens(dir + "/Program.bin"));
}

}  // namespace
