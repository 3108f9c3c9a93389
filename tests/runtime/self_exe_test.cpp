// The own path and the copy command line as the shell reads it.
#include "runtime/self_exe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/shell_words.h"
#include "support/test_files.h"

namespace {

class ExeLinkTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    std::string Link(const std::string& target) {
        std::string link = dir_ / "exe";
        unlink(link.c_str());
        EXPECT_EQ(0, symlink(target.c_str(), link.c_str()));
        return link;
    }
    TempDir dir_{"relocate_test"};
};

TEST_F(ExeLinkTest, PathOf63CharactersIsTakenOf64Refused) {
    std::string target63 = "/" + std::string(62, 'a');
    char szPath[UPDATE_EXE_PATH_LEN];
    ASSERT_EQ(0, UPDATE_ReadExeLink(Link(target63).c_str(), szPath));
    EXPECT_EQ(target63, szPath);

    std::string target64 = "/" + std::string(63, 'b');
    errno = 0;
    EXPECT_EQ(-1, UPDATE_ReadExeLink(Link(target64).c_str(), szPath));
    EXPECT_EQ(ENAMETOOLONG, errno);
    EXPECT_STREQ("", szPath);

    EXPECT_EQ(-1, UPDATE_ReadExeLink((dir_ / "none").c_str(), szPath));
    EXPECT_EQ(ENOENT, errno);
}

TEST(CopyCmd, KeepsItsFormAndQuotesThePath) {
    EXPECT_EQ("cp  -f /usr/bin/update /tmp/memupdate",
              UPDATE_BuildCopyCmd("/usr/bin/update", "/tmp/memupdate"));
    Injection inject;
    std::string path = "/mnt/my disk/" + inject.Subst() + inject.Backquoted();
    std::string cmd = UPDATE_BuildCopyCmd(path.c_str(), "/tmp/memupdate");
    EXPECT_EQ((std::vector<std::string>{"cp", "-f", path, "/tmp/memupdate"}), ShellWords(cmd));
    EXPECT_FALSE(inject.Happened());
}

}  // namespace
