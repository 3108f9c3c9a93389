// Running from a RAM copy in the run's directory.
#include "run/ram_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/device.h"
#include "runtime/exec.h"
#include "runtime/lock_hand_on.h"
#include "runtime/report.h"
#include "runtime/run_dir.h"
#include "runtime/self_exe.h"

extern char** environ;

int UPDATE_IsRunningFromRam(const char* pszExePath) {
    const char* pszRamCopy = UPDATE_RamCopy();
    const char* pszStaged = UPDATE_StagedBusybox();
    if (pszRamCopy[0] == '\0') {
        return 0;
    }
    return strcmp(pszExePath, pszRamCopy) == 0 || strcmp(pszExePath, pszStaged) == 0 ? 1 : 0;
}

int UPDATE_RunFromRam(char* argv[]) {
    char szPath[UPDATE_EXE_PATH_LEN];
    if (UPDATE_ReadExeLink(DEVICE_PROC_SELF_EXE, szPath) != 0) {
        UPDATE_LOG(MOD_COMM, "read update link failed, error: %s\n", strerror(errno));
        return -1;
    }
    if (UPDATE_IsRunningFromRam(szPath) == 1) {
        return 0;
    }
    const char* pszRamCopy = UPDATE_RamCopy();
    if (pszRamCopy[0] == '\0') {
        UPDATE_LOG(MOD_COMM, "the run has no directory for its RAM copy\n");
        return -1;
    }
    std::string cmd = UPDATE_BuildCopyCmd(szPath, pszRamCopy);
    int iRet = FUNC_System(cmd.c_str());
    if (iRet != 0) {
        UPDATE_LOG_ONLY(MOD_COMM, "failed to exec cmd %s, iRet %d\n", cmd.c_str(), iRet);
        return iRet;
    }
    // Nothing buffered may be lost or written twice when the image is replaced.
    fflush(nullptr);
    UPDATE_LockHandOn stHandOn;  // the copy is this run: it keeps the lock
    execve(pszRamCopy, argv, environ);
    UPDATE_LOG_ONLY(MOD_COMM, "failed to start progress %s \n", pszRamCopy);
    return -1;
}
