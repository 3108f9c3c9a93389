// The run writes from a package file nobody else can change: the file as it stands, or its copy.
#include "package/trusted_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "runtime/run_dir.h"
#include "runtime/trusted_file.h"
#include "support/test_files.h"

namespace {

// Each test gets a private run directory (0700) and a package folder (0755), then loosens one
// thing at a time. PKG_UseTrustedPackage answers 0 for a file used in place, 1 for a copy and -1
// for a refusal, and its path buffer is both input and output.
class TrustedPackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.ok());
        ASSERT_EQ(0, chmod(m_tmp.path().c_str(), 0700));
        ASSERT_EQ(0, mkdir(m_strRun.c_str(), 0700));
        ASSERT_EQ(0, mkdir(m_strPkgDir.c_str(), 0755));
        // Asked before the package exists and before any test loosens a mode, so a refusal here
        // comes from the surroundings, where the 0 expected by the first test could not be had.
        if (UPDATE_IsTrustedPath(m_strPackage.c_str()) != 1) {
            GTEST_SKIP() << "the test's own directory lies on a way others may change";
        }
        ASSERT_TRUE(WriteFileText(m_strPackage, m_strData));
    }
    TempDir m_tmp{"trusted_package_test"};
    // The paths below are built from m_tmp and from each other, so the order of declaration
    // matters.
    std::string m_strRun = m_tmp.Join("run");
    std::string m_strPkgDir = m_tmp.Join("pkg");
    std::string m_strPackage = m_strPkgDir + "/Program.bin";
    // 300003 bytes with a tail unlike the rest, so a copy that is cut short does not compare
    // equal.
    std::string m_strData = std::string(300000, 'p') + "end";
};

TEST_F(TrustedPackageTest, AFileNobodyElseCanChangeStands) {
    const UPDATE_RunDirScope stRun(m_strRun.c_str());
    // Set outright, because the mode at creation depends on the umask: 002 could leave the file
    // writable by its group.
    ASSERT_EQ(0, chmod(m_strPackage.c_str(), 0644));
    char szPath[512] = {};
    snprintf(szPath, sizeof szPath, "%s", m_strPackage.c_str());
    EXPECT_EQ(0, PKG_UseTrustedPackage(szPath, sizeof szPath));
    EXPECT_EQ(m_strPackage, szPath);
    EXPECT_NE(0, access((m_strRun + "/Program.bin").c_str(), F_OK));
}

TEST_F(TrustedPackageTest, AFileOthersCanChangeIsCopiedIntoTheRunsDirectory) {
    const UPDATE_RunDirScope stRun(m_strRun.c_str());
    for (const char* pszWhy : {"written by others", "in a folder others write"}) {
        SCOPED_TRACE(pszWhy);
        const bool bFolder = std::string(pszWhy) == "in a folder others write";
        // Both modes are set in each round so that only one is loose: 0666 in 0755, then 0644 in
        // 0777.
        ASSERT_EQ(0, chmod(m_strPackage.c_str(), bFolder ? 0644 : 0666));
        ASSERT_EQ(0, chmod(m_strPkgDir.c_str(), bFolder ? 0777 : 0755));
        char szPath[512] = {};
        // Filled anew each round, since the call before left the copy's path in it.
        snprintf(szPath, sizeof szPath, "%s", m_strPackage.c_str());
        testing::internal::CaptureStdout();
        EXPECT_EQ(1, PKG_UseTrustedPackage(szPath, sizeof szPath));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(m_strRun + "/Program.bin", szPath);
        EXPECT_EQ(m_strData, ReadFileText(szPath));
        struct stat st {};
        // lstat does not follow a link, so a link in the copy's place would fail the next check.
        ASSERT_EQ(0, lstat(szPath, &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The copy does not take over the source's 0666 or 0644.
        EXPECT_EQ(0600u, st.st_mode & 0777);
        // The copy is trusted as it stands: the next look leaves it.
        EXPECT_EQ(0, PKG_UseTrustedPackage(szPath, sizeof szPath));
    }
}

TEST_F(TrustedPackageTest, WithoutARoomOfItsOwnOrAsALinkNothingIsUsed) {
    ASSERT_EQ(0, chmod(m_strPackage.c_str(), 0666));
    char szPath[512] = {};
    {
        const UPDATE_RunDirScope stNoRun("");
        snprintf(szPath, sizeof szPath, "%s", m_strPackage.c_str());
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, PKG_UseTrustedPackage(szPath, sizeof szPath));
        EXPECT_NE(testing::internal::GetCapturedStdout().find(
                      "may be changed by another user, and there is no room for a copy.\n"),
                  std::string::npos);
        // A refusal leaves the caller's path as it was.
        EXPECT_EQ(m_strPackage, szPath);
    }
    // With a run directory set, lack of room no longer explains the refusal of the link.
    const UPDATE_RunDirScope stRun(m_strRun.c_str());
    const std::string link = m_strPkgDir + "/link.bin";
    ASSERT_EQ(0, symlink(m_strPackage.c_str(), link.c_str()));
    snprintf(szPath, sizeof szPath, "%s", link.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, PKG_UseTrustedPackage(szPath, sizeof szPath));
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("is no regular file of its own name, nothing written.\n"),
        std::string::npos);
    // A path buffer too small for the copy's name is refused, not cut.
    char szSmall[8] = "/x/y";
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, PKG_UseTrustedPackage(szSmall, sizeof szSmall));
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "package /x/y may be changed by another user, and there is "
                  "no room for a copy.\n"),
              std::string::npos);
    EXPECT_STREQ("/x/y", szSmall);
}

}  // namespace
