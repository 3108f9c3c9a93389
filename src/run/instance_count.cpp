// The count of running updaters by their name.
#include "run/instance_count.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/own_file.h"
#include "runtime/process.h"
#include "runtime/report.h"
#include "runtime/shell_quote.h"
#include "runtime/unique_file.h"

namespace {

// A shell command whose status nobody looks at.
void RunIgnoringStatus(const char* pszCmd) {
    int iIgnored = system(pszCmd);
    (void)iIgnored;
}

}  // namespace

int UPDATE_FormatCountPidCmd(const char* pszName, char* pszCmd, size_t ulSize) {
    if (pszName == nullptr || ulSize == 0) {
        return -1;
    }
    std::string strQuoted = FUNC_QuoteShellWord(pszName);
    int iLen = snprintf(pszCmd, ulSize, "pidof %s > " UPDATE_PS_RESULT_FILE, strQuoted.c_str());
    // snprintf returns the length the whole line needs without its NUL, so a result equal to
    // ulSize is already cut: 256 bytes hold at most 255 characters, quotes included. The cut text
    // is emptied so that no partial command can be run.
    if (iLen < 0 || static_cast<size_t>(iLen) >= ulSize) {
        pszCmd[0] = '\0';
        return -1;
    }
    return 0;
}

int UPDATE_CountPidLine(const char* pszLine) {
    if (pszLine[0] == '\0') {
        return 0;
    }
    // Counts separators, so "812 977 1040" has two spaces and gives 3. This relies on single
    // spaces between ids and none at the end.
    int iCount = 1;
    for (const char* p = pszLine; *p != '\0'; ++p) {
        if (*p == ' ') {
            ++iCount;
        }
    }
    return iCount;
}

int FUNC_CountPid(const char* pszName) {
    char szCmd[UPDATE_COUNT_PID_CMD_LEN];
    if (UPDATE_FormatCountPidCmd(pszName, szCmd, sizeof(szCmd)) != 0) {
        // A null name fails the same way but must not reach %s.
        if (pszName != nullptr) {
            UPDATE_LOG_ONLY(MOD_UPDATE, "FUNC_CountPid(),name too long: %s\n", pszName);
        }
        return -1;
    }
    // The redirection would write through a link found at the name.
    UPDATE_RemoveLink(UPDATE_PS_RESULT_FILE);
    RunIgnoringStatus(szCmd);

    UPDATE_Pipe pPipe = UPDATE_GetProcesses().Read("cat " UPDATE_PS_RESULT_FILE);
    if (!pPipe) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "FUNC_CountPid(),open pipeline err");
        return -1;
    }
    char szLine[500] = {};
    // When pidof finds no process and prints nothing, the file is empty and the result is -1, not
    // 0.
    if (fgets(szLine, sizeof(szLine), pPipe.get()) == nullptr) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "fgets psResult file failed");
        return -1;
    }
    // Closes the reader before the file is removed below.
    pPipe.reset();

    int iCount = UPDATE_CountPidLine(szLine);
    UPDATE_LOG_ONLY(MOD_UPDATE, "Runing %s count is: %d\n", pszName, iCount);
    RunIgnoringStatus("rm -rf " UPDATE_PS_RESULT_FILE);
    return iCount;
}
