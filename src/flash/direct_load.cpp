// Loading one raw image into its partition without a package ("-debug").
#include "flash/direct_load.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "flash/writer.h"
#include "runtime/clock.h"
#include "runtime/device.h"
#include "runtime/exec.h"
#include "runtime/files.h"
#include "runtime/progress.h"
#include "runtime/report.h"
#include "runtime/shell_quote.h"
#include "runtime/transfer_cmd.h"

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

// Tells a transfer that runs a command line from one that does not. For other values the image is
// taken from local storage and no address, user or password is used.
bool IsToolFetch(uint16_t TransType) {
    return TransType == UPDATE_TRANS_TFTP || TransType == UPDATE_TRANS_FTP;
}

}  // namespace

// -1 keeps a failed status apart from a real size of 0. UPDATE_LoadImageWith refuses both.
long long UPDATE_GetFileSize(const char* pszPath) {
    struct stat stFile;
    if (UPDATE_GetFiles().Stat(pszPath, &stFile) != 0) {
        return -1;
    }
    return static_cast<long long>(stFile.st_size);
}

// One call loads one image: with the bits for uImage and program.img both set, uImage is returned
// and the program bit is ignored.
const LOAD_IMAGE_KIND_S* UPDATE_PickImageKind(uint32_t ulUpdateType) {
    for (const LOAD_IMAGE_KIND_S& stKind : s_astImageKind) {
        if ((ulUpdateType & stKind.ulBit) != 0) {
            return &stKind;
        }
    }
    return nullptr;
}

// UPDATE_LoadImageWith calls this twice, once for the command to run and once with the password
// masked for the log. When the length check fails the buffer still holds the cut text, so only a
// result of 0 makes it usable.
int UPDATE_BuildImageFetchCmd(const UPDATE_PARAM_S* pstParam, const char* pszRemote, const char* pszLocal,
                              int bMaskPassword, char* pszCmd, size_t ulSize) {
    if (ulSize > 0) {
        pszCmd[0] = '\0';
    }
    // The values of -r, -l, -u and -p are taken as they are; an operand that begins with "-" would be
    // read as an option: a server address never does, a file name follows "--".
    if (IsToolFetch(pstParam->TransType) && pstParam->RemoteAddr[0] == '-') {
        return -1;
    }
    std::string strCmd;
    if (pstParam->TransType == UPDATE_TRANS_TFTP) {
        strCmd = FUNC_TftpGetCmd(pszRemote, pszLocal, pstParam->RemoteAddr, LOAD_IMAGE_TFTP_BLOCK);
    } else if (pstParam->TransType == UPDATE_TRANS_FTP) {
        strCmd = FUNC_FtpGetCmd(pstParam->UserName, pstParam->Password, bMaskPassword, pstParam->RemoteAddr,
                                pszLocal, pszRemote);
    } else {
        if (ulSize > 0) {
            pszCmd[0] = '\0';
        }
        return 1;
    }
    // snprintf returns the full length even when it cuts. With a size of 512, a command of 511
    // characters passes and one of 512 gives -1.
    int iLen = snprintf(pszCmd, ulSize, "%s", strCmd.c_str());
    // A cut command line would run something else than what was asked.
    if (iLen < 0 || static_cast<size_t>(iLen) >= ulSize || iLen > LOAD_IMAGE_CMD_LEN - 1) {
        return -1;
    }
    return 0;
}

int UPDATE_LoadImageWith(const FLASH_LAYOUT_S* pstLayout, const UPDATE_PARAM_S* pstParam) {
    const LOAD_IMAGE_KIND_S* pstKind = UPDATE_PickImageKind(pstParam->UpdateType);
    const char* pszDev = nullptr;
    if (pstKind != nullptr && pstLayout != nullptr) {
        pszDev = pstLayout->astPart[pstKind->ulSlot].pszDev;
    }
    if (pszDev == nullptr) {
        UPDATE_LOG(MOD_UPDATE, "not support this type, please check you param!");
        return -1;
    }

    // The remote name, and the local file the image lands in (or already lies in).
    char szRemote[LOAD_IMAGE_NAME_LEN] = {0};
    char szLocal[LOAD_IMAGE_NAME_LEN] = {0};
    const bool bFetch = IsToolFetch(pstParam->TransType);
    if (pstParam->PathFlag == 1) {
        int iLen = snprintf(szRemote, sizeof szRemote, "%s/%s", pstParam->LocalPath, pstKind->pszFileName);
        if (iLen < 0 || static_cast<size_t>(iLen) >= sizeof szRemote) {
            UPDATE_LOG(MOD_UPDATE, "image path is too long: %s\n", pstParam->LocalPath);
            return -1;
        }
        // Without a fetch the image is read where the path names it.
        snprintf(szLocal, sizeof szLocal, "%s", bFetch ? pstKind->pszLocalFile : szRemote);
    } else {
        snprintf(szRemote, sizeof szRemote, "%s", pstKind->pszFileName);
        snprintf(szLocal, sizeof szLocal, "%s", pstKind->pszLocalFile);
    }

    char szCmd[LOAD_IMAGE_CMD_LEN + 1] = {0};
    char szLogged[LOAD_IMAGE_CMD_LEN + 1] = {0};
    if (bFetch && pstParam->RemoteAddr[0] == '-') {
        UPDATE_LOG(MOD_UPDATE, "invalid remote address: %s\n", pstParam->RemoteAddr);
        return -1;
    }
    if (bFetch &&
        (UPDATE_BuildImageFetchCmd(pstParam, szRemote, szLocal, 0, szCmd, LOAD_IMAGE_CMD_LEN) != 0 ||
         UPDATE_BuildImageFetchCmd(pstParam, szRemote, szLocal, 1, szLogged, LOAD_IMAGE_CMD_LEN) != 0)) {
        UPDATE_LOG(MOD_UPDATE, "load command is too long, remote file %s\n", szRemote);
        return -1;
    }

    UPDATE_SetUpdateRate(5);
    if (g_bDaemonKilled == 0) {
        FUNC_KillDaemon();
    }
    UPDATE_SetUpdateRate(10);

    if (bFetch) {
        UPDATE_LOG(MOD_UPDATE, "loadinging....");
        UPDATE_LOG(MOD_UPDATE, "loading cmd: %s", szLogged);
        UPDATE_CONSOLE("\n");
        bool bLoaded = false;
        for (int i = 0; i < LOAD_IMAGE_ATTEMPTS && !bLoaded; ++i) {
            if (FUNC_System(szCmd) == 0) {
                UPDATE_LOG(MOD_UPDATE, "loading done!");
                bLoaded = true;
            } else {
                UPDATE_Sleep(1);
            }
        }
        if (!bLoaded) {
            UPDATE_LOG(MOD_UPDATE, "load image file failed! please try again!");
            return -1;
        }
    }
    UPDATE_SetUpdateRate(40);

    // A missing or empty image would leave the partition erased with nothing written into it.
    long long llSize = UPDATE_GetFileSize(szLocal);
    if (llSize <= 0 || llSize > UINT32_MAX) {
        UPDATE_LOG(MOD_UPDATE, "image file %s is missing or empty!\n", szLocal);
        UPDATE_LOG(MOD_UPDATE, "load image file failed! please try again!");
        return -1;
    }

    int iRet = UPDATE_WriteFlashDirect(pszDev, szLocal, FLASH_SlotPartSize(pstLayout, pstKind->ulSlot),
                                       pstLayout->ulFlashType, 0, static_cast<uint32_t>(llSize), 0);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "update uImage failed.");
        return iRet;
    }
    return 0;
}

int UPDATE_LoadImage(UPDATE_PARAM_S* pstParam) {
    return UPDATE_LoadImageWith(g_pstFlashLayout, pstParam);
}
