// The run's private directory, made once per run and removed by the process that made it.
#include "runtime/run_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/report.h"
#include "runtime/text.h"

namespace {

struct RUN_DIR_S {
    char szDir[UPDATE_RUN_DIR_LEN];
    char szBusybox[UPDATE_RUN_DIR_LEN + sizeof(UPDATE_RUN_BUSYBOX) + 1];
    char szRamCopy[UPDATE_RUN_DIR_LEN + sizeof(UPDATE_RUN_RAM_COPY) + 1];
    bool bOwner;
};
RUN_DIR_S s_stRun = {};

void SetDir(const char* pszDir, bool bOwner) {
    UPDATE_CopyText(s_stRun.szDir, pszDir);
    s_stRun.szBusybox[0] = '\0';
    s_stRun.szRamCopy[0] = '\0';
    if (s_stRun.szDir[0] != '\0') {
        snprintf(s_stRun.szBusybox, sizeof s_stRun.szBusybox, "%s/" UPDATE_RUN_BUSYBOX, s_stRun.szDir);
        snprintf(s_stRun.szRamCopy, sizeof s_stRun.szRamCopy, "%s/" UPDATE_RUN_RAM_COPY, s_stRun.szDir);
    }
    s_stRun.bOwner = bOwner;
}

// The directory named in the environment, when it can be taken over: 1 and *pbOwner, or 0.
int HandedOn(bool* pbOwner) {
    const char* pszDir = getenv(UPDATE_RUN_DIR_ENV);
    if (pszDir == nullptr || pszDir[0] != '/' || strlen(pszDir) >= UPDATE_RUN_DIR_LEN ||
        UPDATE_IsPrivateDir(pszDir) != 1) {
        return 0;
    }
    const char* pszOwner = getenv(UPDATE_RUN_DIR_OWNER_ENV);
    *pbOwner = pszOwner != nullptr && strtol(pszOwner, nullptr, 10) == static_cast<long>(getpid());
    SetDir(pszDir, *pbOwner);
    return 1;
}

}  // namespace

int UPDATE_IsPrivateDir(const char* pszPath) {
    struct stat st {};
    if (lstat(pszPath, &st) != 0) {
        return 0;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 ? 1 : 0;
}

int UPDATE_OpenRunDir() {
    if (s_stRun.szDir[0] != '\0') {
        return 0;
    }
    bool bOwner = false;
    if (HandedOn(&bOwner) == 1) {
        return 0;
    }
    char szDir[] = UPDATE_RUN_DIR_TEMPLATE;
    if (mkdtemp(szDir) == nullptr) {
        UPDATE_CONSOLE("cannot make the run's directory %s: %s\n", UPDATE_RUN_DIR_TEMPLATE, strerror(errno));
        return -1;
    }
    const std::string strPid = std::to_string(static_cast<long>(getpid()));
    if (setenv(UPDATE_RUN_DIR_ENV, szDir, 1) != 0 ||
        setenv(UPDATE_RUN_DIR_OWNER_ENV, strPid.c_str(), 1) != 0) {
        UPDATE_CONSOLE("cannot hand on the run's directory %s: %s\n", szDir, strerror(errno));
        rmdir(szDir);
        return -1;
    }
    SetDir(szDir, true);
    return 0;
}

const char* UPDATE_GetRunDir() {
    return s_stRun.szDir;
}

std::string UPDATE_RunFile(const char* pszName) {
    if (s_stRun.szDir[0] == '\0') {
        return std::string();
    }
    return std::string(s_stRun.szDir) + "/" + pszName;
}

const char* UPDATE_StagedBusybox() {
    return s_stRun.szBusybox;
}

const char* UPDATE_RamCopy() {
    return s_stRun.szRamCopy;
}

namespace {

// Levels of directories below the run's directory that its removal descends (the OEM work directory
// and what its archive unpacks there).
constexpr int kRunDirDepth = 4;

// Removes what lies in the directory fd (which it closes), directories iDepth levels deep; links are
// removed, never followed.
void RemoveEntries(int fd, int iDepth) {
    DIR* pDir = fdopendir(fd);
    if (pDir == nullptr) {
        close(fd);
        return;
    }
    while (struct dirent* pstEntry = readdir(pDir)) {
        const char* pszName = pstEntry->d_name;
        if (strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0) {
            continue;
        }
        struct stat st {};
        if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            int fdSub =
                iDepth > 0 ? openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
            if (fdSub >= 0) {
                RemoveEntries(fdSub, iDepth - 1);
            }
            unlinkat(fd, pszName, AT_REMOVEDIR);
        } else {
            unlinkat(fd, pszName, 0);
        }
    }
    closedir(pDir);
}

}  // namespace

void UPDATE_RemoveRunDir() {
    if (!s_stRun.bOwner || s_stRun.szDir[0] == '\0') {
        return;
    }
    // Only this user may change the directory: what lies in it is the run's own.
    int fd = open(s_stRun.szDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        RemoveEntries(fd, kRunDirDepth);
    }
    if (rmdir(s_stRun.szDir) != 0 && errno != ENOENT) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "cannot remove the run's directory %s: %s", s_stRun.szDir,
                        strerror(errno));
    }
    unsetenv(UPDATE_RUN_DIR_ENV);
    unsetenv(UPDATE_RUN_DIR_OWNER_ENV);
    SetDir("", false);
}

UPDATE_RunDirScope::UPDATE_RunDirScope(const char* pszDir)
    : m_strPrevious(s_stRun.szDir), m_bPreviousOwner(s_stRun.bOwner) {
    SetDir(pszDir, false);
}

UPDATE_RunDirScope::~UPDATE_RunDirScope() {
    SetDir(m_strPrevious.c_str(), m_bPreviousOwner);
}
