// The flash writers as the device runs them: its tools, its layout in force, its nvram driver.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "flash/boot_env.h"
#include "flash/mtd.h"
#include "flash/writer.h"
#include "runtime/exec.h"
#include "runtime/flash_guard.h"
#include "runtime/report.h"
#include "runtime/text.h"
#include "runtime/unique_fd.h"

namespace {

FLASH_PROBE_PF s_pfnIsRootfsYaffs2 = nullptr;
FLASH_PROBE_PF s_pfnIsRootfsJffs2 = nullptr;
FLASH_PROBE_PF s_pfnIsRootfsSquashfs = nullptr;

void SleepSeconds(unsigned uSeconds) {
    sleep(uSeconds);
}

int SetEnv(const char* pszName, const char* pszValue) {
    NVRAM_ITEM_S stItem = {};
    UPDATE_CopyText(stItem.szName, pszName);
    UPDATE_CopyText(stItem.szValue, pszValue);
    return SetEnvToFlash(&stItem);
}

int GetInfo(const char* pszDev, FLASH_DEV_INFO_S* pstInfo) {
    UPDATE_Fd fd(open(pszDev, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return -1;
    }
    mtd_info_user stMtd;
    memset(&stMtd, 0, sizeof stMtd);
    if (MTD_GetInfo(fd.Get(), &stMtd) != 0) {
        return -1;
    }
    pstInfo->ulSize = stMtd.size;
    pstInfo->ulWriteSize = stMtd.writesize;
    pstInfo->ulOobSize = stMtd.oobsize;
    return 0;
}

int Write(int iWriter, const char* pszDev, const char* pszFile, uint32_t ulPartSize, uint32_t ulFlashType,
          uint32_t ulFileOffset, uint32_t ulLength, uint32_t ulFlashOffset, bool bCheckOnly = false) {
    const FLASH_WRITER_OPS_S stOps = [&] {
        FLASH_WRITER_OPS_S st{};
        st.pfnExec = FUNC_ExecWords;
        st.pfnSystem = FUNC_System;
        st.pfnSleep = SleepSeconds;
        st.pfnIsRootfsYaffs2 = s_pfnIsRootfsYaffs2;
        st.pfnIsRootfsJffs2 = s_pfnIsRootfsJffs2;
        st.pfnIsRootfsSquashfs = s_pfnIsRootfsSquashfs;
        st.pfnSetEnv = SetEnv;
        st.pfnGetInfo = GetInfo;
        return st;
    }();
    const FLASH_WRITE_ARGS_S stArgs = {pszDev,       pszFile,  ulPartSize,   ulFlashType,
                                       ulFileOffset, ulLength, ulFlashOffset};
    if (bCheckOnly) {
        return FLASH_CheckWith(stOps, g_pstFlashLayout, iWriter, stArgs);
    }
    UPDATE_FlashWriteScope stWrite;
    if (!stWrite.Allowed()) {
        UPDATE_LOG(MOD_UPDATE, "reboot under way: no flash write starts, mtd:%s\n",
                   pszDev != nullptr ? pszDev : "");
        return -1;
    }
    return FLASH_WriteWith(stOps, g_pstFlashLayout, iWriter, stArgs);
}

}  // namespace

void FLASH_SetRootfsProbes(FLASH_PROBE_PF pfnYaffs2, FLASH_PROBE_PF pfnJffs2, FLASH_PROBE_PF pfnSquashfs) {
    s_pfnIsRootfsYaffs2 = pfnYaffs2;
    s_pfnIsRootfsJffs2 = pfnJffs2;
    s_pfnIsRootfsSquashfs = pfnSquashfs;
}

int UPDATE_WriteFlash(const char* pszDev, const char* pszFile, uint32_t ulPartSize, uint32_t ulFlashType,
                      uint32_t ulFileOffset, uint32_t ulLength, uint32_t ulFlashOffset) {
    return Write(FLASH_WRITER_PACKAGE, pszDev, pszFile, ulPartSize, ulFlashType, ulFileOffset, ulLength,
                 ulFlashOffset);
}

int UPDATE_WriteFlashDirect(const char* pszDev, const char* pszFile, uint32_t ulPartSize,
                            uint32_t ulFlashType, uint32_t ulFileOffset, uint32_t ulLength,
                            uint32_t ulFlashOffset) {
    return Write(FLASH_WRITER_DIRECT, pszDev, pszFile, ulPartSize, ulFlashType, ulFileOffset, ulLength,
                 ulFlashOffset);
}

int UPDATE_CheckWriteFlash(const char* pszDev, const char* pszFile, uint32_t ulPartSize, uint32_t ulFlashType,
                           uint32_t ulFileOffset, uint32_t ulLength, uint32_t ulFlashOffset) {
    return Write(FLASH_WRITER_PACKAGE, pszDev, pszFile, ulPartSize, ulFlashType, ulFileOffset, ulLength,
                 ulFlashOffset, true);
}
