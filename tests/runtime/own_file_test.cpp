// Files created under fixed names: never written through a link found at the name.
#include "runtime/own_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/test_files.h"

namespace {

// Checks how UPDATE_OpenOwnFile and UPDATE_RemoveLinkAt treat whatever already lies at a name.
// Each test works in its own temporary directory, puts a file, link or directory at the name,
// makes the call and then inspects both the name and the link's target. The target has to survive
// in every case, since writing to or removing the name must affect the name alone.
class OwnFile : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    std::string Path(const char* name) const { return dir_.Join(name); }
    static bool IsLink(const std::string& path) {
        // lstat examines the name itself; stat would follow the link, so S_ISLNK could not be
        // true.
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    static int WriteVia(const std::string& path, const char* text) {
        // The flags contain no O_CREAT, yet the case with nothing at the name must succeed, so
        // creating the file is up to UPDATE_OpenOwnFile.
        int fd = UPDATE_OpenOwnFile(path.c_str(), O_WRONLY | O_TRUNC, 0644);
        if (fd < 0) {
            return -1;
        }
        ssize_t n = write(fd, text, strlen(text));
        close(fd);
        return n == static_cast<ssize_t>(strlen(text)) ? 0 : -1;
    }
    TempDir dir_{"own_file_test"};
};

// What lies at the name beforehand, and what the write must leave.
TEST_F(OwnFile, WritesItsOwnFileWhateverLiesAtTheName) {
    struct Case {
        const char* what;
        int (*prepare)(const std::string& name, const std::string& victim);
    } cases[] = {
        {"nothing", [](const std::string&, const std::string&) { return 0; }},
        {"an older file",
         [](const std::string& name, const std::string&) {
             // The old text is longer than "new", so any part of it that is not cut off would show
             // in the comparison.
             return WriteFileText(name, "older and longer content") ? 0 : -1;
         }},
        {"a link to another file",
         [](const std::string& name, const std::string& victim) {
             return symlink(victim.c_str(), name.c_str());
         }},
        {"a dangling link",
         [](const std::string& name, const std::string& victim) {
             // The target does not exist. An open that followed the link while creating would
             // bring it into being, which is why the loop checks that victim + ".none" is still
             // absent.
             return symlink((victim + ".none").c_str(), name.c_str());
         }},
        {"a link to a directory",
         [](const std::string& name, const std::string& victim) {
             std::string d = victim + ".d";
             return mkdir(d.c_str(), 0755) == 0 ? symlink(d.c_str(), name.c_str()) : -1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = Path("busybox");
        std::string victim = Path("update");
        // The case before leaves a regular file here, and symlink fails with EEXIST on an existing
        // name, so the name is cleared before each case is prepared.
        unlink(name.c_str());
        ASSERT_TRUE(WriteFileText(victim, "the victim"));
        ASSERT_EQ(0, c.prepare(name, victim));
        ASSERT_EQ(0, WriteVia(name, "new"));
        EXPECT_FALSE(IsLink(name));
        EXPECT_EQ("new", ReadFileText(name));
        EXPECT_EQ("the victim", ReadFileText(victim));
        EXPECT_FALSE(std::filesystem::exists(victim + ".none"));
        EXPECT_FALSE(std::filesystem::exists(victim + ".d/update"));
    }
}

TEST_F(OwnFile, DescriptorIsCloseOnExec) {
    int fd = UPDATE_OpenOwnFile(Path("f").c_str(), O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The caller passed no O_CLOEXEC, so the flag has to come from the function; without it,
    // programs started by exec would inherit the descriptor.
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
}

TEST_F(OwnFile, ADirectoryAtTheNameIsAFailure) {
    ASSERT_EQ(0, mkdir(Path("d").c_str(), 0755));
    EXPECT_EQ(-1, UPDATE_OpenOwnFile(Path("d").c_str(), O_WRONLY | O_TRUNC, 0644));
    EXPECT_TRUE(std::filesystem::is_directory(Path("d")));
}

TEST_F(OwnFile, RemoveLinkAtTakesLinksOnly) {
    std::string victim = Path("victim");
    ASSERT_TRUE(WriteFileText(victim, "v"));
    ASSERT_EQ(0, symlink(victim.c_str(), Path("link").c_str()));
    EXPECT_EQ(0, UPDATE_RemoveLink(Path("link").c_str()));
    EXPECT_FALSE(IsLink(Path("link")));
    EXPECT_EQ("v", ReadFileText(victim));

    EXPECT_EQ(0, UPDATE_RemoveLink(victim.c_str()));
    EXPECT_EQ("v", ReadFileText(victim)) << "a plain file stays";
    EXPECT_EQ(0, UPDATE_RemoveLink(Path("none").c_str()));
    ASSERT_EQ(0, mkdir(Path("dir").c_str(), 0755));
    EXPECT_EQ(0, UPDATE_RemoveLink(Path("dir").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(Path("dir")));
}

}  // namespace
