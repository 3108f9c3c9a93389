// The flash writer's choice of tool, its command lines and its retries.
#include "flash/writer.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "flash/bad_blocks.h"
#include "flash/boot_env.h"
#include "flash/mtd.h"
#include "runtime/clock.h"
#include "runtime/device.h"
#include "runtime/exec.h"
#include "runtime/report.h"
#include "runtime/rootfs.h"
#include "runtime/run_dir.h"
#include "runtime/text.h"
#include "runtime/unique_fd.h"

namespace {

std::string Number(uint32_t ulValue) {
    return std::to_string(static_cast<unsigned long>(ulValue));
}

// The node of a slot of the layout; a slot without a node matches nothing.
bool IsSlot(const FLASH_LAYOUT_S* pstLayout, uint32_t ulSlot, const char* pszDev) {
    if (pstLayout == nullptr || pszDev == nullptr) {
        return false;
    }
    const char* pszSlotDev = pstLayout->astPart[ulSlot].pszDev;
    return pszSlotDev != nullptr && strcmp(pszSlotDev, pszDev) == 0;
}

const char* Text(const char* psz) {
    return psz == nullptr ? "" : psz;
}

// Runs a command up to FLASH_WRITE_ATTEMPTS times, one second apart. 0, or -1 after the last failure.
int RunWithRetries(const FLASH_CMD_S& stCmd, bool bNor) {
    for (int i = 0; i < FLASH_WRITE_ATTEMPTS; ++i) {
        int iRet = FUNC_ExecWords(stCmd.vecWords);
        if (iRet == 0) {
            return 0;
        }
        if (bNor) {
            UPDATE_LOG(MOD_UPDATE, "NOR flash write failed[%d] error [%d]\n", i, iRet);
        } else {
            UPDATE_LOG(MOD_UPDATE, "NAND flash write failed[%d].\n", i);
        }
        if (i == FLASH_WRITE_ATTEMPTS - 1) {
            break;
        }
        UPDATE_Sleep(1);
    }
    if (bNor) {
        UPDATE_LOG(MOD_UPDATE, "NOR flash write final failed.");
    } else {
        UPDATE_LOG(MOD_UPDATE, "NAND flash write final failed.");
    }
    return -1;
}

// One boot loader variable through the nvram driver: 0, or -1 after its message.
int SetEnv(const char* pszName, const char* pszValue) {
    NVRAM_ITEM_S stItem = {};
    UPDATE_CopyText(stItem.szName, pszName);
    UPDATE_CopyText(stItem.szValue, pszValue);
    return SetEnvToFlash(&stItem);
}

// A command the runner would refuse is refused before anything it was to follow has run.
bool CommandFits(const FLASH_CMD_S& stCmd) {
    if (FUNC_CheckWords(stCmd.vecWords)) {
        return true;
    }
    UPDATE_LOG(MOD_UPDATE, "flash command refused, nothing erased: %s\n", stCmd.szText);
    return false;
}

}  // namespace

int FLASH_GetDevInfo(const char* pszDev, FLASH_DEV_INFO_S* pstInfo) {
    UPDATE_Fd fd(FLASH_GetDeviceNodes().Open(pszDev, O_RDONLY));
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
    pstInfo->ulEraseSize = stMtd.erasesize;
    return FLASH_CountBadBlocks(fd.Get(), stMtd, &pstInfo->ulBadBlocks);
}

int FLASH_CheckImageFits(const char* pszDev, const FLASH_DEV_INFO_S& stInfo, uint32_t ulPartSize,
                         uint32_t ulLength, bool bOob) {
    uint64_t ullRoom = FLASH_GoodBytes(stInfo.ulSize, stInfo.ulEraseSize, stInfo.ulBadBlocks);
    if (ulPartSize != 0 && ulPartSize < ullRoom) {
        ullRoom = ulPartSize;
    }
    uint64_t ullNeeded = ulLength;
    if (stInfo.ulWriteSize != 0) {
        if (bOob) {
            const uint64_t ullUnit = uint64_t{stInfo.ulWriteSize} + stInfo.ulOobSize;
            if (ulLength % ullUnit != 0) {
                UPDATE_LOG(
                    MOD_UPDATE,
                    "image of %lu bytes is not whole pages of %lu bytes with spare bytes, mtd:%s, nothing "
                    "erased.\n",
                    static_cast<unsigned long>(ulLength), static_cast<unsigned long>(ullUnit), Text(pszDev));
                return -1;
            }
            ullNeeded = ulLength / ullUnit * stInfo.ulWriteSize;
        } else {
            ullNeeded = (ullNeeded + stInfo.ulWriteSize - 1) / stInfo.ulWriteSize * stInfo.ulWriteSize;
        }
    }
    if (ullNeeded > ullRoom && stInfo.ulBadBlocks != 0) {
        UPDATE_LOG(MOD_UPDATE,
                   "image of %lu bytes does not fit the good blocks of mtd:%s (%lu bytes, %lu bad blocks), "
                   "nothing erased.\n",
                   static_cast<unsigned long>(ulLength), Text(pszDev), static_cast<unsigned long>(ullRoom),
                   static_cast<unsigned long>(stInfo.ulBadBlocks));
        return -1;
    }
    if (ullNeeded > ullRoom) {
        UPDATE_LOG(MOD_UPDATE, "image of %lu bytes does not fit mtd:%s (%lu bytes), nothing erased.\n",
                   static_cast<unsigned long>(ulLength), Text(pszDev), static_cast<unsigned long>(ullRoom));
        return -1;
    }
    return 0;
}

int FLASH_CheckNorRange(const FLASH_LAYOUT_S* pstLayout, const char* pszDev, uint32_t ulFlashOffset,
                        uint32_t ulLength) {
    if (pstLayout == nullptr || pstLayout->pstPartInfo == nullptr) {
        return 0;
    }
    for (uint32_t ulSlot = 0; ulSlot < PART_SLOT_COUNT; ++ulSlot) {
        int iRecord = FLASH_SlotPartInfo(ulSlot);
        if (iRecord < 0 || !IsSlot(pstLayout, ulSlot, pszDev)) {
            continue;
        }
        const PART_INFO_S& stPart = pstLayout->pstPartInfo[iRecord];
        if (stPart.ulSize == 0) {
            continue;
        }
        const uint64_t ullStart = stPart.ulOffset;
        const uint64_t ullEnd = ullStart + stPart.ulSize;
        if (ulFlashOffset < ullStart || uint64_t{ulFlashOffset} + ulLength > ullEnd) {
            UPDATE_LOG(MOD_UPDATE,
                       "image at 0x%lx of %lu bytes lies outside %s (0x%lx, %lu bytes), nothing erased.\n",
                       static_cast<unsigned long>(ulFlashOffset), static_cast<unsigned long>(ulLength),
                       Text(pszDev), static_cast<unsigned long>(stPart.ulOffset),
                       static_cast<unsigned long>(stPart.ulSize));
            return -1;
        }
        return 0;
    }
    return 0;
}

bool FLASH_BuildCommand(int iWriter, int iKind, const FLASH_WRITE_ARGS_S& stArgs, FLASH_CMD_S* pstCmd) {
    const bool bDirect = iWriter == FLASH_WRITER_DIRECT;
    const char* pszBox = bDirect ? DEVICE_TOOL_BUSYBOX : UPDATE_StagedBusybox();
    const char* pszDev = Text(stArgs.pszDev);
    const char* pszFile = Text(stArgs.pszFile);
    const unsigned long ulFileOffset = stArgs.ulFileOffset;
    const unsigned long ulLength = stArgs.ulLength;
    const unsigned long ulFlashOffset = stArgs.ulFlashOffset;
    char* pszText = pstCmd->szText;
    const size_t ulSize = sizeof pstCmd->szText;
    std::vector<std::string>& vecWords = pstCmd->vecWords;
    vecWords.clear();
    pszText[0] = '\0';

    switch (iKind) {
        case FLASH_CMD_NOR_WRITE: {
            const char* pszTarget = bDirect ? pszDev : FLASH_WHOLE_CHIP_DEV;
            snprintf(pszText, ulSize, "%s flashcp -g %lu -l %lu -o %lu %s %s", pszBox, ulFileOffset, ulLength,
                     ulFlashOffset, pszFile, pszTarget);
            vecWords = {pszBox,  "flashcp",
                        "-g",    Number(stArgs.ulFileOffset),
                        "-l",    Number(stArgs.ulLength),
                        "-o",    Number(stArgs.ulFlashOffset),
                        pszFile, pszTarget};
            return true;
        }
        case FLASH_CMD_NOR_CONFIG:
            if (bDirect) {
                snprintf(pszText, ulSize, "flash_eraseall %s", pszDev);
                vecWords = {"flash_eraseall", pszDev};
            } else {
                snprintf(pszText, ulSize, "%s flash_eraseall %s", pszBox, pszDev);
                vecWords = {pszBox, "flash_eraseall", pszDev};
            }
            return true;
        case FLASH_CMD_NAND_ERASE:
            snprintf(pszText, ulSize, "%s flash_eraseall %s", pszBox, pszDev);
            vecWords = {pszBox, "flash_eraseall", pszDev};
            return true;
        case FLASH_CMD_NAND_WRITE_P:
        case FLASH_CMD_NAND_WRITE_O: {
            const char* pszMode = iKind == FLASH_CMD_NAND_WRITE_P ? "-p" : "-o";
            snprintf(pszText, ulSize, DEVICE_TOOL_NANDWRITE " %s %s -g %lu -l %lu -m %s", pszMode, pszDev,
                     ulFileOffset, ulLength, pszFile);
            vecWords = {DEVICE_TOOL_NANDWRITE,   pszMode, pszDev, "-g", Number(stArgs.ulFileOffset), "-l",
                        Number(stArgs.ulLength), "-m",    pszFile};
            return true;
        }
        case FLASH_CMD_NAND_MBOOT:
            if (bDirect) {
                return false;
            }
            snprintf(pszText, ulSize, DEVICE_TOOL_NANDWRITE_MBOOT " -g %lu -l %lu -m %s", ulFileOffset,
                     ulLength, pszFile);
            vecWords = {DEVICE_TOOL_NANDWRITE_MBOOT,
                        "-g",
                        Number(stArgs.ulFileOffset),
                        "-l",
                        Number(stArgs.ulLength),
                        "-m",
                        pszFile};
            return true;
        case FLASH_CMD_UBI_TVCONFIG:
            if (bDirect) {
                return false;
            }
            snprintf(pszText, ulSize, DEVICE_TOOL_UBIUPDATEVOL " " DEVICE_UBI_VOLUME " --skip %lu -s %lu %s",
                     ulFileOffset, ulLength, pszFile);
            vecWords = {DEVICE_TOOL_UBIUPDATEVOL,
                        DEVICE_UBI_VOLUME,
                        "--skip",
                        Number(stArgs.ulFileOffset),
                        "-s",
                        Number(stArgs.ulLength),
                        pszFile};
            return true;
        default:
            return false;
    }
}

namespace {

// The writer; with bCheckOnly it stops where the first tool would run, having refused what it
// would refuse, and changes nothing.
int WriteOrCheck(const FLASH_LAYOUT_S* pstLayout, int iWriter, const FLASH_WRITE_ARGS_S& stArgs,
                 bool bCheckOnly) {
    const bool bPackage = iWriter == FLASH_WRITER_PACKAGE;
    const char* pszDev = stArgs.pszDev;
    const bool bConfig = IsSlot(pstLayout, PART_SLOT_CONFIG, pszDev);
    const bool bProgramOrActivex =
        IsSlot(pstLayout, PART_SLOT_PROGRAM, pszDev) || IsSlot(pstLayout, PART_SLOT_ACTIVEX, pszDev);
    const bool bUboot = IsSlot(pstLayout, PART_SLOT_UBOOT, pszDev);
    const bool bTvConfig = IsSlot(pstLayout, PART_SLOT_TVCONFIG, pszDev);

    bool bUbi = false;
    bool bOption = false;
    bool bUbiSpecial = false;
    bool bProbeFailed = false;
    if (bPackage) {
        const int iYaffs2 = UPDATE_IsRootfsYaffs2();
        const int iJffs2 = UPDATE_IsRootfsJffs2();
        const int iSquashfs = UPDATE_IsRootfsSquashfs();
        bProbeFailed = iYaffs2 == DEVICE_PROBE_FAILED || iJffs2 == DEVICE_PROBE_FAILED ||
                       iSquashfs == DEVICE_PROBE_FAILED;
        const bool bYaffs2 = iYaffs2 == 0;
        const bool bJffs2 = iJffs2 == 0;
        const bool bSquashfs = iSquashfs == 0;
        bUbi = !bYaffs2 && !bJffs2 && !bSquashfs;
        bOption = bYaffs2 && bProgramOrActivex;
        bUbiSpecial = bUbi && (bUboot || bTvConfig);
    } else {
        bOption = bProgramOrActivex;
    }

    if (!bCheckOnly) {
        UPDATE_LOG(MOD_UPDATE, "Begin write flash, mtd:%s\n", Text(pszDev));
    }
    FLASH_CMD_S stCmd;

    if (stArgs.ulFlashType == FLASH_TYPE_NOR) {
        // The configuration partition is only erased.
        FLASH_BuildCommand(iWriter, bConfig ? FLASH_CMD_NOR_CONFIG : FLASH_CMD_NOR_WRITE, stArgs, &stCmd);
        // The package writer addresses the whole chip: the image must lie inside its own partition.
        if (bPackage && !bConfig &&
            FLASH_CheckNorRange(pstLayout, pszDev, stArgs.ulFlashOffset, stArgs.ulLength) != 0) {
            return -1;
        }
        if (!CommandFits(stCmd)) {
            return -1;
        }
        if (bCheckOnly) {
            return 0;
        }
        UPDATE_LOG(MOD_UPDATE, "%s\n", stCmd.szText);
        if (RunWithRetries(stCmd, true) != 0) {
            return -1;
        }
        UPDATE_LOG(MOD_UPDATE, "Write flash over.");
        return 0;
    }

    if (bProbeFailed) {
        // Every NAND write depends on the root file system: an unread kernel command line is no UBI system.
        UPDATE_LOG(MOD_UPDATE, "cannot tell the root file system (kernel command line not read), mtd:%s\n",
                   Text(pszDev));
        return DEVICE_PROBE_FAILED;
    }

    if (bPackage && bConfig && bUbi) {
        if (bCheckOnly) {
            return 0;
        }
        // On UBI systems the configuration lives in files, not in the partition.
        FUNC_System("rm -rf " DEVICE_RUNTIME_DIR "/*");
        UPDATE_LOG(MOD_UPDATE, "rm -rf " DEVICE_RUNTIME_DIR "/*.");
        return 0;
    }

    // Everything the write needs is known before the erase: the image fits and both commands run.
    FLASH_CMD_S stWrite;
    int iWriteKind = FLASH_CMD_NAND_WRITE_P;
    if (bUbiSpecial) {
        iWriteKind = bUboot ? FLASH_CMD_NAND_MBOOT : FLASH_CMD_UBI_TVCONFIG;
    } else if (bOption) {
        iWriteKind = FLASH_CMD_NAND_WRITE_O;
    }
    if (!bConfig) {
        FLASH_DEV_INFO_S stInfo = {};
        if (FLASH_GetDevInfo(pszDev, &stInfo) != 0) {
            UPDATE_LOG(MOD_UPDATE, "cannot read the geometry of mtd:%s, nothing erased.\n", Text(pszDev));
            return -1;
        }
        if (FLASH_CheckImageFits(pszDev, stInfo, stArgs.ulPartSize, stArgs.ulLength,
                                 iWriteKind == FLASH_CMD_NAND_WRITE_O) != 0) {
            return -1;
        }
        FLASH_BuildCommand(iWriter, iWriteKind, stArgs, &stWrite);
        if (!CommandFits(stWrite)) {
            return -1;
        }
    }
    FLASH_BuildCommand(iWriter, FLASH_CMD_NAND_ERASE, stArgs, &stCmd);
    if (!CommandFits(stCmd)) {
        return -1;
    }
    if (bCheckOnly) {
        return 0;
    }
    UPDATE_LOG(MOD_UPDATE, "%s\n", stCmd.szText);
    int iRet = FUNC_ExecWords(stCmd.vecWords);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "Erase flash failed, err=%d\n", iRet);
        UPDATE_LOG(MOD_UPDATE, "Erase flash failed.");
        return iRet;
    }
    if (bConfig) {
        UPDATE_LOG(MOD_UPDATE, "Write flash over.");
        return 0;
    }

    if (bUbiSpecial) {
        UPDATE_CONSOLE("MTD_BOOTLOAD");
    } else if (bOption && bPackage) {
        UPDATE_CONSOLE("MTD_PROGRAM");
    }
    UPDATE_LOG(MOD_UPDATE, "%s\n", stWrite.szText);
    if (RunWithRetries(stWrite, false) != 0) {
        return -1;
    }
    if (bPackage && bUbi && bTvConfig) {
        // Tells the boot loader to take the new TV configuration; a failure here is not the write's.
        SetEnv("sync_mmap", "1");
    }
    UPDATE_LOG(MOD_UPDATE, "Write flash over.");
    return 0;
}

}  // namespace

int FLASH_WriteWith(const FLASH_LAYOUT_S* pstLayout, int iWriter, const FLASH_WRITE_ARGS_S& stArgs) {
    return WriteOrCheck(pstLayout, iWriter, stArgs, false);
}

int FLASH_CheckWith(const FLASH_LAYOUT_S* pstLayout, int iWriter, const FLASH_WRITE_ARGS_S& stArgs) {
    return WriteOrCheck(pstLayout, iWriter, stArgs, true);
}
