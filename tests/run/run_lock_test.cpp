// Tests of the run lock: one holder at a time, nothing planted at its name is used, and the updaters
// that a run starts itself take the lock over through the descriptor they were given.
#include "run/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/test_files.h"

namespace {

class RunLockTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_dir.ok()); }
    void TearDown() override {
        for (int fd : m_vecFds) {
            close(fd);
        }
    }
    int Lock(const char* pszPassedOn = nullptr) {
        int fd = -1;
        int iRet = UPDATE_TakeFileLock(m_strPath.c_str(), pszPassedOn, &fd);
        if (iRet == 0) {
            m_vecFds.push_back(fd);
        }
        return iRet;
    }
    TempDir m_dir{"run_lock_test"};
    std::string m_strPath = m_dir / "update.lock";
    std::vector<int> m_vecFds;
};

TEST_F(RunLockTest, OneHolderAtATime) {
    ASSERT_EQ(Lock(), 0);
    // Another run opens the file on its own: refused, however often it tries.
    EXPECT_EQ(Lock(), UPDATE_LOCK_BUSY);
    EXPECT_EQ(Lock(), UPDATE_LOCK_BUSY);
    struct stat st {};
    ASSERT_EQ(lstat(m_strPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The holder's end frees it.
    close(m_vecFds.back());
    m_vecFds.pop_back();
    EXPECT_EQ(Lock(), 0);
}

TEST_F(RunLockTest, TheRunsOwnUpdaterTakesTheLockOverOthersDoNot) {
    ASSERT_EQ(Lock(), 0);
    int fdHeld = m_vecFds.back();
    // The descriptor that the run passed on holds the lock: taken over.
    EXPECT_EQ(Lock(std::to_string(fdHeld).c_str()), 0);
    EXPECT_EQ(m_vecFds.back(), fdHeld);
    m_vecFds.pop_back();
    EXPECT_NE(fcntl(fdHeld, F_GETFD) & FD_CLOEXEC, 0);

    // A descriptor of its own on the same file, or on another file, or no number: the lock is busy.
    int fdOwn = open(m_strPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fdOwn, 0);
    int fdOther = open((m_dir / "other").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fdOther, 0);
    for (const std::string& strPassed : {std::to_string(fdOwn), std::to_string(fdOther), std::string("x"),
                                         std::string("-1"), std::string("")}) {
        SCOPED_TRACE(strPassed);
        EXPECT_EQ(Lock(strPassed.c_str()), UPDATE_LOCK_BUSY);
    }
    close(fdOwn);
    close(fdOther);
}

TEST_F(RunLockTest, NothingPlantedAtTheNameIsUsed) {
    const std::string strTarget = m_dir / "target";
    struct Plant {
        const char* pszName;
        void (*pfnPlant)(const std::string& strPath, const std::string& strTarget);
    };
    const Plant astPlants[] = {
        {"symbolic link",
         [](const std::string& p, const std::string& t) { ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0); }},
        {"second name of another file",
         [](const std::string& p, const std::string& t) { ASSERT_EQ(link(t.c_str(), p.c_str()), 0); }},
        {"file others may write",
         [](const std::string& p, const std::string&) {
             ASSERT_TRUE(WriteFileText(p, "planted"));
             ASSERT_EQ(chmod(p.c_str(), 0666), 0);
         }},
    };
    for (const Plant& stPlant : astPlants) {
        SCOPED_TRACE(stPlant.pszName);
        ASSERT_TRUE(WriteFileText(strTarget, "keep"));
        ASSERT_EQ(chmod(strTarget.c_str(), 0600), 0);
        unlink(m_strPath.c_str());
        stPlant.pfnPlant(m_strPath, strTarget);
        ASSERT_EQ(Lock(), 0);
        struct stat stLock {};
        struct stat stTarget {};
        ASSERT_EQ(lstat(m_strPath.c_str(), &stLock), 0);
        ASSERT_EQ(lstat(strTarget.c_str(), &stTarget), 0);
        EXPECT_TRUE(S_ISREG(stLock.st_mode));
        EXPECT_EQ(stLock.st_nlink, 1u);
        EXPECT_NE(stLock.st_ino, stTarget.st_ino);
        EXPECT_EQ(ReadFileText(strTarget), "keep");
        close(m_vecFds.back());
        m_vecFds.pop_back();
    }
}

TEST_F(RunLockTest, ALockFileGivenASecondNameKeepsItsLock) {
    ASSERT_EQ(Lock(), 0);
    struct stat stHeld {};
    ASSERT_EQ(lstat(m_strPath.c_str(), &stHeld), 0);
    // The held file gets a second name: a later run is refused and leaves the name where it is.
    const std::string strSecond = m_dir / "second";
    ASSERT_EQ(link(m_strPath.c_str(), strSecond.c_str()), 0);
    EXPECT_EQ(Lock(), UPDATE_LOCK_BUSY);
    EXPECT_EQ(Lock(), UPDATE_LOCK_BUSY);
    struct stat stNow {};
    ASSERT_EQ(lstat(m_strPath.c_str(), &stNow), 0);
    EXPECT_EQ(stNow.st_ino, stHeld.st_ino);
    EXPECT_EQ(stNow.st_nlink, 2u);
    // Once its run has ended, a run makes the lock file anew.
    close(m_vecFds.back());
    m_vecFds.pop_back();
    ASSERT_EQ(Lock(), 0);
    ASSERT_EQ(lstat(m_strPath.c_str(), &stNow), 0);
    EXPECT_NE(stNow.st_ino, stHeld.st_ino);
    EXPECT_EQ(stNow.st_nlink, 1u);
}

TEST_F(RunLockTest, TheDescriptorIsPassedOnOnlyWhileHandedOn) {
    ASSERT_EQ(Lock(), 0);
    const int fd = m_vecFds.back();
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    {
        UPDATE_LockHandOn stHandOn(fd);
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // Without a lock there is nothing to hand on.
    UPDATE_LockHandOn stNone(-1);
}

TEST_F(RunLockTest, ALockFileThatCannotBeMadeIsNoLock) {
    const std::string strMissingDir = m_dir / "missing/update.lock";
    int fd = -1;
    EXPECT_EQ(UPDATE_TakeFileLock(strMissingDir.c_str(), nullptr, &fd), UPDATE_LOCK_UNUSABLE);
    EXPECT_EQ(fd, -1);
}

}  // namespace
