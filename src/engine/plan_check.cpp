// The checks of a whole install plan, all before its first erase.
#include "engine/plan_check.h"

#include "engine/dispatch.h"
#include "flash/way.h"
#include "flash/writer.h"
#include "package/package.h"
#include "runtime/device.h"
#include "runtime/report.h"

namespace {

// The step name of a component bit ("uImage.bin" ...).
const char* ComponentName(uint32_t ulMask) {
    for (uint32_t uBit = 0; uBit < UPDATE_FILE_NAME_COUNT; uBit++) {
        if ((ulMask & (1U << uBit)) != 0) {
            return g_apszUpdateFileName[uBit];
        }
    }
    return "?";
}

}  // namespace

int UPDATE_CheckPlanEntries(const UPDATE_PLAN_S* pstPlan, const UPDATE_FILE_STRUCT_S* pstTable) {
    for (uint32_t ulIndex = 0; ulIndex < UPDATE_PKG_TABLE_MIN_ENTRIES; ulIndex++) {
        const UPDATE_FILE_STRUCT_S& stFile = pstTable[ulIndex];
        if ((pstPlan->ulEntries & (1U << ulIndex)) == 0 || stFile.FileLength == 0) {
            continue;
        }
        const uint64_t ullEnd = uint64_t{stFile.FileOffset} + stFile.FileLength;
        if (stFile.FileOffset < UPDATE_PKG_DATA_OFFSET || ullEnd > pstPlan->ullFileSize) {
            UPDATE_LOG(
                MOD_UPDATE,
                "package entry %s (offset %lu, length %lu) lies outside the package's data (%llu bytes), "
                "nothing written.\n",
                stFile.FileName, static_cast<unsigned long>(stFile.FileOffset),
                static_cast<unsigned long>(stFile.FileLength),
                static_cast<unsigned long long>(pstPlan->ullFileSize));
            return -1;
        }
    }
    return 0;
}

int UPDATE_CheckPlanServed(const UPDATE_PLAN_S* pstPlan) {
    if (pstPlan->ulRequest == 0) {
        UPDATE_LOG(MOD_UPDATE,
                   "no component of the request is served by this board's layout, nothing written.\n");
        return -1;
    }
    for (uint32_t i = 0; i < pstPlan->ulStepCount; i++) {
        for (const UPDATE_PLAN_WRITE_S& stWrite : pstPlan->astSteps[i].astWrites) {
            if (stWrite.iRow == UPDATE_ROW_NO_PART) {
                UPDATE_LOG(MOD_UPDATE, "this board's layout has no partition for %s, nothing written.\n",
                           ComponentName(stWrite.ulMask));
                return -1;
            }
        }
    }
    return 0;
}

int UPDATE_CheckPlanWrites(const UPDATE_PLAN_S* pstPlan, const FLASH_LAYOUT_S* pstLayout) {
    for (uint32_t i = 0; i < pstPlan->ulStepCount; i++) {
        const UPDATE_PLAN_STEP_S& stStep = pstPlan->astSteps[i];
        if (stStep.bRelaunch) {
            continue;  // the package's updater checks its own plan before it erases
        }
        for (const UPDATE_PLAN_WRITE_S& stWrite : stStep.astWrites) {
            if (stWrite.iRow != UPDATE_ROW_WRITE) {
                continue;
            }
            int iRet = 0;
            if (stWrite.iWay < 0) {
                UPDATE_LOG(MOD_UPDATE,
                           "cannot tell the root file system (kernel command line not read), mtd:%s\n",
                           stWrite.pszDev);
                iRet = DEVICE_PROBE_FAILED;
            } else {
                const FLASH_WRITE_ARGS_S stArgs = {
                    stWrite.pszDev,       pstPlan->pszBinFile,  stWrite.ulPartSize,   pstLayout->ulFlashType,
                    stWrite.ulFileOffset, stWrite.ulFileLength, stWrite.ulFlashOffset};
                iRet = FLASH_CheckWay(pstLayout, FLASH_WRITER_PACKAGE, stWrite.iWay, stArgs) != 0 ? -1 : 0;
            }
            if (iRet != 0) {
                if (stWrite.pszFailure != nullptr) {
                    UPDATE_LOG_ONLY(MOD_UPDATE, "%s", stWrite.pszFailure);
                }
                return iRet;
            }
        }
    }
    return 0;
}

int UPDATE_CheckPlan(const UPDATE_PLAN_S* pstPlan, uint32_t ulUpdateType,
                     const UPDATE_FILE_STRUCT_S* pstTable, const FLASH_LAYOUT_S* pstLayout) {
    int iRet = UPDATE_CheckPlanServed(pstPlan);
    if (iRet == 0) {
        iRet = UPDATE_CheckPlanEntries(pstPlan, pstTable);
    }
    if (iRet == 0 && !pstPlan->bCheckOnly) {
        iRet = UPDATE_CheckRequestedImages(ulUpdateType, pstTable, pstLayout);
    }
    if (iRet == 0) {
        iRet = UPDATE_CheckPlanWrites(pstPlan, pstLayout);
    }
    return iRet;
}
