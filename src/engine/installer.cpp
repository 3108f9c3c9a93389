// Component installer: one installation step, by relaunching the package's updater or by writing flash.
#include "engine/installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fetch/location.h"
#include "flash/prepare.h"
#include "flash/tool_write.h"
#include "flash/writer.h"
#include "oem/language.h"
#include "oem/oem.h"
#include "package/package.h"
#include "run/clean.h"
#include "run/relaunch.h"
#include "run/request_parse.h"
#include "run/supervise.h"
#include "runtime/device.h"
#include "runtime/exec.h"
#include "runtime/flash_guard.h"
#include "runtime/own_file.h"
#include "runtime/progress.h"
#include "runtime/report.h"
#include "runtime/run_dir.h"
#include "runtime/shell_quote.h"
#include "runtime/text.h"
#include "version/identity.h"

namespace {

// Components whose writes the jffs2 garbage collector could disturb.
constexpr uint32_t kFlashComponents = 0x3f;

struct FLASH_STEP_S {
    uint32_t ulMask;
    uint32_t ulSlot;
    uint32_t ulPartInfo;
    const char* pszAnnounce;
    const char* pszFailure;  // null: the write's result is not examined
    uint32_t ulRate;         // progress after the row, 0 for none
};

// The fixed order in which a step writes its components.
constexpr FLASH_STEP_S kFlashSteps[] = {
    {UPDATE_TYPE_UIMAGE, PART_SLOT_KERNEL, PART_INFO_KERNEL, "update uImage......", "update uImage failed.",
     60},
    {UPDATE_TYPE_PROGRAM, PART_SLOT_PROGRAM, PART_INFO_PROGRAM, "update program......",
     "update program failed.", 65},
    {UPDATE_TYPE_TVCONFIG, PART_SLOT_TVCONFIG, PART_INFO_TVCONFIG, "update tvconfig......",
     "update tvconfig failed.", 70},
    {UPDATE_TYPE_ACTIVEX, PART_SLOT_ACTIVEX, PART_INFO_ACTIVEX, "update web oem activex & logo......",
     nullptr, 80},
    {UPDATE_TYPE_UBOOT, PART_SLOT_UBOOT, PART_INFO_UBOOT, "loading u-boot.bin....", "update uboot failed.",
     85},
    {UPDATE_TYPE_CONFIG, PART_SLOT_CONFIG, PART_INFO_CONFIG, "loading config....", nullptr, 0},
};

const UPDATE_FILE_STRUCT_S& Entry(const UPDATE_TASK_S* pstTask, uint32_t ulIndex) {
    return pstTask->pstFileStruct[ulIndex];
}

uint32_t ActiveXIndex() {
    return g_pstFlashLayout->astPart[PART_SLOT_ACTIVEX].ulImageIndex;
}

// Formats "%s/%s" into a 513-byte field; a path that would not fit whole is refused.
int JoinPath(char* pszOut, const char* pszDir, const char* pszSep, const char* pszName) {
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
    int iRet = UPDATE_ReplaceUpdate(&Entry(pstTask, ActiveXIndex() + UPDATE_PKG_UPDATER_FROM_ACTIVEX),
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
    return UPDATE_RelaunchUpdate(szDir, szUpdatePara);
}

// The flash writer runs the flash applets of the run's staged updater: make sure it is there.
int StageToolFile() {
    return UPDATE_StageToolBox();
}

// The neutral boot logo and the package's customisation archive.
int ApplyCustomisation(const UPDATE_TASK_S* pstTask, const UPDATE_FILE_STRUCT_S& stCustom) {
    const UPDATE_FILE_STRUCT_S& stLogo =
        Entry(pstTask, g_pstFlashLayout->astPart[PART_SLOT_LOGO_NON].ulImageIndex);
    std::string logo = UPDATE_LOGO_NON_DIR "/" UPDATE_LOGO_NON_NAME;
    int iRet = UPDATE_UnpackFile(pstTask->pszBinFile, stLogo.FileOffset, stLogo.FileLength, logo.c_str());
    if (iRet != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "update unpack custom file failed.");
        return iRet;
    }
    std::string cmd = DEVICE_TOOL_FLASH_TOOL " w " + logo;
    iRet = FLASH_RunToolWrite(cmd.c_str());
    if (iRet != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "UPDATE_LoadLogoFile %s failed.", UPDATE_LOGO_NON_NAME);
        return iRet;
    }
    UPDATE_LOG_ONLY(MOD_UPDATE, "update custom file.");
    iRet = UPDATE_UnpackFile(pstTask->pszBinFile, stCustom.FileOffset, stCustom.FileLength,
                             UPDATE_CUSTOM_ARCHIVE);
    if (iRet != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "update unpack custom file failed.");
        return iRet;
    }
    UPDATE_LOG_ONLY(MOD_UPDATE, "update UPDATE_LoadCustom.");
    if (UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE) != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "load custom failed.");
    }
    return 0;
}

int InstallMode(UPDATE_TASK_S* pstTask) {
    // Nothing of the step is touched unless every write whose failure would end it can follow.
    int iRet = UPDATE_CheckComponentsWith(pstTask, g_pstFlashLayout, UPDATE_CheckWriteFlash);
    if (iRet == 0) {
        iRet = UPDATE_CheckSlaveWith(pstTask->ulFlags, pstTask->pszBinFile, pstTask->pstFileStruct,
                                     g_pstFlashLayout, UPDATE_CheckWriteFlash);
    }
    if (iRet != 0) {
        return iRet;
    }
    UPDATE_LoadLanguageCfg();
    iRet = StageToolFile();
    if (iRet != 0) {
        return iRet;
    }
    const UPDATE_FILE_STRUCT_S& stCustom = Entry(pstTask, ActiveXIndex() + UPDATE_PKG_CUSTOM_FROM_ACTIVEX);
    UPDATE_LOG_ONLY(MOD_UPDATE, "customization length: %d.", static_cast<int>(stCustom.FileLength));
    // The boot-loader step never applies the customisation.
    if (stCustom.FileLength != 0 && (pstTask->ulFlags & UPDATE_TYPE_UBOOT) == 0) {
        iRet = ApplyCustomisation(pstTask, stCustom);
        if (iRet != 0) {
            return iRet;
        }
    }
    if ((pstTask->ulFlags & kFlashComponents) != 0) {
        UPDATE_KillJffs2Gc();
    }
    iRet = UPDATE_WriteComponentsWith(pstTask, g_pstFlashLayout, g_stDeviceProgressFiles);
    if (iRet != 0) {
        return iRet;
    }
    return UPDATE_UpdateSlave(pstTask->ulFlags, pstTask->pszBinFile, pstTask->pstFileStruct);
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

int UPDATE_CheckComponentsWith(const UPDATE_TASK_S* pstTask, const FLASH_LAYOUT_S* pstLayout,
                               UPDATE_WRITE_FLASH_F pfnCheck) {
    for (const FLASH_STEP_S& stStep : kFlashSteps) {
        if ((pstTask->ulFlags & stStep.ulMask) == 0 || stStep.pszFailure == nullptr) {
            continue;
        }
        const FLASH_PART_S& stPart = pstLayout->astPart[stStep.ulSlot];
        const UPDATE_FILE_STRUCT_S& stFile = pstTask->pstFileStruct[stPart.ulImageIndex];
        if (stFile.FileLength == 0 || stPart.pszDev == nullptr) {
            continue;  // skipped, or refused by its own step
        }
        if (pfnCheck(stPart.pszDev, pstTask->pszBinFile, pstLayout->pstPartInfo[stStep.ulPartInfo].ulSize,
                     pstLayout->ulFlashType, stFile.FileOffset, stFile.FileLength, stFile.FlashOffset) != 0) {
            UPDATE_LOG_ONLY(MOD_UPDATE, "%s", stStep.pszFailure);
            return -1;
        }
    }
    return 0;
}

int UPDATE_WriteComponentsWith(const UPDATE_TASK_S* pstTask, const FLASH_LAYOUT_S* pstLayout,
                               const UPDATE_PROGRESS_FILES_S& stProgress) {
    for (const FLASH_STEP_S& stStep : kFlashSteps) {
        if ((pstTask->ulFlags & stStep.ulMask) != 0) {
            if (stStep.ulMask == UPDATE_TYPE_CONFIG) {
                UPDATE_LOG(MOD_UPDATE, "remount config mtd as read-only");
                UPDATE_RemountConfigReadOnly();
            }
            UPDATE_LOG(MOD_UPDATE, "%s", stStep.pszAnnounce);
            const FLASH_PART_S& stPart = pstLayout->astPart[stStep.ulSlot];
            const UPDATE_FILE_STRUCT_S& stFile = pstTask->pstFileStruct[stPart.ulImageIndex];
            int form = stStep.ulMask == UPDATE_TYPE_UIMAGE ? UPDATE_REPORT_LOG : UPDATE_REPORT_LOG_ONLY;
            UPDATE_Report(form, MOD_UPDATE, __LINE__,
                          "read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d", stFile.FileName,
                          static_cast<int>(stFile.FileLength), static_cast<int>(stFile.FileOffset),
                          static_cast<int>(stFile.FlashOffset));
            int iRet = -1;
            if (stFile.FileLength == 0 && stStep.ulMask != UPDATE_TYPE_CONFIG) {
                // Nothing to write: the partition keeps what it holds.
                UPDATE_LOG(MOD_UPDATE, "no image in the package, %s left as it is\n",
                           stPart.pszDev != nullptr ? stPart.pszDev : "the partition");
                iRet = 0;
            } else if (stPart.pszDev != nullptr) {
                iRet = UPDATE_WriteFlash(
                    stPart.pszDev, pstTask->pszBinFile, pstLayout->pstPartInfo[stStep.ulPartInfo].ulSize,
                    pstLayout->ulFlashType, stFile.FileOffset, stFile.FileLength, stFile.FlashOffset);
            } else {
                // A component the layout has no partition for is never handed to the writer.
                UPDATE_LOG(MOD_UPDATE, "no partition for this component\n");
            }
            if (iRet != 0 && stStep.pszFailure != nullptr) {
                UPDATE_LOG_ONLY(MOD_UPDATE, "%s", stStep.pszFailure);
                return iRet;
            }
            if (iRet == DEVICE_PROBE_FAILED) {
                // Nothing was written, and the writer could not tell how: the step cannot go on.
                return iRet;
            }
        }
        if (stStep.ulRate != 0) {
            UPDATE_SetUpdateRateAt(stProgress, stStep.ulRate);
        }
    }
    return 0;
}

int UPDATE_PackageHasUpdater(const UPDATE_FILE_STRUCT_S* pstFileStruct, const FLASH_LAYOUT_S* pstLayout) {
    if (pstFileStruct == nullptr || pstLayout == nullptr) {
        return 0;
    }
    uint32_t ulIndex = pstLayout->astPart[PART_SLOT_ACTIVEX].ulImageIndex + UPDATE_PKG_UPDATER_FROM_ACTIVEX;
    return pstFileStruct[ulIndex].FileLength != 0 ? 1 : 0;
}

int UPDATE_PackageHasUpdaterInForce(const UPDATE_FILE_STRUCT_S* pstFileStruct) {
    return UPDATE_PackageHasUpdater(pstFileStruct, g_pstFlashLayout);
}

uint32_t UPDATE_StepImages(uint32_t ulFlags, const UPDATE_FILE_STRUCT_S* pstFileStruct,
                           const FLASH_LAYOUT_S* pstLayout) {
    const uint32_t ulActiveX = pstLayout->astPart[PART_SLOT_ACTIVEX].ulImageIndex;
    if ((ulFlags & UPDATE_TYPE_UPDATE) != 0 && UPDATE_PackageHasUpdater(pstFileStruct, pstLayout) == 1) {
        return 1U << (ulActiveX + UPDATE_PKG_UPDATER_FROM_ACTIVEX);
    }
    uint32_t ulImages = 0;
    auto add = [&](uint32_t ulIndex) {
        if (pstFileStruct[ulIndex].FileLength != 0) {
            ulImages |= 1U << ulIndex;
        }
    };
    for (const FLASH_STEP_S& stStep : kFlashSteps) {
        // The configuration partition is only erased: its entry is never read.
        if ((ulFlags & stStep.ulMask) != 0 && stStep.ulMask != UPDATE_TYPE_CONFIG &&
            pstLayout->astPart[stStep.ulSlot].pszDev != nullptr) {
            add(pstLayout->astPart[stStep.ulSlot].ulImageIndex);
        }
    }
    const uint32_t ulCustom = ulActiveX + UPDATE_PKG_CUSTOM_FROM_ACTIVEX;
    if (pstFileStruct[ulCustom].FileLength != 0 && (ulFlags & UPDATE_TYPE_UBOOT) == 0) {
        add(ulCustom);
        add(pstLayout->astPart[PART_SLOT_LOGO_NON].ulImageIndex);
    }
    return ulImages | UPDATE_SlaveImages(ulFlags, pstFileStruct, pstLayout);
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
    const char* pszRmOem = "rm -rf " UPDATE_OEM_DIR;
    int iRet = FUNC_System(pszRmOem);
    if (iRet != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "rm oem : %s failed.", pszRmOem);
        return iRet;
    }

    if ((pstTask->ulFlags & UPDATE_TYPE_UPDATE) != 0 &&
        UPDATE_PackageHasUpdater(pstTask->pstFileStruct, g_pstFlashLayout) == 1) {
        return RelaunchMode(pstTask, pstLink);
    }
    return InstallMode(pstTask);
}
