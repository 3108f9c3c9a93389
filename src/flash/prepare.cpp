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
#include "runtime/report.h"
#include "runtime/unique_file.h"

// Counts the partition lines of a text table, uses that count to number the kill commands, and
// separately unlocks a NOR chip by ioctl. The At forms take paths, runner and layout as arguments;
// the plain forms fill in the device's own. No error reaches the caller: a table that cannot be
// opened counts as zero partitions, so nothing is killed.
int UPDATE_CountMtdAt(const char* pszProcMtd) {
    UPDATE_File fp(fopen(pszProcMtd, "r"));
    if (!fp) {
        UPDATE_LOG(MOD_UPDATE, "Failed to open %s\n", strerror(errno));
        return 0;
    }
    char szLine[512];
    int iCount = 0;
    while (fgets(szLine, sizeof szLine, fp.get()) != nullptr) {
        // The heading line of /proc/mtd begins with "dev:", so it is not counted.
        if (strncmp(szLine, "mtd", 3) == 0) {
            ++iCount;
        }
    }
    return iCount;
}

int UPDATE_CountMtd() {
    return UPDATE_CountMtdAt(DEVICE_PROC_MTD);
}

void UPDATE_KillJffs2GcAt(const char* pszProcMtd, int (*pfnSystem)(const char* pszCmd)) {
    int iCount = UPDATE_CountMtdAt(pszProcMtd);
    // Numbers are assumed to run from 0 without gaps: a count of 3 gives mtd0, mtd1 and mtd2.
    // Results are ignored, as a partition without JFFS2 has no such thread.
    for (int i = 0; i < iCount; ++i) {
        char szCmd[FLASH_CMD_LEN];
        snprintf(szCmd, sizeof szCmd, "killall -9 jffs2_gcd_mtd%d", i);
        UPDATE_LOG(MOD_UPDATE, "kill cmd %s\n", szCmd);
        pfnSystem(szCmd);
    }
}

void UPDATE_KillJffs2Gc() {
    UPDATE_KillJffs2GcAt(DEVICE_PROC_MTD, FUNC_System);
}

void UPDATE_UnlockFlashAt(const FLASH_LAYOUT_S* pstLayout, const char* pszChipDev) {
    if (pstLayout == nullptr || pstLayout->ulFlashType != FLASH_TYPE_NOR) {
        return;
    }
    int fd = open(pszChipDev, O_RDWR);
    if (fd < 0) {
        UPDATE_LOG(MOD_UPDATE, "failed to open %s, error %s!\n", pszChipDev, strerror(errno));
        return;
    }
    // Closes the descriptor on each return below; fd is declared first, so it outlives the pointer
    // to it.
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

void UPDATE_UnlockFlash() {
    UPDATE_UnlockFlashAt(g_pstFlashLayout, FLASH_WHOLE_CHIP_DEV);
}
