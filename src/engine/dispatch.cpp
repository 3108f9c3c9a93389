// Component dispatch: cuts a request into installation steps and runs the installer per step.
#include "engine/dispatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/installer.h"
#include "flash/layout.h"
#include "runtime/report.h"

const char* const g_apszUpdateFileName[UPDATE_FILE_NAME_COUNT] = {
    "uImage.bin", "Program.bin", "Uboot.bin",      "Config.bin",      "Bootlog.bin",      "Activex.bin",
    "Update.bin", "Oem.bin",     "SlaveUboot.bin", "SlaveKernel.bin", "SlaveProgram.bin", "TvConfig.bin",
};

namespace {

uint32_t SupportMaskInForce() {
    return g_pstFlashLayout != nullptr ? g_pstFlashLayout->ulSupportMask : 0;
}

}  // namespace

int UPDATE_UpdateComponentWith(UPDATE_TASK_S* pstTask, uint32_t ulSupportMask, UPDATE_INSTALL_FN pfnInstall) {
    uint32_t ulFlags = pstTask->ulFlags;
    if (ulFlags == UPDATE_TYPE_ALL) {
        ulFlags = ulSupportMask & UPDATE_TYPE_ALL;
    }
    if ((pstTask->pstParam->UpdateType & UPDATE_TYPE_UPDATE) != 0) {
        ulFlags |= UPDATE_TYPE_UPDATE;
    }
    pstTask->ulFlags = ulFlags;

    UPDATE_LINK_S stLink;
    memset(&stLink, 0, sizeof(stLink));
    int iRet = pfnInstall(pstTask, &stLink);
    if (stLink.bLinked == 1) {
        UPDATE_RestorePackageName(&stLink);
    }
    return iRet;
}

int UPDATE_UpdateComponent(UPDATE_TASK_S* pstTask) {
    return UPDATE_UpdateComponentWith(pstTask, SupportMaskInForce(), UPDATE_UpdateProcess);
}

int UPDATE_DispatchComponentsWith(UPDATE_TASK_S* pstTask, uint32_t ulSupportMask,
                                  UPDATE_INSTALL_FN pfnInstall) {
    uint32_t ulRemain = pstTask->pstParam->UpdateType & ~static_cast<uint32_t>(UPDATE_TYPE_UPDATE);
    if (((ulRemain ^ ulSupportMask) & UPDATE_TYPE_ALL) == 0) {
        pstTask->ulFlags = UPDATE_TYPE_ALL;
        pstTask->pszName = UPDATE_ALL_STEP_NAME;
        int iRet = UPDATE_UpdateComponentWith(pstTask, ulSupportMask, pfnInstall);
        if (iRet != 0) {
            UPDATE_LOG(MOD_COMM, "update %s failed! ulRet=%d", UPDATE_ALL_STEP_NAME, iRet);
            return iRet;
        }
        ulRemain &= ~static_cast<uint32_t>(UPDATE_TYPE_ALL);
    }
    // The TV configuration (bit 11) is a step of its own like every other component; left out, a request
    // for it would end as a success with nothing written.
    for (uint32_t uBit = 0; uBit < UPDATE_FILE_NAME_COUNT; uBit++) {
        uint32_t ulBit = 1U << uBit;
        if ((ulRemain & ulBit) == 0) {
            continue;
        }
        pstTask->ulFlags = ulBit;
        pstTask->pszName = g_apszUpdateFileName[uBit];
        int iRet = UPDATE_UpdateComponentWith(pstTask, ulSupportMask, pfnInstall);
        if (iRet != 0) {
            UPDATE_LOG(MOD_COMM, "update %s failed! ulRet=%d", g_apszUpdateFileName[uBit], iRet);
            return iRet;
        }
    }
    return 0;
}

int UPDATE_DispatchComponents(UPDATE_TASK_S* pstTask) {
    return UPDATE_DispatchComponentsWith(pstTask, SupportMaskInForce(), UPDATE_UpdateProcess);
}

void UPDATE_RestorePackageName(const UPDATE_LINK_S* pstLink) {
    if (rename(pstLink->szLinkPath, pstLink->szBinPath) != 0) {
        UPDATE_LOG_ONLY(MOD_COMM, "failed to rename %s to %s, error: %s", pstLink->szLinkPath,
                        pstLink->szBinPath, strerror(errno));
        return;
    }
    // Renamed onto a name of the same file, the second name stays: it goes now, so that no package
    // is kept in RAM under a name nobody uses.
    struct stat stLinkStat {};
    struct stat stBinStat {};
    if (lstat(pstLink->szLinkPath, &stLinkStat) == 0 && lstat(pstLink->szBinPath, &stBinStat) == 0 &&
        stLinkStat.st_dev == stBinStat.st_dev && stLinkStat.st_ino == stBinStat.st_ino &&
        unlink(pstLink->szLinkPath) != 0) {
        UPDATE_LOG_ONLY(MOD_COMM, "failed to remove hard link %s, error: %s", pstLink->szLinkPath,
                        strerror(errno));
    }
}

int UPDATE_CreateHardLink(UPDATE_LINK_S* pstLink) {
    if (link(pstLink->szBinPath, pstLink->szLinkPath) != 0) {
        UPDATE_LOG(MOD_COMM, "failed to create hard link %s for %s, error %s", pstLink->szLinkPath,
                   pstLink->szBinPath, strerror(errno));
        return -1;
    }
    UPDATE_LOG_ONLY(MOD_COMM, "create hard link %s success", pstLink->szLinkPath);
    return 0;
}
