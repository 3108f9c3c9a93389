// Running a checked plan's partition writes: the rows of one step in their order, the environment
// re-seal after the boot loader is written and read back.
#include "engine/plan_run.h"

#include "engine/env_check.h"
#include "flash/way.h"
#include "flash/writer.h"
#include "package/package.h"
#include "runtime/device.h"
#include "runtime/exec.h"
#include "runtime/progress.h"
#include "runtime/report.h"
#include "runtime/rootfs.h"

namespace {

void LogEntry(const UPDATE_PLAN_WRITE_S& stWrite) {
    const int iFileLength = static_cast<int>(stWrite.ulFileLength);
    const int iFileOffset = static_cast<int>(stWrite.ulFileOffset);
    const int iFlashOffset = static_cast<int>(stWrite.ulFlashOffset);
    const char* pszName = stWrite.pszFileName != nullptr ? stWrite.pszFileName : "";
    if (stWrite.bSlave) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n",
                        pszName, iFileLength, iFileOffset, iFlashOffset);
        return;
    }
    // The kernel's line also goes to the console.
    const int iForm = stWrite.ulMask == UPDATE_TYPE_UIMAGE ? UPDATE_REPORT_LOG : UPDATE_REPORT_LOG_ONLY;
    UPDATE_Report(iForm, MOD_UPDATE, __LINE__,
                  "read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d", pszName, iFileLength,
                  iFileOffset, iFlashOffset);
}

FLASH_WRITE_ARGS_S Args(const UPDATE_TASK_S* pstTask, const UPDATE_PLAN_WRITE_S& stWrite,
                        uint32_t ulFlashType) {
    return FLASH_WRITE_ARGS_S{stWrite.pszDev,       pstTask->pszBinFile,  stWrite.ulPartSize,   ulFlashType,
                              stWrite.ulFileOffset, stWrite.ulFileLength, stWrite.ulFlashOffset};
}

// The environment follows the boot loader only once the boot loader in the partition is the package's:
// until then both copies stay sealed for the boot loader in place.
int ResealAfterUboot(const UPDATE_TASK_S* pstTask, const UPDATE_PLAN_WRITE_S& stWrite, uint32_t ulFlashType) {
    int iRet = FLASH_ReadBack(FLASH_WRITER_PACKAGE, stWrite.iWay, Args(pstTask, stWrite, ulFlashType));
    if (iRet < 0) {
        UPDATE_LOG(MOD_UPDATE, "\nfailed to update back env iRet %d.\n", iRet);
        return -1;
    }
    if (iRet > 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "boot loader written by its own tool, not read back");
    }
    iRet = UPDATE_RewriteEnv();
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "\nfailed to update back env iRet %d.\n", iRet);
        return -1;
    }
    UPDATE_LOG(MOD_UPDATE, "\nsuccess to update envcrc bakenvcrc. ");
    return 0;
}

}  // namespace

void UPDATE_RemountConfigReadOnly() {
    const int iYaffs2 = UPDATE_IsRootfsYaffs2();
    if (iYaffs2 == DEVICE_PROBE_FAILED) {
        // The write that follows fails on the same probe.
        UPDATE_LOG(MOD_UPDATE, "cannot tell the root file system: remount nothing");
    } else if (iYaffs2 == 0) {
        FUNC_System("mount -o remount,ro -t yaffs2 " DEVICE_MTDBLOCK_CONFIG " " DEVICE_RUNTIME_DIR);
    } else if (UPDATE_IsRootfsJffs2() == 0 || UPDATE_IsRootfsSquashfs() == 0) {
        FUNC_System("mount -o remount,ro -t jffs2 " DEVICE_MTDBLOCK_CONFIG " " DEVICE_RUNTIME_DIR);
    } else {
        UPDATE_LOG(MOD_UPDATE, "remount nothing");
    }
}

int UPDATE_RunStepWrites(const UPDATE_TASK_S* pstTask, const UPDATE_PLAN_STEP_S* pstStep,
                         const FLASH_LAYOUT_S* pstLayout) {
    const bool bReseal = pstTask->pstPlan != nullptr && pstTask->pstPlan->bReseal;
    for (const UPDATE_PLAN_WRITE_S& stWrite : pstStep->astWrites) {
        if (stWrite.iRow != UPDATE_ROW_IDLE) {
            if (stWrite.ulMask == UPDATE_TYPE_CONFIG) {
                UPDATE_LOG(MOD_UPDATE, "remount config mtd as read-only");
                UPDATE_RemountConfigReadOnly();
            }
            UPDATE_LOG(MOD_UPDATE, "%s", stWrite.pszAnnounce);
            LogEntry(stWrite);
            int iRet = -1;
            if (stWrite.iRow == UPDATE_ROW_NO_IMAGE) {
                UPDATE_LOG(MOD_UPDATE, "no image in the package, %s left as it is\n", stWrite.pszDev);
                iRet = 0;
            } else if (stWrite.iRow == UPDATE_ROW_WRITE && stWrite.iWay < 0) {
                // Nothing is written in a way the plan could not tell; the step cannot go on.
                UPDATE_LOG(MOD_UPDATE,
                           "cannot tell the root file system (kernel command line not read), mtd:%s\n",
                           stWrite.pszDev);
                return DEVICE_PROBE_FAILED;
            } else if (stWrite.iRow == UPDATE_ROW_WRITE) {
                iRet = UPDATE_WritePlanned(stWrite.iWay, Args(pstTask, stWrite, pstLayout->ulFlashType));
            } else {
                UPDATE_LOG(MOD_UPDATE, "no partition for this component\n");
            }
            if (iRet != 0 && stWrite.pszFailure != nullptr) {
                UPDATE_LOG_ONLY(MOD_UPDATE, "%s", stWrite.pszFailure);
                return iRet;
            }
            if (iRet == 0 && bReseal && stWrite.iRow == UPDATE_ROW_WRITE && !stWrite.bSlave &&
                stWrite.ulMask == UPDATE_TYPE_UBOOT &&
                ResealAfterUboot(pstTask, stWrite, pstLayout->ulFlashType) != 0) {
                return -1;
            }
        }
        if (stWrite.ulRate != 0) {
            UPDATE_SetUpdateRate(stWrite.ulRate);
        }
    }
    return 0;
}
