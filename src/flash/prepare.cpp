// Preparing the flash for writing (JFFS2 threads) and releasing it afterwards (NOR unlock).
#include "flash/prepare.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "flash/mtd.h"
#include "flash/writer.h"
#include "runtime/device.h"
#include "runtime/exec.h"
#include "runtime/files.h"
#include "runtime/report.h"
#include "runtime/unique_file.h"

int UPDATE_CountMtd() {
    const int fd = UPDATE_GetFiles().Open(DEVICE_PROC_MTD, O_RDONLY | O_CLOEXEC, 0);
    UPDATE_File fp(fd >= 0 ? fdopen(fd, "r") : nullptr);
    if (!fp && fd >= 0) {
        const int iErr = errno;
        close(fd);
        errno = iErr;
    }
    if (!fp) {
        UPDATE_LOG(MOD_UPDATE, "Failed to open %s\n", strerror(errno));
        return 0;
    }
    char szLine[512];
    int iCount = 0;
    while (fgets(szLine, sizeof szLine, fp.get()) != nullptr) {
        if (strncmp(szLine, "mtd", 3) == 0) {
            ++iCount;
        }
    }
    return iCount;
}

void UPDATE_KillJffs2Gc() {
    int iCount = UPDATE_CountMtd();
    for (int i = 0; i < iCount; ++i) {
        char szCmd[FLASH_CMD_LEN];
        snprintf(szCmd, sizeof szCmd, "killall -9 jffs2_gcd_mtd%d", i);
        UPDATE_LOG(MOD_UPDATE, "kill cmd %s\n", szCmd);
        FUNC_System(szCmd);
    }
}

void UPDATE_UnlockFlash() {
    const FLASH_LAYOUT_S* pstLayout = g_pstFlashLayout;
    const char* pszChipDev = FLASH_WHOLE_CHIP_DEV;
    if (pstLayout == nullptr || pstLayout->ulFlashType != FLASH_TYPE_NOR) {
        return;
    }
    int fd = FLASH_GetDeviceNodes().Open(pszChipDev, O_RDWR);
    if (fd < 0) {
        UPDATE_LOG(MOD_UPDATE, "failed to open %s, error %s!\n", pszChipDev, strerror(errno));
        return;
    }
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* p) { close(*p); });
    mtd_info_user stInfo;
    memset(&stInfo, 0, sizeof stInfo);
    if (MTD_GetInfo(fd, &stInfo) != 0) {
        UPDATE_LOG(MOD_UPDATE, "failed to get mtd info, error %s\n", strerror(errno));
        return;
    }
    erase_info_user stRange;
    stRange.start = 0;
    stRange.length = stInfo.size;
    if (MTD_Unlock(fd, &stRange) != 0) {
        UPDATE_LOG(MOD_UPDATE, "failed to unlock flash, error %s\n", strerror(errno));
    } else {
        UPDATE_LOG(MOD_UPDATE, "unlock flash success!");
    }
}
