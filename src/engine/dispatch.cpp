// Component dispatch: cuts a request into installation steps and runs the installer per step.
#include "engine/dispatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/installer.h"
#include "engine/plan.h"
#include "flash/layout.h"
#include "package/package.h"
#include "package/sign/signature.h"
#include "runtime/report.h"

const char* const g_apszUpdateFileName[UPDATE_FILE_NAME_COUNT] = {
    "uImage.bin", "Program.bin", "Uboot.bin",      "Config.bin",      "Bootlog.bin",      "Activex.bin",
    "Update.bin", "Oem.bin",     "SlaveUboot.bin", "SlaveKernel.bin", "SlaveProgram.bin", "TvConfig.bin",
};

namespace {

// The components with a partition of their own, and their slots.
struct IMAGE_SLOT_S {
    uint32_t ulMask;
    uint32_t ulSlot;
};
constexpr IMAGE_SLOT_S kImageSlots[] = {
    {UPDATE_TYPE_UIMAGE, PART_SLOT_KERNEL},
    {UPDATE_TYPE_PROGRAM, PART_SLOT_PROGRAM},
    {UPDATE_TYPE_UBOOT, PART_SLOT_UBOOT},
    {UPDATE_TYPE_ACTIVEX, PART_SLOT_ACTIVEX},
    {UPDATE_TYPE_SLAVE_UBOOT, PART_SLOT_SLAVE_UBOOT},
    {UPDATE_TYPE_SLAVE_KERNEL, PART_SLOT_SLAVE_KERNEL},
    {UPDATE_TYPE_SLAVE_PROGRAM, PART_SLOT_SLAVE_PROGRAM},
    {UPDATE_TYPE_TVCONFIG, PART_SLOT_TVCONFIG},
};

// The component bits that the dispatch runs as single steps.
uint32_t SingleStepMask(uint32_t ulUpdateType, uint32_t ulSupportMask) {
    uint32_t ulRemain = ulUpdateType & ~static_cast<uint32_t>(UPDATE_TYPE_UPDATE);
    if (((ulRemain ^ ulSupportMask) & UPDATE_TYPE_ALL) == 0) {
        ulRemain &= ~static_cast<uint32_t>(UPDATE_TYPE_ALL);
    }
    return ulRemain;
}

uint32_t BitNumber(uint32_t ulMask) {
    uint32_t uBit = 0;
    while (uBit < 31 && (ulMask >> uBit) != 1) {
        ++uBit;
    }
    return uBit;
}

}  // namespace

uint32_t UPDATE_ListSteps(uint32_t ulUpdateType, uint32_t ulSupportMask, UPDATE_STEP_S* pastSteps) {
    uint32_t ulCount = 0;
    uint32_t ulRemain = ulUpdateType & ~static_cast<uint32_t>(UPDATE_TYPE_UPDATE);
    if (((ulRemain ^ ulSupportMask) & UPDATE_TYPE_ALL) == 0) {
        pastSteps[ulCount++] = {UPDATE_TYPE_ALL, UPDATE_ALL_STEP_NAME};
        ulRemain &= ~static_cast<uint32_t>(UPDATE_TYPE_ALL);
    }
    // The TV configuration (bit 11) is a step of its own like every other component; left out, a request
    // for it would end as a success with nothing written.
    for (uint32_t uBit = 0; uBit < UPDATE_FILE_NAME_COUNT; uBit++) {
        if ((ulRemain & (1U << uBit)) != 0) {
            pastSteps[ulCount++] = {1U << uBit, g_apszUpdateFileName[uBit]};
        }
    }
    return ulCount;
}

uint32_t UPDATE_InstallerFlags(uint32_t ulStepFlags, uint32_t ulUpdateType, uint32_t ulSupportMask) {
    uint32_t ulFlags = ulStepFlags;
    if (ulFlags == UPDATE_TYPE_ALL) {
        ulFlags = ulSupportMask & UPDATE_TYPE_ALL;
    }
    if ((ulUpdateType & UPDATE_TYPE_UPDATE) != 0) {
        ulFlags |= UPDATE_TYPE_UPDATE;
    }
    return ulFlags;
}

namespace {
constexpr uint32_t kMaxSteps = 1 + UPDATE_FILE_NAME_COUNT;
}  // namespace

namespace {
// The component bits of the task's layout; none without one.
uint32_t SupportMask(const UPDATE_TASK_S* pstTask) {
    return FLASH_SupportMask(pstTask->pstLayout);
}
}  // namespace

int UPDATE_UpdateComponent(UPDATE_TASK_S* pstTask) {
    pstTask->ulFlags =
        UPDATE_InstallerFlags(pstTask->ulFlags, pstTask->pstParam->UpdateType, SupportMask(pstTask));

    UPDATE_LINK_S stLink;
    memset(&stLink, 0, sizeof(stLink));
    int iRet = UPDATE_UpdateProcess(pstTask, &stLink);
    if (stLink.bLinked == 1) {
        UPDATE_RestorePackageName(&stLink);
    }
    return iRet;
}

int UPDATE_DispatchComponents(UPDATE_TASK_S* pstTask) {
    UPDATE_STEP_S astSteps[kMaxSteps];
    const uint32_t ulCount = UPDATE_ListSteps(pstTask->pstParam->UpdateType, SupportMask(pstTask), astSteps);
    const UPDATE_PLAN_S* pstPlan = pstTask->pstPlan;
    for (uint32_t i = 0; i < ulCount; i++) {
        pstTask->ulFlags = astSteps[i].ulFlags;
        pstTask->pszName = astSteps[i].pszName;
        // The plan was made from the same list of steps.
        pstTask->pstStep = pstPlan != nullptr && i < pstPlan->ulStepCount ? &pstPlan->astSteps[i] : nullptr;
        int iRet = UPDATE_UpdateComponent(pstTask);
        if (iRet != 0) {
            UPDATE_LOG(MOD_COMM, "update %s failed! ulRet=%d", astSteps[i].pszName, iRet);
            return iRet;
        }
    }
    return 0;
}

uint32_t UPDATE_RequestImages(uint32_t ulUpdateType, const UPDATE_FILE_STRUCT_S* pstFileStruct,
                              const FLASH_LAYOUT_S* pstLayout) {
    UPDATE_STEP_S astSteps[kMaxSteps];
    const uint32_t ulCount = UPDATE_ListSteps(ulUpdateType, pstLayout->ulSupportMask, astSteps);
    uint32_t ulImages = 0;
    for (uint32_t i = 0; i < ulCount; i++) {
        ulImages |= UPDATE_StepImages(
            UPDATE_InstallerFlags(astSteps[i].ulFlags, ulUpdateType, pstLayout->ulSupportMask), pstFileStruct,
            pstLayout);
    }
    return ulImages;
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

int UPDATE_CheckRequestedImages(uint32_t ulUpdateType, const UPDATE_FILE_STRUCT_S* pstFileStruct,
                                const FLASH_LAYOUT_S* pstLayout) {
    if (pstFileStruct == nullptr || pstLayout == nullptr) {
        return -1;
    }
    const uint32_t ulSingle = SingleStepMask(ulUpdateType, pstLayout->ulSupportMask);
    for (const IMAGE_SLOT_S& stSlot : kImageSlots) {
        const FLASH_PART_S& stPart = pstLayout->astPart[stSlot.ulSlot];
        if ((ulSingle & stSlot.ulMask) == 0 || stPart.pszDev == nullptr) {
            continue;
        }
        if (pstFileStruct[stPart.ulImageIndex].FileLength == 0) {
            UPDATE_LOG(MOD_UPDATE, "package has no image for %s, nothing written.\n",
                       g_apszUpdateFileName[BitNumber(stSlot.ulMask)]);
            return -1;
        }
    }
    return 0;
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
