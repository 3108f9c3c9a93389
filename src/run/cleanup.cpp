// End-of-run helpers of the entry: temporary-file cleaners, reboot, instance count, start record.
#include "run/cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/device.h"
#include "runtime/exec.h"
#include "runtime/flash_guard.h"
#include "runtime/own_file.h"
#include "runtime/report.h"
#include "runtime/shell_quote.h"
#include "runtime/text.h"
#include "runtime/unique_file.h"

namespace {

// A shell command whose status nobody looks at.
void RunIgnoringStatus(const char* pszCmd) {
    // The status goes into a variable because discarding the result of system() directly can draw
    // an unused-result warning. A failed command is noticed only by its effects, as when
    // FUNC_CountPid finds no line to read.
    int iIgnored = system(pszCmd);
    (void)iIgnored;
}

}  // namespace

void UPDATE_CleanPackage() {
    // With -f a missing file is no error, so this can run at any point and more than once.
    FUNC_System("rm -rf /tmp/Program.bin /tmp/psResult");
}

void UPDATE_CleanFiles() {
    UPDATE_CleanPackage();
    FUNC_System("rm -rf /tmp/update_rate.log");
}

void FUNC_Reboot() {
    // No flash write starts from now on, and none is cut by the reboot request.
    UPDATE_DecideReboot();
    static const unsigned int s_auiDelays[] = {6, 2, 1};
    // Each round syncs after its pause and before the signal, so what other processes wrote during
    // the wait is flushed before process 1 is asked to act. The pauses add up to 6 + 2 + 1 = 9
    // seconds.
    for (unsigned int uiDelay : s_auiDelays) {
        sleep(uiDelay);
        sync();
        kill(DEVICE_INIT_PID, SIGTERM);
    }
    // Reached only if this process outlives the third signal. There is no O_CREAT, so where the
    // entry is absent open fails and the request is skipped.
    int fd = open(DEVICE_PROC_RMC_TEST, O_WRONLY);
    if (fd >= 0) {
        ssize_t iIgnored = write(fd, "r", 1);
        (void)iIgnored;
        close(fd);
    }
}

// The null test comes first, so the fields are read only when there is a record. A regular file of
// uid 0 with mode 0755 passes; mode 0775 fails on the group write bit.
std::string UPDATE_FormatLoadFailedRebootCmd(const struct stat* pstReboot) {
    // Anyone may put a file into "/tmp": only root's own, which no one else can change, is run.
    bool bTrusted = pstReboot != nullptr && S_ISREG(pstReboot->st_mode) && pstReboot->st_uid == 0 &&
                    (pstReboot->st_mode & (S_IWGRP | S_IWOTH)) == 0;
    std::string cmd = "sleep 3;";
    if (bTrusted) {
        cmd += UPDATE_BOARD_REBOOT_TOOL ";";
    }
    // The parts are joined by semicolons, not &&, so a failing helper does not keep the reboot or
    // the final echo from running.
    cmd += "sleep 1;reboot;sleep 2;echo r > " DEVICE_PROC_RMC_TEST;
    return cmd;
}

void UPDATE_RequestLoadFailedReboot() {
    struct stat st {};
    // lstat describes a link itself, so a link at this name fails the S_ISREG test whatever it
    // points to. Any lstat failure is passed on as null, which leaves the helper out.
    bool bFound = lstat(UPDATE_BOARD_REBOOT_TOOL, &st) == 0;
    std::string cmd = UPDATE_FormatLoadFailedRebootCmd(bFound ? &st : nullptr);
    FUNC_System(cmd.c_str());
}

int UPDATE_FormatCountPidCmd(const char* pszName, char* pszCmd, size_t ulSize) {
    if (pszName == nullptr || ulSize == 0) {
        return -1;
    }
    std::string strQuoted = FUNC_QuoteShellWord(pszName);
    int iLen = snprintf(pszCmd, ulSize, "pidof %s > " UPDATE_PS_RESULT_FILE, strQuoted.c_str());
    // snprintf returns the length the whole line needs without its NUL, so a value equal to ulSize
    // already means it was cut. The fixed text takes 22 characters, which leaves 233 for the
    // quoted name in a 256-byte buffer.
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
    // Ids separated by single spaces have one space fewer than ids, hence the start at 1: "412
    // 873\n" gives 2, and the newline is not counted.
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
        if (pszName != nullptr) {
            UPDATE_LOG_ONLY(MOD_UPDATE, "FUNC_CountPid(),name too long: %s\n", pszName);
        }
        return -1;
    }
    // The redirection would write through a link found at the name.
    UPDATE_RemoveLinkAt(UPDATE_PS_RESULT_FILE);
    RunIgnoringStatus(szCmd);

    UPDATE_Pipe pPipe(popen("cat " UPDATE_PS_RESULT_FILE, "r"));
    if (!pPipe) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "FUNC_CountPid(),open pipeline err");
        return -1;
    }
    char szLine[500] = {};
    // When pidof finds no process the file is empty and fgets returns null, so that case ends as
    // -1, not 0.
    if (fgets(szLine, sizeof(szLine), pPipe.get()) == nullptr) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "fgets psResult file failed");
        return -1;
    }
    pPipe.reset();

    int iCount = UPDATE_CountPidLine(szLine);
    UPDATE_LOG_ONLY(MOD_UPDATE, "Runing %s count is: %d\n", pszName, iCount);
    RunIgnoringStatus("rm -rf " UPDATE_PS_RESULT_FILE);
    return iCount;
}

void UPDATE_JoinStartArgs(int argc, char* argv[], char* pszText, size_t ulSize) {
    if (ulSize == 0) {
        return;
    }
    memset(pszText, 0, ulSize);
    bool bMaskNext = false;
    for (int i = 0; i < argc; ++i) {
        const char* pszWord = argv[i] != nullptr ? argv[i] : "";
        UPDATE_AppendText(pszText, ulSize, bMaskNext ? UPDATE_PASSWORD_MASK : pszWord);
        UPDATE_AppendText(pszText, ulSize, " ");
        // Set after the word is appended, so the option stays readable and only its value is
        // masked: "update -p abc" becomes "update -p ****** ".
        bMaskNext = strcmp(pszWord, "-password") == 0 || strcmp(pszWord, "-p") == 0;
    }
}

void UPDATE_LogStartInfo(int argc, char* argv[], const UPDATE_PARAM_S* pstParam) {
    char szText[UPDATE_START_INFO_LEN];
    UPDATE_JoinStartArgs(argc, argv, szText, sizeof(szText));
    UPDATE_LOG(MOD_UPDATE, "Start update process: %s\n", szText);
    UPDATE_LOG_ONLY(
        MOD_UPDATE, "TransType:%u, UpdateType:%u, ForceFlag:%u, remote:%s, user:%s, password:%s\n",
        static_cast<unsigned int>(pstParam->TransType), static_cast<unsigned int>(pstParam->UpdateType),
        static_cast<unsigned int>(pstParam->ForceFlag), pstParam->RemoteAddr, pstParam->UserName,
        UPDATE_PASSWORD_MASK);
}
