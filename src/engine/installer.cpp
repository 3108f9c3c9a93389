// Component installer: one installation step, by relaunching the package's updater or by writing flash.
#include "engine/installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/plan.h"
#include "engine/plan_run.h"
#include "engine/relaunch.h"
#include "engine/relaunch_para.h"
#include "fetch/location.h"
#include "flash/prepare.h"
#include "flash/tool_write.h"
#include "flash/way.h"
#include "flash/writer.h"
#include "oem/language.h"
#include "oem/oem.h"
#include "package/package.h"
#include "runtime/clean.h"
#include "runtime/device.h"
#include "runtime/exec.h"
#include "runtime/flash_guard.h"
#include "runtime/progress.h"
#include "runtime/report.h"
#include "runtime/run_dir.h"
#include "runtime/shell_quote.h"
#include "runtime/text.h"
#include "runtime/worker_state.h"
#include "version/identity.h"

namespace {

// Components whose writes the jffs2 garbage collector could disturb.
constexpr uint32_t kFlashComponents = 0x3f;

const UPDATE_FILE_STRUCT_S& Entry(const UPDATE_TASK_S* pstTask, uint32_t ulIndex) {
    return pstTask->pstFileStruct[ulIndex];
}

uint32_t ActiveXIndex(const UPDATE_TASK_S* pstTask) {
    return pstTask->pstLayout->astPart[PART_SLOT_ACTIVEX].ulImageIndex;
}

// Formats "%s/%s" into a 513-byte field; a path that would not fit whole is refused.
int JoinPath(char* pszOut, const char* pszDir, const char* pszSep, const char* pszName) {
    // snprintf returns the length the whole text needs, so 513 or more means it was cut. The
    // longest path that fits has 512 characters; a longer one leaves an empty string behind.
    int len = snprintf(pszOut, UPDATE_LINK_PATH_LEN, "%s%s%s", pszDir, pszSep, pszName);
    if (len < 0 || len >= UPDATE_LINK_PATH_LEN) {
        UPDATE_LOG(MOD_UPDATE, "path too long: %s%s%s\n", pszDir, pszSep, pszName);
        pszOut[0] = '\0';
        return -1;
    }
    return 0;
}

int RelaunchMode(UPDATE_TASK_S* pstTask, UPDATE_LINK_S* pstLink) {
    char szUpdatePara[UPDATE_PARA_LEN] = {};
    const UPDATE_PARAM_S* pstParam = pstTask->pstParam;
    int iRet = UPDATE_ReplaceUpdate(&Entry(pstTask, ActiveXIndex(pstTask) + UPDATE_PKG_UPDATER_FROM_ACTIVEX),
                                    pstTask->pszBinFile);
    if (iRet != 0) {
        return iRet;
    }

    uint32_t ulFlags = pstTask->ulFlags & ~static_cast<uint32_t>(UPDATE_TYPE_UPDATE);
    if (UPDATE_AppendTypePara(ulFlags, 0, szUpdatePara) != 0 ||
        UPDATE_AppendFlagPara(pstParam->ForceFlag, 0, szUpdatePara) != 0) {
        return -1;
    }
    UPDATE_LOG(MOD_UPDATE, "after encode, szUpdatePara: %s", szUpdatePara);

    char szDir[UPDATE_PARA_LEN] = {};
    if (UPDATE_NeedRelocateBin(pstTask->pszBinFile) == 1) {
        const std::string strStaged = UPDATE_RunFile(UPDATE_RUN_PACKAGE);
        UPDATE_LOG(MOD_UPDATE, "update relocate %s -> %s", pstTask->pszBinFile, strStaged.c_str());
        std::string cmd = "cp -f " + FUNC_QuoteShellWord(pstTask->pszBinFile) + " " +
                          FUNC_QuoteShellWord(strStaged.c_str());
        iRet = strStaged.empty() ? -1 : FUNC_System(cmd.c_str());
        if (iRet != 0) {
            UPDATE_LOG_ONLY(MOD_UPDATE, "relocate cmd %s failed.", cmd.c_str());
            return iRet;
        }
        UPDATE_CopyText(szDir, UPDATE_GetRunDir());
    } else {
        iRet = UPDATE_GetBinFileDir(pstTask->pszBinFile, szDir, sizeof(szDir));
        if (iRet != 0) {
            return iRet;
        }
    }

    if (JoinPath(pstLink->szLinkPath, szDir, "/ln", pstTask->pszName) != 0 ||
        JoinPath(pstLink->szBinPath, szDir, "/", "Program.bin") != 0) {
        return -1;
    }
    // A name of that kind left by an interrupted run may keep an old package: it is replaced.
    struct stat st {};
    if (lstat(pstLink->szLinkPath, &st) == 0 && unlink(pstLink->szLinkPath) != 0) {
        UPDATE_LOG(MOD_COMM, "failed to remove old hard link %s, error %s", pstLink->szLinkPath,
                   strerror(errno));
        return -1;
    }
    iRet = UPDATE_CreateHardLink(pstLink);
    if (iRet != 0) {
        return iRet;
    }
    pstLink->bLinked = 1;
    UPDATE_SetUpdateRate(20);
    // The package's updater writes the flash: a reboot waits for it, and its own watch looks after it.
    UPDATE_FlashWriteScope stWrite;
    if (!stWrite.Allowed()) {
        UPDATE_LOG(MOD_UPDATE, "reboot under way: the package's updater is not started");
        return -1;
    }
    UPDATE_WatchHold stHold;
    // The worker writes 99 and 100 after this step: the package's updater stops at 99.
    UPDATE_ChildRateCeiling stCeiling;
    return UPDATE_RelaunchUpdate(szDir, szUpdatePara);
}

// The neutral boot logo and the package's customisation archive.
int ApplyCustomisation(const UPDATE_TASK_S* pstTask, const UPDATE_FILE_STRUCT_S& stCustom) {
    const UPDATE_FILE_STRUCT_S& stLogo =
        Entry(pstTask, pstTask->pstLayout->astPart[PART_SLOT_LOGO_NON].ulImageIndex);
    std::string logo = UPDATE_RunFile(UPDATE_LOGO_NON_NAME);
    std::string archive = UPDATE_RunFile(UPDATE_CUSTOM_ARCHIVE_NAME);
    if (logo.empty()) {
        // Only the run's own directory holds what the tools are handed.
        UPDATE_LOG_ONLY(MOD_UPDATE, "update unpack custom file failed.");
        return -1;
    }
    int iRet = UPDATE_UnpackFile(pstTask->pszBinFile, stLogo.FileOffset, stLogo.FileLength, logo.c_str());
    if (iRet != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "update unpack custom file failed.");
        return iRet;
    }
    std::string cmd = DEVICE_TOOL_FLASH_TOOL " w " + FUNC_QuoteShellWord(logo.c_str());
    iRet = FLASH_RunToolWrite(cmd.c_str());
    if (iRet != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "UPDATE_LoadLogoFile %s failed.", UPDATE_LOGO_NON_NAME);
        return iRet;
    }
    UPDATE_LOG_ONLY(MOD_UPDATE, "update custom file.");
    iRet = UPDATE_UnpackFile(pstTask->pszBinFile, stCustom.FileOffset, stCustom.FileLength, archive.c_str());
    if (iRet != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "update unpack custom file failed.");
        return iRet;
    }
    UPDATE_LOG_ONLY(MOD_UPDATE, "update UPDATE_LoadCustom.");
    // A customisation that did not load is a failure like any other: the run would report it as done.
    iRet = UPDATE_LoadCustom(archive.c_str());
    if (iRet != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "load custom failed.");
    }
    return iRet;
}

int InstallMode(UPDATE_TASK_S* pstTask, const UPDATE_PLAN_STEP_S& stStep) {
    UPDATE_LoadLanguageCfg();
    // The flash writer runs the flash applets of the run's staged updater: make sure it is there.
    int iRet = UPDATE_StageToolBox();
    if (iRet != 0) {
        return iRet;
    }
    const UPDATE_FILE_STRUCT_S& stCustom =
        Entry(pstTask, ActiveXIndex(pstTask) + UPDATE_PKG_CUSTOM_FROM_ACTIVEX);
    UPDATE_LOG_ONLY(MOD_UPDATE, "customization length: %d.", static_cast<int>(stCustom.FileLength));
    if (stStep.bCustom) {
        iRet = ApplyCustomisation(pstTask, stCustom);
        if (iRet != 0) {
            return iRet;
        }
    }
    if ((pstTask->ulFlags & kFlashComponents) != 0) {
        UPDATE_KillJffs2Gc();
    }
    return UPDATE_RunStepWrites(pstTask, &stStep, pstTask->pstLayout);
}

}  // namespace

// A length of 0 marks an absent entry. A null table or layout is answered with 0 before anything
// is dereferenced.
int UPDATE_PackageHasUpdater(const UPDATE_FILE_STRUCT_S* pstFileStruct, const FLASH_LAYOUT_S* pstLayout) {
    if (pstFileStruct == nullptr || pstLayout == nullptr) {
        return 0;
    }
    uint32_t ulIndex = pstLayout->astPart[PART_SLOT_ACTIVEX].ulImageIndex + UPDATE_PKG_UPDATER_FROM_ACTIVEX;
    return pstFileStruct[ulIndex].FileLength != 0 ? 1 : 0;
}

uint32_t UPDATE_StepImages(uint32_t ulFlags, const UPDATE_FILE_STRUCT_S* pstFileStruct,
                           const FLASH_LAYOUT_S* pstLayout) {
    UPDATE_PLAN_STEP_S stStep{};
    stStep.ulFlags = ulFlags;
    UPDATE_BuildPlanStep(pstFileStruct, pstLayout, FLASH_ROOTFS_UBI, &stStep);
    return UPDATE_PlanStepImages(&stStep, pstFileStruct, pstLayout);
}

int UPDATE_UpdateProcess(UPDATE_TASK_S* pstTask, UPDATE_LINK_S* pstLink) {
    pstLink->bLinked = 0;
    if (pstTask->pstParam->ForceFlag != 1 && pstTask->ulCrcChecked != 1 &&
        UPDATE_CheckCrc(pstTask->ulCrc, pstTask->pszBinFile) != 0) {
        UPDATE_LOG(MOD_UPDATE, "update check crc failed.");
        UPDATE_CleanFiles();
        return -4;
    }

    UPDATE_LOG_ONLY(MOD_UPDATE, "rm oem ");
    std::string rmOem = "rm -rf " + FUNC_QuoteShellWord(UPDATE_OemWorkDir().c_str());
    const char* pszRmOem = rmOem.c_str();
    // Without a run directory there is no work directory to clear.
    int iRet = UPDATE_GetRunDir()[0] != '\0' ? FUNC_System(pszRmOem) : 0;
    if (iRet != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "rm oem : %s failed.", pszRmOem);
        return iRet;
    }

    // The step as the run's plan has it; a step run without a plan is planned here, alone.
    UPDATE_PLAN_STEP_S stOwn{};
    const UPDATE_PLAN_STEP_S* pstStep = pstTask->pstStep;
    if (pstStep == nullptr) {
        stOwn.ulFlags = pstTask->ulFlags;
        UPDATE_BuildPlanStep(pstTask->pstFileStruct, pstTask->pstLayout, FLASH_ProbeRootfs(), &stOwn);
        pstStep = &stOwn;
    }
    if (pstStep->bRelaunch) {
        iRet = RelaunchMode(pstTask, pstLink);
        if (iRet == UPDATE_EXIT_FLASH_INCOMPLETE) {
            // The package's updater stopped with a partition erased and not written whole: it did
            // not reboot, and neither does this run.
            UPDATE_MarkFlashIncomplete("a partition the package's updater wrote");
        }
        return iRet;
    }
    return InstallMode(pstTask, *pstStep);
}
