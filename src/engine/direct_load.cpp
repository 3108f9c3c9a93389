// Loading one raw image into its partition without a package ("-debug").
#include "engine/direct_load.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fetch/fetch_cmd.h"
#include "fetch/tool_fetch.h"
#include "flash/layout.h"
#include "flash/way.h"
#include "flash/writer.h"
#include "runtime/exec.h"
#include "runtime/files.h"
#include "runtime/progress.h"
#include "runtime/report.h"
#include "runtime/run_dir.h"
#include "runtime/text.h"
#include "runtime/trusted_file.h"
#include "runtime/unique_fd.h"

namespace {

// Tested in this order: the first bit that is set decides.
constexpr LOAD_IMAGE_KIND_S s_astImageKind[] = {
    {UPDATE_TYPE_UIMAGE, "uImage", "/tmp/uImage", PART_SLOT_KERNEL},
    {UPDATE_TYPE_PROGRAM, "program.img", "/tmp/program.img", PART_SLOT_PROGRAM},
    {UPDATE_TYPE_ACTIVEX, "activex.img", "/tmp/activex.img", PART_SLOT_ACTIVEX},
    {UPDATE_TYPE_UBOOT, "u-boot.bin", "/tmp/u-boot.bin", PART_SLOT_UBOOT},
    {UPDATE_TYPE_SLAVE_UBOOT, "u-boot_slave.bin", "/tmp/u-boot_slave.bin", PART_SLOT_SLAVE_UBOOT},
    {UPDATE_TYPE_SLAVE_KERNEL, "uImage_slave", "/tmp/uImage_slave", PART_SLOT_SLAVE_KERNEL},
    {UPDATE_TYPE_SLAVE_PROGRAM, "program_slave.img", "/tmp/program_slave.img", PART_SLOT_SLAVE_PROGRAM},
};

int ImageMissing(const char* pszFile) {
    UPDATE_LOG(MOD_UPDATE, "image file %s is missing or empty!\n", pszFile);
    UPDATE_LOG(MOD_UPDATE, "load image file failed! please try again!");
    return -1;
}

// The length of an image of llSize bytes for the writer: 0 after the message when there is nothing to
// write (an empty image would leave the partition erased with nothing in it) or more than it takes.
uint32_t ImageLength(const char* pszFile, long long llSize) {
    if (llSize <= 0) {
        ImageMissing(pszFile);
        return 0;
    }
    if (static_cast<unsigned long long>(llSize) > UINT32_MAX) {
        UPDATE_LOG(MOD_UPDATE, "image file %s is too large (%lld bytes), nothing loaded.\n", pszFile, llSize);
        return 0;
    }
    return static_cast<uint32_t>(llSize);
}

// An image that no tool fetched lies at pszFile (ulSize bytes) already. It is taken only when it is a
// regular file of this user's that nobody else may write, opened without following a link at its
// name; when a directory on its way lets another user replace it under its name, it is copied through
// the descriptor checked into the run's directory (as pszName) and pszFile names the copy. Its length
// into *pulLength. 0, or -1 after the message.
int TakeLocalImage(char* pszFile, size_t ulSize, const char* pszName, uint32_t* pulLength) {
    UPDATE_Fd image(UPDATE_GetFiles().Open(pszFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (!image.Valid()) {
        if (errno == ENOENT) {
            return ImageMissing(pszFile);
        }
        UPDATE_LOG(MOD_UPDATE,
                   "image file %s cannot be opened as a file of its own name (%s), nothing loaded.\n",
                   pszFile, strerror(errno));
        return -1;
    }
    struct stat st {};
    if (fstat(image.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        UPDATE_LOG(MOD_UPDATE, "image file %s is no regular file, nothing loaded.\n", pszFile);
        return -1;
    }
    if (UPDATE_IsOwnFileStat(st) != 1) {
        UPDATE_LOG(MOD_UPDATE, "image file %s may be changed by another user, nothing loaded.\n", pszFile);
        return -1;
    }
    *pulLength = ImageLength(pszFile, static_cast<long long>(st.st_size));
    if (*pulLength == 0) {
        return -1;
    }
    if (UPDATE_IsTrustedPath(pszFile) == 1) {
        return 0;
    }
    const std::string strCopy = UPDATE_RunFile(pszName);
    if (strCopy.empty() || strCopy.size() >= ulSize) {
        UPDATE_LOG(MOD_UPDATE,
                   "image file %s may be replaced by another user, and there is no room for a copy.\n",
                   pszFile);
        return -1;
    }
    if (UPDATE_CopyToNewFile(image.Get(), strCopy.c_str()) != 0) {
        UPDATE_LOG(MOD_UPDATE, "cannot copy image file %s to %s: %s\n", pszFile, strCopy.c_str(),
                   strerror(errno));
        return -1;
    }
    UPDATE_LOG(MOD_UPDATE, "image file %s may be replaced by another user: the run writes from its copy %s\n",
               pszFile, strCopy.c_str());
    UPDATE_CopyText(pszFile, ulSize, strCopy.c_str());
    return 0;
}

// What one direct load fetches and writes, worked out before anything is stopped.
struct IMAGE_LOAD_S {
    const LOAD_IMAGE_KIND_S* pstKind;
    int iTool;                              // UPDATE_FETCH_TOOL_E
    char szRemote[LOAD_IMAGE_NAME_LEN];     // the name the server knows, or the path of the request
    char szLocal[LOAD_IMAGE_NAME_LEN];      // the file the image lands in, or lies in
    char szCmd[LOAD_IMAGE_CMD_LEN + 1];     // the fetch as the shell runs it
    char szLogged[LOAD_IMAGE_CMD_LEN + 1];  // the fetch as the log shows it
};

// The remote name (with a path: the path and the file name joined) and the local file: the run's
// own file for a fetch, since a fixed name in /tmp may be another user's file or link; without a fetch
// the path of the request, or the kind's fixed name. 0, or -1 after the message.
int NameImage(const UPDATE_PARAM_S* pstParam, IMAGE_LOAD_S* pstLoad) {
    const LOAD_IMAGE_KIND_S* pstKind = pstLoad->pstKind;
    if (pstParam->PathFlag == 1) {
        int iLen = snprintf(pstLoad->szRemote, sizeof pstLoad->szRemote, "%s/%s", pstParam->LocalPath,
                            pstKind->pszFileName);
        if (iLen < 0 || static_cast<size_t>(iLen) >= sizeof pstLoad->szRemote) {
            UPDATE_LOG(MOD_UPDATE, "image path is too long: %s\n", pstParam->LocalPath);
            return -1;
        }
    } else {
        UPDATE_CopyText(pstLoad->szRemote, pstKind->pszFileName);
    }
    if (pstLoad->iTool == UPDATE_FETCH_TOOL_NONE) {
        UPDATE_CopyText(pstLoad->szLocal,
                        pstParam->PathFlag == 1 ? pstLoad->szRemote : pstKind->pszLocalFile);
        return 0;
    }
    const std::string strFetched = UPDATE_RunFile(pstKind->pszFileName);
    if (strFetched.empty() || strFetched.size() >= sizeof pstLoad->szLocal) {
        UPDATE_LOG(MOD_UPDATE, "no private directory for the image %s, nothing loaded.\n",
                   pstKind->pszFileName);
        return -1;
    }
    UPDATE_CopyText(pstLoad->szLocal, strFetched.c_str());
    return 0;
}

// The fetch command of the load's tool, as it runs and as the log shows it (nothing without a tool).
// 0, or -1 after the message.
int BuildFetch(const UPDATE_PARAM_S* pstParam, IMAGE_LOAD_S* pstLoad) {
    if (pstLoad->iTool == UPDATE_FETCH_TOOL_NONE) {
        return 0;
    }
    int iRet = 0;
    for (int bMask : {0, 1}) {
        char* pszCmd = bMask ? pstLoad->szLogged : pstLoad->szCmd;
        iRet = UPDATE_FormatFetchCmd(pstLoad->iTool, pstParam->RemoteAddr, pstParam->UserName,
                                     pstParam->Password, pstLoad->szRemote, pstLoad->szLocal,
                                     UPDATE_TFTP_BLOCK_SIZE, bMask, pszCmd, LOAD_IMAGE_CMD_LEN);
        if (iRet != 0) {
            break;
        }
    }
    if (iRet == UPDATE_LOAD_CMD_BAD_ADDR) {
        UPDATE_LOG(MOD_UPDATE, "invalid remote address: %s\n", pstParam->RemoteAddr);
        return -1;
    }
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "load command is too long, remote file %s\n", pstLoad->szRemote);
        return -1;
    }
    return 0;
}

// The attempts of the fetch into the run's directory: 0, or -1 after the plea to try again.
int FetchImage(const IMAGE_LOAD_S& stLoad) {
    UPDATE_LOG(MOD_UPDATE, "loadinging....");
    const UPDATE_TOOL_FETCH_S stFetch = {
        stLoad.szCmd, stLoad.szLogged, UPDATE_GetRunDir(), stLoad.szLocal, "image", "loading done!", true};
    if (UPDATE_RunToolFetch(stFetch) != 0) {
        UPDATE_LOG(MOD_UPDATE, "load image file failed! please try again!");
        return -1;
    }
    return 0;
}

}  // namespace

long long UPDATE_GetFileSize(const char* pszPath) {
    struct stat stFile;
    if (UPDATE_GetFiles().Stat(pszPath, &stFile) != 0) {
        return -1;
    }
    return static_cast<long long>(stFile.st_size);
}

const LOAD_IMAGE_KIND_S* UPDATE_PickImageKind(uint32_t ulUpdateType) {
    for (const LOAD_IMAGE_KIND_S& stKind : s_astImageKind) {
        if ((ulUpdateType & stKind.ulBit) != 0) {
            return &stKind;
        }
    }
    return nullptr;
}

int UPDATE_LoadImage(UPDATE_PARAM_S* pstParam) {
    const FLASH_LAYOUT_S* pstLayout = g_pstFlashLayout;
    IMAGE_LOAD_S stLoad = {};
    stLoad.pstKind = UPDATE_PickImageKind(pstParam->UpdateType);
    const char* pszDev = nullptr;
    if (stLoad.pstKind != nullptr && pstLayout != nullptr) {
        pszDev = pstLayout->astPart[stLoad.pstKind->ulSlot].pszDev;
    }
    if (pszDev == nullptr) {
        UPDATE_LOG(MOD_UPDATE, "not support this type, please check you param!");
        return -1;
    }
    stLoad.iTool = UPDATE_ImageFetchTool(pstParam->TransType);
    if (NameImage(pstParam, &stLoad) != 0 || BuildFetch(pstParam, &stLoad) != 0) {
        return -1;
    }
    FLASH_WRITE_ARGS_S stWrite = {pszDev,
                                  stLoad.szLocal,
                                  FLASH_SlotPartSize(pstLayout, stLoad.pstKind->ulSlot),
                                  pstLayout->ulFlashType,
                                  0,
                                  0,
                                  0};
    const bool bFetch = stLoad.iTool != UPDATE_FETCH_TOOL_NONE;
    // An image that lies on the device already is judged whole before the application is stopped.
    if (!bFetch && (TakeLocalImage(stLoad.szLocal, sizeof stLoad.szLocal, stLoad.pstKind->pszFileName,
                                   &stWrite.ulLength) != 0 ||
                    FLASH_Check(pstLayout, FLASH_WRITER_DIRECT, stWrite) != 0)) {
        return -1;
    }

    UPDATE_SetUpdateRate(5);
    if (g_bDaemonKilled == 0) {
        FUNC_KillDaemon();
    }
    UPDATE_SetUpdateRate(10);
    if (bFetch && FetchImage(stLoad) != 0) {
        return -1;
    }
    UPDATE_SetUpdateRate(40);
    if (bFetch) {
        stWrite.ulLength = ImageLength(stLoad.szLocal, UPDATE_GetFileSize(stLoad.szLocal));
        if (stWrite.ulLength == 0) {
            return -1;
        }
    }

    // The writer checks that the image fits its partition's good blocks before it erases.
    int iRet = UPDATE_WriteFlashDirect(stWrite.pszDev, stWrite.pszFile, stWrite.ulPartSize,
                                       stWrite.ulFlashType, 0, stWrite.ulLength, 0);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "update uImage failed.");
        return iRet;
    }
    return 0;
}
