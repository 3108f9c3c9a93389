// The reboot of the device at the end of a run, and the reboot request after a failed direct image load.
#include "run/reboot.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "runtime/clock.h"
#include "runtime/device.h"
#include "runtime/exec.h"
#include "runtime/flash_guard.h"
#include "runtime/report.h"

void FUNC_Reboot() {
    // The board would start from a partition this run erased and did not write whole.
    if (UPDATE_IsFlashIncomplete() == 1) {
        UPDATE_LOG(MOD_UPDATE, "no reboot: %s is left without a whole image.\n", UPDATE_FlashIncompleteDev());
        return;
    }
    // No flash write starts from now on, and none is cut by the reboot request.
    UPDATE_DecideReboot();
    static const unsigned int s_auiDelays[] = {6, 2, 1};
    for (unsigned int uiDelay : s_auiDelays) {
        UPDATE_Sleep(uiDelay);
        sync();
        kill(DEVICE_INIT_PID, SIGTERM);
    }
    int fd = open(DEVICE_PROC_RMC_TEST, O_WRONLY);
    if (fd >= 0) {
        ssize_t iIgnored = write(fd, "r", 1);
        (void)iIgnored;
        close(fd);
    }
}

std::string UPDATE_FormatLoadFailedRebootCmd(const struct stat* pstReboot) {
    // Anyone may put a file into "/tmp": only root's own, which no one else can change, is run.
    bool bTrusted = pstReboot != nullptr && S_ISREG(pstReboot->st_mode) && pstReboot->st_uid == 0 &&
                    (pstReboot->st_mode & (S_IWGRP | S_IWOTH)) == 0;
    std::string cmd = "sleep 3;";
    if (bTrusted) {
        cmd += UPDATE_BOARD_REBOOT_TOOL ";";
    }
    cmd += "sleep 1;reboot;sleep 2;echo r > " DEVICE_PROC_RMC_TEST;
    return cmd;
}

void UPDATE_RequestLoadFailedReboot() {
    if (UPDATE_IsFlashIncomplete() == 1) {
        UPDATE_LOG(MOD_UPDATE, "no reboot: %s is left without a whole image.\n", UPDATE_FlashIncompleteDev());
        return;
    }
    struct stat st {};
    bool bFound = lstat(UPDATE_BOARD_REBOOT_TOOL, &st) == 0;
    std::string cmd = UPDATE_FormatLoadFailedRebootCmd(bFound ? &st : nullptr);
    FUNC_System(cmd.c_str());
}
