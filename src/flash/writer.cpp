// The flash writer's choice of tool, its command lines and its retries.
#include "flash/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstring>

#include "flash/bad_blocks.h"
#include "flash/boot_env.h"
#include "flash/mtd.h"
#include "runtime/clock.h"
#include "runtime/device.h"
#include "runtime/exec.h"
#include "runtime/flash_guard.h"
#include "runtime/report.h"
#include "runtime/rootfs.h"
#include "runtime/run_dir.h"
#include "runtime/text.h"
#include "runtime/unique_fd.h"

namespace {

// Turns a request to write one image into one partition into command lines, and runs them only
// after the refusals have been worked through. The target's role comes from matching its node
// against the layout's slots; role, flash type and root file system together pick the tool. NOR
// needs one command, while NAND normally needs an erase followed by a write. Checking and writing
// share one routine that stops early when only checking, so both apply the same tests. Commands
// are kept as separate words for running and as text for the log.
std::string Number(uint32_t ulValue) {
    return std::to_string(static_cast<unsigned long>(ulValue));
}

// The node of a slot of the layout; a slot without a node matches nothing.
bool IsSlot(const FLASH_LAYOUT_S* pstLayout, uint32_t ulSlot, const char* pszDev) {
    if (pstLayout == nullptr || pszDev == nullptr) {
        return false;
    }
    // The paths are compared as text, so the caller's string need not be the layout's own pointer.
    // The slot number indexes the array directly and must be below PART_SLOT_COUNT.
    const char* pszSlotDev = pstLayout->astPart[ulSlot].pszDev;
    return pszSlotDev != nullptr && strcmp(pszSlotDev, pszDev) == 0;
}

const char* Text(const char* psz) {
    // Both "%s" and the std::string constructor need a non-null pointer, so null becomes an empty
    // string here.
    return psz == nullptr ? "" : psz;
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
    // The first slot that has this node and a non-empty geometry record decides the result; slots
    // after it are not looked at.
    for (uint32_t ulSlot = 0; ulSlot < PART_SLOT_COUNT; ++ulSlot) {
        int iRecord = FLASH_SlotPartInfo(ulSlot);
        // A negative record number must be ruled out here, because the value is used as an array
        // index below.
        if (iRecord < 0 || !IsSlot(pstLayout, ulSlot, pszDev)) {
            continue;
        }
        const PART_INFO_S& stPart = pstLayout->pstPartInfo[iRecord];
        // An empty record gives no bounds to test against, so the search goes on to later slots
        // with the same node.
        if (stPart.ulSize == 0) {
            continue;
        }
        const uint64_t ullStart = stPart.ulOffset;
        const uint64_t ullEnd = ullStart + stPart.ulSize;
        // The end is exclusive and the sum is made in 64 bits, so a large offset plus length
        // cannot wrap back into range. For a partition at 0x100000 of 0x200000 bytes, an image at
        // 0x280000 of 0x80000 bytes ends exactly at 0x300000 and passes; one byte more is refused.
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

// The way's console word: the raw image writer shows none of the package writer's words.
void ShowWay(int iWriter, const FLASH_WAY_S& stWay) {
    if (stWay.pszShow != nullptr && iWriter == FLASH_WRITER_PACKAGE) {
        UPDATE_CONSOLE("%s", stWay.pszShow);
    }
}

// The erase of one attempt: 0, or the tool's result after its messages.
int RunErase(const FLASH_CMD_S& stErase) {
    UPDATE_LOG(MOD_UPDATE, "%s\n", stErase.szText);
    int iRet = FUNC_ExecWords(stErase.vecWords);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "Erase flash failed, err=%d\n", iRet);
        UPDATE_LOG(MOD_UPDATE, "Erase flash failed.");
    }
    return iRet;
}

// The write's attempts, each after its own erase when the way has one. 0, or -1 / the erase's result.
int RunAttempts(const FLASH_WAY_S& stWay, const FLASH_CMD_S* pstErase, const FLASH_CMD_S& stWrite,
                int iWriter) {
    for (int i = 0; i < FLASH_WRITE_ATTEMPTS; ++i) {
        if (pstErase != nullptr && i > 0) {
            // Pages the failed attempt programmed cannot be programmed again before an erase.
            int iRet = RunErase(*pstErase);
            if (iRet != 0) {
                return iRet;
            }
        }
        if (i == 0) {
            ShowWay(iWriter, stWay);
        }
        if (i == 0 || pstErase != nullptr) {
            UPDATE_LOG(MOD_UPDATE, "%s\n", stWrite.szText);
        }
        int iRet = FUNC_ExecWords(stWrite.vecWords);
        if (iRet == 0) {
            return 0;
        }
        if (stWay.bNor) {
            UPDATE_LOG(MOD_UPDATE, "NOR flash write failed[%d] error [%d]\n", i, iRet);
        } else {
            UPDATE_LOG(MOD_UPDATE, "NAND flash write failed[%d].\n", i);
        }
        if (i == FLASH_WRITE_ATTEMPTS - 1) {
            break;
        }
        UPDATE_Sleep(1);
    }
    UPDATE_LOG(MOD_UPDATE, stWay.bNor ? "NOR flash write final failed." : "NAND flash write final failed.");
    return -1;
}

// The node a way's image is read back from, and where on it the image starts.
const char* ReadBackNode(int iWriter, const FLASH_WAY_S& stWay, const FLASH_WRITE_ARGS_S& stArgs,
                         uint64_t* pullStart) {
    *pullStart = 0;
    if (stWay.iWay == FLASH_WAY_NOR_COPY && iWriter == FLASH_WRITER_PACKAGE) {
        *pullStart = stArgs.ulFlashOffset;
        return FLASH_WHOLE_CHIP_DEV;
    }
    return stArgs.pszDev;
}

}  // namespace

int FLASH_CheckWay(const FLASH_LAYOUT_S* pstLayout, int iWriter, int iWay, const FLASH_WRITE_ARGS_S& stArgs) {
    const FLASH_WAY_S& stWay = FLASH_GetWay(iWay);
    if (stWay.bNorRange && iWriter == FLASH_WRITER_PACKAGE &&
        FLASH_CheckNorRange(pstLayout, stArgs.pszDev, stArgs.ulFlashOffset, stArgs.ulLength) != 0) {
        return -1;
    }
    if (stWay.bFits) {
        FLASH_DEV_INFO_S stInfo = {};
        if (FLASH_GetDevInfo(stArgs.pszDev, &stInfo) != 0) {
            UPDATE_LOG(MOD_UPDATE, "cannot read the geometry of mtd:%s, nothing erased.\n",
                       Text(stArgs.pszDev));
            return -1;
        }
        if (FLASH_CheckImageFits(stArgs.pszDev, stInfo, stArgs.ulPartSize, stArgs.ulLength, stWay.bOob) !=
            0) {
            return -1;
        }
    }
    FLASH_CMD_S stCmd;
    for (int iKind : {stWay.iWriteCmd, stWay.iEraseCmd}) {
        if (iKind == FLASH_CMD_NONE) {
            continue;
        }
        if (!FLASH_BuildCommand(iWriter, iKind, stArgs, &stCmd)) {
            UPDATE_LOG(MOD_UPDATE, "no %s for this writer, mtd:%s, nothing erased.\n", stWay.pszName,
                       Text(stArgs.pszDev));
            return -1;
        }
        if (!CommandFits(stCmd)) {
            return -1;
        }
    }
    return 0;
}

int FLASH_RunWay(const FLASH_LAYOUT_S* pstLayout, int iWriter, int iWay, const FLASH_WRITE_ARGS_S& stArgs) {
    (void)pstLayout;
    const FLASH_WAY_S& stWay = FLASH_GetWay(iWay);
    const char* pszDev = stArgs.pszDev;
    UPDATE_LOG(MOD_UPDATE, "Begin write flash, mtd:%s\n", Text(pszDev));
    if (iWay == FLASH_WAY_UBI_CONFIG) {
        // On UBI systems the configuration lives in files, not in the partition.
        FUNC_System("rm -rf " DEVICE_RUNTIME_DIR "/*");
        UPDATE_LOG(MOD_UPDATE, "rm -rf " DEVICE_RUNTIME_DIR "/*.");
        return 0;
    }
    FLASH_CMD_S stErase;
    const bool bErase = stWay.iEraseCmd != FLASH_CMD_NONE;
    if (bErase) {
        FLASH_BuildCommand(iWriter, stWay.iEraseCmd, stArgs, &stErase);
    }
    if (stWay.iWriteCmd == FLASH_CMD_NONE) {
        // Erased and nothing written: the configuration partition.
        int iRet = RunErase(stErase);
        if (iRet != 0) {
            return iRet;
        }
        UPDATE_LOG(MOD_UPDATE, "Write flash over.");
        return 0;
    }
    FLASH_CMD_S stWrite;
    FLASH_BuildCommand(iWriter, stWay.iWriteCmd, stArgs, &stWrite);
    if (bErase) {
        int iRet = RunErase(stErase);
        if (iRet != 0) {
            UPDATE_MarkFlashIncomplete(pszDev);
            return iRet;
        }
    }
    // flashcp erases its range itself: from its first attempt on the range may be erased.
    int iRet = RunAttempts(stWay, bErase ? &stErase : nullptr, stWrite, iWriter);
    if (iRet != 0) {
        UPDATE_MarkFlashIncomplete(pszDev);
        return iRet;
    }
    if (stWay.bSyncMmap && iWriter == FLASH_WRITER_PACKAGE) {
        // Tells the boot loader to take the new TV configuration; a failure here is not the write's.
        SetEnv("sync_mmap", "1");
    }
    UPDATE_LOG(MOD_UPDATE, "Write flash over.");
    return 0;
}

int FLASH_ReadBack(int iWriter, int iWay, const FLASH_WRITE_ARGS_S& stArgs) {
    const FLASH_WAY_S& stWay = FLASH_GetWay(iWay);
    if (iWay != FLASH_WAY_NOR_COPY && iWay != FLASH_WAY_NAND_PAGES) {
        return 1;
    }
    uint64_t ullStart = 0;
    const char* pszNode = ReadBackNode(iWriter, stWay, stArgs, &ullStart);
    UPDATE_Fd dev(FLASH_GetDeviceNodes().Open(pszNode, O_RDONLY));
    UPDATE_Fd file(open(Text(stArgs.pszFile), O_RDONLY | O_CLOEXEC));
    if (!dev.Valid() || !file.Valid()) {
        UPDATE_LOG(MOD_UPDATE, "cannot read back mtd:%s\n", Text(pszNode));
        return -1;
    }
    mtd_info_user stMtd;
    memset(&stMtd, 0, sizeof stMtd);
    const uint32_t ulBlock =
        MTD_GetInfo(dev.Get(), &stMtd) == 0 && stMtd.erasesize != 0 ? stMtd.erasesize : 0x10000;
    const bool bSkipBad = iWay == FLASH_WAY_NAND_PAGES;
    std::vector<unsigned char> vecDev(ulBlock);
    std::vector<unsigned char> vecFile(ulBlock);
    uint64_t ullDone = 0;
    uint64_t ullPos = ullStart;
    while (ullDone < stArgs.ulLength) {
        if (bSkipBad && ullPos % ulBlock == 0 &&
            MTD_GetBadBlock(dev.Get(), static_cast<int64_t>(ullPos)) > 0) {
            ullPos += ulBlock;
            continue;
        }
        const uint64_t ullInBlock = ulBlock - ullPos % ulBlock;
        const size_t ulChunk = static_cast<size_t>(std::min<uint64_t>(ullInBlock, stArgs.ulLength - ullDone));
        if (pread(dev.Get(), vecDev.data(), ulChunk, static_cast<off_t>(ullPos)) !=
                static_cast<ssize_t>(ulChunk) ||
            pread(file.Get(), vecFile.data(), ulChunk, static_cast<off_t>(stArgs.ulFileOffset + ullDone)) !=
                static_cast<ssize_t>(ulChunk) ||
            memcmp(vecDev.data(), vecFile.data(), ulChunk) != 0) {
            UPDATE_LOG(MOD_UPDATE, "mtd:%s does not read back as written (at byte %llu).\n", Text(pszNode),
                       static_cast<unsigned long long>(ullDone));
            return -1;
        }
        ullDone += ulChunk;
        ullPos += ulChunk;
    }
    return 0;
}

namespace {

// The writer: probes, chooses its way, checks it and (unless bCheckOnly) runs it.
int WriteOrCheck(const FLASH_LAYOUT_S* pstLayout, int iWriter, const FLASH_WRITE_ARGS_S& stArgs,
                 bool bCheckOnly) {
    const int iRootfs = iWriter == FLASH_WRITER_PACKAGE ? FLASH_ProbeRootfs() : FLASH_ROOTFS_UBI;
    const int iWay = FLASH_ChooseWay(pstLayout, iWriter, stArgs.pszDev, stArgs.ulFlashType, iRootfs);
    if (iWay < 0) {
        // Every NAND write depends on the root file system: an unread kernel command line is no UBI system.
        if (!bCheckOnly) {
            UPDATE_LOG(MOD_UPDATE, "Begin write flash, mtd:%s\n", Text(stArgs.pszDev));
        }
        UPDATE_LOG(MOD_UPDATE, "cannot tell the root file system (kernel command line not read), mtd:%s\n",
                   Text(stArgs.pszDev));
        return DEVICE_PROBE_FAILED;
    }
    if (FLASH_CheckWay(pstLayout, iWriter, iWay, stArgs) != 0) {
        return -1;
    }
    if (bCheckOnly) {
        return 0;
    }
    return FLASH_RunWay(pstLayout, iWriter, iWay, stArgs);
}

}  // namespace

int FLASH_Write(const FLASH_LAYOUT_S* pstLayout, int iWriter, const FLASH_WRITE_ARGS_S& stArgs) {
    return WriteOrCheck(pstLayout, iWriter, stArgs, false);
}

int FLASH_Check(const FLASH_LAYOUT_S* pstLayout, int iWriter, const FLASH_WRITE_ARGS_S& stArgs) {
    return WriteOrCheck(pstLayout, iWriter, stArgs, true);
}
