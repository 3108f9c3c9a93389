// Starting the updater that a package carries, and staging the flash tools of the run's own updater.
#include "engine/relaunch.h"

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
#include "runtime/shell_quote.h"

std::string UPDATE_BuildRelaunchCmd(const char* pszDir, const char* pszPara) {
    const std::string strProgram = FUNC_QuoteShellWord(UPDATE_StagedBusybox());
    std::string cmd = "chmod +x " + strProgram + "; " + strProgram + " update -local ";
    cmd += FUNC_QuoteShellWord(pszDir);
    cmd += ' ';
    // Every word of the option string becomes one shell word; the blanks between them stay as they are.
    const char* p = pszPara != nullptr ? pszPara : "";
    while (*p != '\0') {
        size_t blanks = strspn(p, " \t");
        cmd.append(p, blanks);
        p += blanks;
        size_t wordLen = strcspn(p, " \t");
        if (wordLen > 0) {
            std::string word(p, wordLen);
            cmd += FUNC_QuoteShellWord(word.c_str());
            p += wordLen;
        }
    }
    cmd += " -loop";
    return cmd;
}

int UPDATE_StageToolBox() {
    const char* pszStaged = UPDATE_StagedBusybox();
    if (pszStaged[0] == '\0') {
        UPDATE_LOG(MOD_UPDATE, "the run has no directory for its flash tools");
        return -1;
    }
    // The run's directory is its own: what lies in it was put there by this run.
    if (access(pszStaged, X_OK) == 0) {
        return 0;
    }
    std::string cmd;
    const char* pszRamCopy = UPDATE_RamCopy();
    if (access(pszRamCopy, X_OK) == 0) {
        cmd = "ln -s " + FUNC_QuoteShellWord(pszRamCopy) + " " + FUNC_QuoteShellWord(pszStaged);
    } else {
        char szPath[UPDATE_EXE_PATH_LEN];
        if (UPDATE_ReadExeLink(DEVICE_PROC_SELF_EXE, szPath) != 0) {
            UPDATE_LOG(MOD_UPDATE, "read update link failed, error: %s", strerror(errno));
            return -1;
        }
        cmd = UPDATE_BuildCopyCmd(szPath, pszStaged);
    }
    unlink(pszStaged);  // a link left there that leads nowhere would take the new one inside it
    int iRet = FUNC_System(cmd.c_str());
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "exec cmd %s failed", cmd.c_str());
    }
    return iRet;
}

int UPDATE_RelaunchUpdate(const char* pszDir, const char* pszPara) {
    std::string cmd = UPDATE_BuildRelaunchCmd(pszDir, pszPara);
    UPDATE_LOG_ONLY(MOD_UPDATE, "%s\n", cmd.c_str());
    UPDATE_LOG(MOD_UPDATE, "Launch update cmd (%s)\n", cmd.c_str());
    // The child's output must follow what this process has printed so far.
    fflush(nullptr);
    int iRet = 0;
    {
        UPDATE_LockHandOn stHandOn;  // the package's updater belongs to this run
        iRet = FUNC_System(cmd.c_str());
    }
    if (iRet == 0) {
        return 0;
    }
    UPDATE_LOG(MOD_UPDATE, "Launch update cmd (%s) failed\n", cmd.c_str());
    return iRet;
}
