// The install plan: the steps of a request and every partition write of each, with its way of writing.
#include "engine/plan.h"

#include <cstring>

#include "engine/installer.h"
#include "flash/way.h"
#include "package/package.h"
#include "slave/slave.h"

namespace {

// The main components in the fixed order in which a step writes them.
struct MAIN_ROW_S {
    uint32_t ulMask;
    uint32_t ulSlot;
    uint32_t ulPartInfo;
    const char* pszAnnounce;
    const char* pszFailure;  // null: the write's result does not end the step
    uint32_t ulRate;         // progress after the row, 0 for none
};

constexpr MAIN_ROW_S kMainRows[UPDATE_PLAN_MAIN_ROWS] = {
    {UPDATE_TYPE_UIMAGE, PART_SLOT_KERNEL, PART_INFO_KERNEL, "update uImage......", "update uImage failed.",
     60},
    {UPDATE_TYPE_PROGRAM, PART_SLOT_PROGRAM, PART_INFO_PROGRAM, "update program......",
     "update program failed.", 65},
    {UPDATE_TYPE_TVCONFIG, PART_SLOT_TVCONFIG, PART_INFO_TVCONFIG, "update tvconfig......",
     "update tvconfig failed.", 70},
    // A failed web plug-in write is a failure like the others: the run would report it as installed.
    {UPDATE_TYPE_ACTIVEX, PART_SLOT_ACTIVEX, PART_INFO_ACTIVEX, "update web oem activex & logo......",
     "update activex failed.", 80},
    {UPDATE_TYPE_UBOOT, PART_SLOT_UBOOT, PART_INFO_UBOOT, "loading u-boot.bin....", "update uboot failed.",
     85},
    {UPDATE_TYPE_CONFIG, PART_SLOT_CONFIG, PART_INFO_CONFIG, "loading config....", nullptr, 0},
};

void FillWrite(const FLASH_LAYOUT_S* pstLayout, const UPDATE_FILE_STRUCT_S* pstTable, int iRootfs,
               uint32_t ulSlot, uint32_t ulPartInfo, bool bImageNeeded, UPDATE_PLAN_WRITE_S* pstWrite) {
    const FLASH_PART_S& stPart = pstLayout->astPart[ulSlot];
    const UPDATE_FILE_STRUCT_S& stFile = pstTable[stPart.ulImageIndex];
    pstWrite->pszDev = stPart.pszDev;
    pstWrite->ulImageIndex = stPart.ulImageIndex;
    pstWrite->pszFileName = stFile.FileName;
    pstWrite->ulPartSize = pstLayout->pstPartInfo != nullptr ? pstLayout->pstPartInfo[ulPartInfo].ulSize : 0;
    pstWrite->ulFileOffset = stFile.FileOffset;
    pstWrite->ulFileLength = stFile.FileLength;
    pstWrite->ulFlashOffset = stFile.FlashOffset;
    if (stPart.pszDev == nullptr) {
        pstWrite->iRow = UPDATE_ROW_NO_PART;
    } else if (bImageNeeded && stFile.FileLength == 0) {
        pstWrite->iRow = UPDATE_ROW_NO_IMAGE;
    } else {
        pstWrite->iRow = UPDATE_ROW_WRITE;
        pstWrite->iWay =
            FLASH_ChooseWay(pstLayout, FLASH_WRITER_PACKAGE, stPart.pszDev, pstLayout->ulFlashType, iRootfs);
    }
}

}  // namespace

void UPDATE_BuildPlanStep(const UPDATE_FILE_STRUCT_S* pstTable, const FLASH_LAYOUT_S* pstLayout, int iRootfs,
                          UPDATE_PLAN_STEP_S* pstStep) {
    const uint32_t ulFlags = pstStep->ulFlags;
    pstStep->bRelaunch =
        (ulFlags & UPDATE_TYPE_UPDATE) != 0 && UPDATE_PackageHasUpdater(pstTable, pstLayout) == 1;
    const uint32_t ulCustom =
        pstLayout->astPart[PART_SLOT_ACTIVEX].ulImageIndex + UPDATE_PKG_CUSTOM_FROM_ACTIVEX;
    // The boot-loader step never applies the customisation.
    pstStep->bCustom = pstTable[ulCustom].FileLength != 0 && (ulFlags & UPDATE_TYPE_UBOOT) == 0;
    for (uint32_t i = 0; i < UPDATE_PLAN_MAIN_ROWS; i++) {
        const MAIN_ROW_S& stRow = kMainRows[i];
        UPDATE_PLAN_WRITE_S& stWrite = pstStep->astWrites[i];
        stWrite = UPDATE_PLAN_WRITE_S{};
        stWrite.iWay = -1;
        stWrite.ulMask = stRow.ulMask;
        stWrite.pszAnnounce = stRow.pszAnnounce;
        stWrite.pszFailure = stRow.pszFailure;
        stWrite.ulRate = stRow.ulRate;
        if ((ulFlags & stRow.ulMask) != 0) {
            // The configuration partition is only erased: it needs no image.
            FillWrite(pstLayout, pstTable, iRootfs, stRow.ulSlot, stRow.ulPartInfo,
                      stRow.ulMask != UPDATE_TYPE_CONFIG, &stWrite);
        }
    }
    for (uint32_t i = 0; i < UPDATE_SLAVE_ROW_COUNT; i++) {
        const UPDATE_SLAVE_ROW_S& stRow = g_astSlaveRows[i];
        UPDATE_PLAN_WRITE_S& stWrite = pstStep->astWrites[UPDATE_PLAN_MAIN_ROWS + i];
        stWrite = UPDATE_PLAN_WRITE_S{};
        stWrite.iWay = -1;
        stWrite.ulMask = stRow.ulMask;
        stWrite.pszAnnounce = stRow.pszAnnounce;
        stWrite.pszFailure = stRow.pszFailure;
        stWrite.ulRate = stRow.ulRate;
        stWrite.bSlave = true;
        // A board without the slave partition has no slave: the row is left out.
        if ((ulFlags & stRow.ulMask) != 0 && pstLayout->pstPartInfo != nullptr &&
            pstLayout->pstPartInfo[stRow.ulPartInfo].ulSize != 0) {
            FillWrite(pstLayout, pstTable, iRootfs, stRow.ulSlot, stRow.ulPartInfo, true, &stWrite);
        }
    }
}

uint32_t UPDATE_PlanStepImages(const UPDATE_PLAN_STEP_S* pstStep, const UPDATE_FILE_STRUCT_S* pstTable,
                               const FLASH_LAYOUT_S* pstLayout) {
    const uint32_t ulActiveX = pstLayout->astPart[PART_SLOT_ACTIVEX].ulImageIndex;
    if (pstStep->bRelaunch) {
        return 1U << (ulActiveX + UPDATE_PKG_UPDATER_FROM_ACTIVEX);
    }
    uint32_t ulImages = 0;
    for (const UPDATE_PLAN_WRITE_S& stWrite : pstStep->astWrites) {
        // The configuration partition is only erased: its entry is never read.
        if (stWrite.iRow == UPDATE_ROW_WRITE && stWrite.ulMask != UPDATE_TYPE_CONFIG &&
            pstTable[stWrite.ulImageIndex].FileLength != 0) {
            ulImages |= 1U << stWrite.ulImageIndex;
        }
    }
    if (pstStep->bCustom) {
        ulImages |= 1U << (ulActiveX + UPDATE_PKG_CUSTOM_FROM_ACTIVEX);
        const uint32_t ulLogo = pstLayout->astPart[PART_SLOT_LOGO_NON].ulImageIndex;
        if (pstTable[ulLogo].FileLength != 0) {
            ulImages |= 1U << ulLogo;
        }
    }
    return ulImages;
}

namespace {

// The steps of the request ulUpdateType; the entries they read.
uint32_t BuildSteps(uint32_t ulUpdateType, const UPDATE_FILE_STRUCT_S* pstTable,
                    const FLASH_LAYOUT_S* pstLayout, int iRootfs, UPDATE_PLAN_STEP_S* pastSteps,
                    uint32_t* pulCount) {
    UPDATE_STEP_S astSteps[UPDATE_PLAN_MAX_STEPS];
    const uint32_t ulCount = UPDATE_ListSteps(ulUpdateType, pstLayout->ulSupportMask, astSteps);
    uint32_t ulImages = 0;
    for (uint32_t i = 0; i < ulCount; i++) {
        UPDATE_PLAN_STEP_S& stStep = pastSteps[i];
        stStep = UPDATE_PLAN_STEP_S{};
        stStep.ulFlags = UPDATE_InstallerFlags(astSteps[i].ulFlags, ulUpdateType, pstLayout->ulSupportMask);
        stStep.pszName = astSteps[i].pszName;
        UPDATE_BuildPlanStep(pstTable, pstLayout, iRootfs, &stStep);
        ulImages |= UPDATE_PlanStepImages(&stStep, pstTable, pstLayout);
    }
    *pulCount = ulCount;
    return ulImages;
}

}  // namespace

void UPDATE_BuildPlan(const UPDATE_PARAM_S* pstParam, const UPDATE_FILE_STRUCT_S* pstTable,
                      const FLASH_LAYOUT_S* pstLayout, int iRootfs, const char* pszBinFile,
                      uint64_t ullFileSize, UPDATE_PLAN_S* pstPlan) {
    memset(pstPlan, 0, sizeof(*pstPlan));
    const uint32_t ulUpdateType = pstParam->UpdateType;
    const bool bFirstRun = (ulUpdateType & UPDATE_TYPE_UPDATE) != 0;
    const bool bCheck = pstParam->CheckFlag == 1;
    pstPlan->pszBinFile = pszBinFile;
    pstPlan->ullFileSize = ullFileSize;
    pstPlan->ulRequest = ulUpdateType & ~static_cast<uint32_t>(UPDATE_TYPE_UPDATE);
    pstPlan->bCheckOnly = bCheck;

    const uint32_t ulImages =
        BuildSteps(ulUpdateType, pstTable, pstLayout, iRootfs, pstPlan->astSteps, &pstPlan->ulStepCount);
    // What a relaunched updater of this package would read for the same request.
    uint32_t ulInstalled = ulImages;
    if (bFirstRun) {
        UPDATE_PLAN_STEP_S astOther[UPDATE_PLAN_MAX_STEPS];
        uint32_t ulOtherCount = 0;
        ulInstalled = BuildSteps(ulUpdateType & ~static_cast<uint32_t>(UPDATE_TYPE_UPDATE), pstTable,
                                 pstLayout, iRootfs, astOther, &ulOtherCount);
    }
    // A check answers for the whole update: the package's updater and what it would install.
    pstPlan->ulImages = bCheck ? (ulImages | ulInstalled) : ulImages;
    pstPlan->ulEntries = ulImages | ulInstalled;

    // A boot loader update is confirmed by the operator in the process that writes it: a first run
    // leaves the question to the relaunched updater when the package carries one; a first run's check
    // writes nothing and asks nothing.
    const bool bRelaunchRun = bFirstRun && UPDATE_PackageHasUpdater(pstTable, pstLayout) == 1;
    pstPlan->bAskUboot = (ulUpdateType & UPDATE_TYPE_UBOOT) != 0 && !bRelaunchRun && !(bFirstRun && bCheck);
}

bool UPDATE_PlanWritesUboot(const UPDATE_PLAN_S* pstPlan) {
    for (uint32_t i = 0; i < pstPlan->ulStepCount; i++) {
        const UPDATE_PLAN_STEP_S& stStep = pstPlan->astSteps[i];
        for (const UPDATE_PLAN_WRITE_S& stWrite : stStep.astWrites) {
            if (!stStep.bRelaunch && stWrite.iRow == UPDATE_ROW_WRITE && !stWrite.bSlave &&
                stWrite.ulMask == UPDATE_TYPE_UBOOT) {
                return true;
            }
        }
    }
    return false;
}
