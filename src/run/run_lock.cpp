// One updater at a time: the lock that a run holds from its start to its end.
#include "run/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/report.h"
#include "runtime/trusted_file.h"

namespace {

// Attempts to replace something else found at the lock file's name.
constexpr int kOpenAttempts = 3;

// A file that a run may have made as its lock (this user's, written by nobody else) and that has no
// second name.
bool IsUsableLockFile(const struct stat& st) {
    return UPDATE_IsOwnFileStat(st) == 1 && st.st_nlink == 1;
}

bool SameFile(const struct stat& stA, const struct stat& stB) {
    return stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

// The descriptor named by pszPassedOn when it is open on the lock file pszPath and holds its lock; -1.
int TakeOverPassedOn(const char* pszPath, const char* pszPassedOn) {
    if (pszPassedOn == nullptr || pszPassedOn[0] == '\0') {
        return -1;
    }
    char* pszEnd = nullptr;
    errno = 0;
    long lFd = strtol(pszPassedOn, &pszEnd, 10);
    if (errno != 0 || *pszEnd != '\0' || lFd < 0 || lFd > 65535) {
        return -1;
    }
    int fd = static_cast<int>(lFd);
    struct stat stFd {};
    struct stat stPath {};
    if (fstat(fd, &stFd) != 0 || lstat(pszPath, &stPath) != 0 || !SameFile(stFd, stPath) ||
        !IsUsableLockFile(stPath)) {
        return -1;
    }
    // The same open file holds the lock already when it was passed on; another one cannot get it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return -1;
    }
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        return -1;
    }
    return fd;
}

}  // namespace

int UPDATE_OpenLockFile(const char* pszPath) {
    for (int i = 0; i < kOpenAttempts; ++i) {
        int fd = open(pszPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != ELOOP) {
                return -1;
            }
        } else {
            struct stat st {};
            bool bStat = fstat(fd, &st) == 0;
            if (bStat && IsUsableLockFile(st)) {
                return fd;
            }
            // A run's lock file that has been given a second name still holds that run's lock: removing
            // its name would end the refusal of every later run, not the lock.
            if (bStat && UPDATE_IsOwnFileStat(st) == 1 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int iErrno = errno;
                close(fd);
                errno = iErrno;
                return iErrno == EWOULDBLOCK ? UPDATE_LOCK_FILE_HELD : -1;
            }
            close(fd);
            if (!bStat) {
                return -1;
            }
        }
        // Something planted at the name (a link, a foreign or shared file): it goes, a new file follows.
        if (unlink(pszPath) != 0 && errno != ENOENT) {
            return -1;
        }
    }
    return -1;
}

int UPDATE_TakeFileLock(const char* pszPath, const char* pszPassedOn, int* pfd) {
    int fd = TakeOverPassedOn(pszPath, pszPassedOn);
    if (fd >= 0) {
        *pfd = fd;
        return 0;
    }
    fd = UPDATE_OpenLockFile(pszPath);
    if (fd == UPDATE_LOCK_FILE_HELD) {
        return UPDATE_LOCK_BUSY;
    }
    if (fd < 0) {
        return UPDATE_LOCK_UNUSABLE;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int iErrno = errno;
        close(fd);
        return iErrno == EWOULDBLOCK ? UPDATE_LOCK_BUSY : UPDATE_LOCK_UNUSABLE;
    }
    *pfd = fd;
    return 0;
}

int UPDATE_LockRun() {
    int fd = -1;
    int iRet = UPDATE_TakeFileLock(UPDATE_LOCK_FILE, getenv(UPDATE_LOCK_FD_ENV), &fd);
    if (iRet == UPDATE_LOCK_UNUSABLE) {
        UPDATE_CONSOLE("cannot lock %s: %s\n", UPDATE_LOCK_FILE, strerror(errno));
        return iRet;
    }
    if (iRet != 0) {
        return iRet;
    }
    // Held to the process's end, close-on-exec: only the run's own updaters take it over, each while
    // a hand-on scope lets it through.
    std::string strFd = std::to_string(fd);
    if (setenv(UPDATE_LOCK_FD_ENV, strFd.c_str(), 1) != 0) {
        UPDATE_CONSOLE("cannot lock %s: %s\n", UPDATE_LOCK_FILE, strerror(errno));
        close(fd);
        return UPDATE_LOCK_UNUSABLE;
    }
    UPDATE_SetRunLockFd(fd);
    return 0;
}
