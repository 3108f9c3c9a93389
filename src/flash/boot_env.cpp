// The boot loader's environment and its backup copy: when to re-seal them, the re-seal, the nvram driver.
#include "flash/boot_env.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "flash/mtd.h"
#include "runtime/device.h"
#include "runtime/full_io.h"
#include "runtime/report.h"
#include "runtime/unique_fd.h"
#include "runtime/unique_heap.h"

static_assert(sizeof(FLASH_ERASE_INFO_S) == sizeof(erase_info_user), "erase request layout");

namespace {

// Two characters of a text from position ulPos on, as a text of its own (shorter when the text ends).
void TakeTwo(const char* pszText, size_t ulPos, char (&szOut)[3]) {
    szOut[0] = '\0';
    size_t ulLen = strlen(pszText);
    size_t i = 0;
    for (; i < 2 && ulPos + i < ulLen; i++) {
        szOut[i] = pszText[ulPos + i];
    }
    szOut[i] = '\0';
}

int MtdErase(int fd, FLASH_ERASE_INFO_S* pstErase) {
    erase_info_user stErase = {pstErase->ulStart, pstErase->ulLength};
    return MTD_Erase(fd, &stErase);
}

using Buffer = UPDATE_HeapPtr<uint8_t>;

// Reads up to ulLen bytes from the start; a short read leaves the rest as it was. Bytes read, or -1.
ssize_t ReadFromStart(int fd, uint8_t* pBuf, size_t ulLen) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return -1;
    }
    return UPDATE_ReadFull(fd, pBuf, ulLen);
}

// Writes ulLen bytes through the seam, repeating short writes. 0, or -1.
int WriteAll(const UPDATE_ENV_IO_S* pstIo, int fd, const uint8_t* pBuf, size_t ulLen) {
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t n = pstIo->pfnWrite(fd, pBuf + ulDone, ulLen - ulDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        ulDone += static_cast<size_t>(n);
    }
    return 0;
}

void StoreCrc(uint8_t* pBuf, uint32_t ulSize) {
    uint32_t ulCrc = UPDATE_Crc32(0, pBuf + ENV_CRC_SIZE, ulSize - ENV_CRC_SIZE);
    pBuf[0] = static_cast<uint8_t>(ulCrc);
    pBuf[1] = static_cast<uint8_t>(ulCrc >> 8);
    pBuf[2] = static_cast<uint8_t>(ulCrc >> 16);
    pBuf[3] = static_cast<uint8_t>(ulCrc >> 24);
}

// 1 when the copy read into pBuf (ENV_SIZE_LARGE bytes) is sealed for either area size.
bool SealedForEitherSize(const uint8_t* pBuf) {
    return UPDATE_EnvCopyValid(pBuf, ENV_SIZE_SMALL) || UPDATE_EnvCopyValid(pBuf, ENV_SIZE_LARGE);
}

// The messages of one copy.
struct CopyText {
    const char* pszEraseFailed;
    const char* pszWriteFailed;
    const char* pszCheckFailed;
};

// Erases, writes and reads back one copy. 0, -1, or the erase's result.
int SealCopy(const UPDATE_ENV_IO_S* pstIo, int fd, const uint8_t* pBuf, uint8_t* pCheck, uint32_t ulSize,
             bool bMain) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
        UPDATE_LOG(MOD_UPDATE, "Failed to opt file postion");
        return -1;
    }
    FLASH_ERASE_INFO_S stFhEraseInfo = {0, ulSize};
    int iRet = pstIo->pfnErase(fd, &stFhEraseInfo);
    if (iRet != 0) {
        if (bMain) {
            UPDATE_LOG(MOD_UPDATE, "Env Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n",
                       stFhEraseInfo.ulStart, stFhEraseInfo.ulLength, iRet);
        } else {
            UPDATE_LOG(MOD_UPDATE, "BakEnv Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n",
                       stFhEraseInfo.ulStart, stFhEraseInfo.ulLength, iRet);
        }
        return iRet;
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        UPDATE_LOG(MOD_UPDATE, "Failed to opt file postion");
        return -1;
    }
    if (WriteAll(pstIo, fd, pBuf, ulSize) != 0) {
        if (bMain) {
            UPDATE_LOG(MOD_UPDATE, "Failed to write env");
        } else {
            UPDATE_LOG(MOD_UPDATE, "Failed to wirte bakenv");
        }
        return -1;
    }
    memset(pCheck, 0, ulSize);
    if (ReadFromStart(fd, pCheck, ulSize) != static_cast<ssize_t>(ulSize) ||
        !UPDATE_EnvCopyValid(pCheck, ulSize) || memcmp(pCheck, pBuf, ENV_CRC_SIZE) != 0) {
        if (bMain) {
            UPDATE_LOG(MOD_UPDATE, "Env read back check failed");
        } else {
            UPDATE_LOG(MOD_UPDATE, "BakEnv read back check failed");
        }
        return -1;
    }
    return 0;
}

}  // namespace

const UPDATE_ENV_IO_S g_stEnvMtdIo = {MtdErase, write};

uint32_t UPDATE_Crc32(uint32_t ulCrc, const void* pBuf, size_t ulLen) {
    const Bytef* p = static_cast<const Bytef*>(pBuf);
    uLong ulValue = ulCrc;
    // zlib takes lengths of its own width; feed large buffers in pieces.
    while (ulLen > 0) {
        uInt uChunk = ulLen > 0x40000000u ? 0x40000000u : static_cast<uInt>(ulLen);
        ulValue = crc32(ulValue, p, uChunk);
        p += uChunk;
        ulLen -= uChunk;
    }
    return static_cast<uint32_t>(ulValue);
}

int UPDATE_EnvIsNewPackage(const char* pszImagePubVersion) {
    char szMajor[3];
    char szMinor[3];
    TakeTwo(pszImagePubVersion, 3, szMajor);
    TakeTwo(pszImagePubVersion, 6, szMinor);
    int iMajor = strcmp(szMajor, "22");
    return (iMajor > 0 || (iMajor == 0 && strcmp(szMinor, "15") >= 0)) ? 1 : 0;
}

uint32_t UPDATE_EnvSize(const char* pszImagePubVersion) {
    return UPDATE_EnvIsNewPackage(pszImagePubVersion) ? ENV_SIZE_SMALL : ENV_SIZE_LARGE;
}

int UPDATE_EnvDecide(const char* pszLocalInnerVersion, const char* pszImagePubVersion,
                     const char* pszBoardType, const char* pszUbootVersion) {
    if (strncmp(pszLocalInnerVersion, ENV_MODEL_A, ENV_MODEL_PREFIX_LEN) != 0 &&
        strncmp(pszLocalInnerVersion, ENV_MODEL_B, ENV_MODEL_PREFIX_LEN) != 0) {
        return 0;
    }
    if (strcmp(pszBoardType, ENV_BOARD_A) == 0 || strcmp(pszBoardType, ENV_BOARD_B) == 0) {
        return 0;
    }
    if (!UPDATE_EnvIsNewPackage(pszImagePubVersion)) {
        UPDATE_LOG(MOD_UPDATE, "Image need to update env");
        return 1;
    }
    char szRev[3];
    TakeTwo(pszUbootVersion, 2, szRev);
    if (strcmp(szRev, "58") < 0) {
        UPDATE_LOG(MOD_UPDATE, "Local need to update env");
        return 1;
    }
    return 0;
}

int UPDATE_EnvCopyValid(const uint8_t* pBuf, uint32_t ulSize) {
    if (ulSize < ENV_CRC_SIZE) {
        return 0;
    }
    uint32_t ulStored = static_cast<uint32_t>(pBuf[0]) | static_cast<uint32_t>(pBuf[1]) << 8 |
                        static_cast<uint32_t>(pBuf[2]) << 16 | static_cast<uint32_t>(pBuf[3]) << 24;
    return UPDATE_Crc32(0, pBuf + ENV_CRC_SIZE, ulSize - ENV_CRC_SIZE) == ulStored ? 1 : 0;
}

int UPDATE_ResealEnv(const char* pszMainDev, const char* pszBackupDev, uint32_t ulSize,
                     const UPDATE_ENV_IO_S* pstIo) {
    if (ulSize > ENV_SIZE_LARGE || ulSize <= ENV_CRC_SIZE) {
        return -1;
    }
    Buffer pEnv(static_cast<uint8_t*>(malloc(ENV_SIZE_LARGE)));
    if (!pEnv) {
        UPDATE_LOG(MOD_UPDATE, "malloc environment failed.");
        return -1;
    }
    Buffer pBakEnv(static_cast<uint8_t*>(malloc(ENV_SIZE_LARGE)));
    if (!pBakEnv) {
        UPDATE_LOG(MOD_UPDATE, "malloc environment_bak failed.");
        return -1;
    }
    Buffer pCheck(static_cast<uint8_t*>(malloc(ENV_SIZE_LARGE)));
    if (!pCheck) {
        UPDATE_LOG(MOD_UPDATE, "malloc environment check failed.");
        return -1;
    }
    memset(pEnv.get(), 0, ENV_SIZE_LARGE);
    memset(pBakEnv.get(), 0, ENV_SIZE_LARGE);

    UPDATE_Fd fdEnv(FLASH_GetDeviceNodes().Open(pszMainDev, O_RDWR | O_SYNC));
    if (fdEnv.Get() < 0) {
        UPDATE_LOG(MOD_UPDATE, "Failed to open %s", pszMainDev);
        return -1;
    }
    UPDATE_Fd fdBakEnv(FLASH_GetDeviceNodes().Open(pszBackupDev, O_RDWR | O_SYNC));
    if (fdBakEnv.Get() < 0) {
        UPDATE_LOG(MOD_UPDATE, "Failed to open %s", pszBackupDev);
        return -1;
    }
    // Both copies are read before either is touched; the whole area, so that a copy sealed for
    // either size can be told from a lost one.
    if (ReadFromStart(fdEnv.Get(), pEnv.get(), ENV_SIZE_LARGE) < 0) {
        UPDATE_LOG(MOD_UPDATE, "Env Failed to read flash");
        return -1;
    }
    if (ReadFromStart(fdBakEnv.Get(), pBakEnv.get(), ENV_SIZE_LARGE) < 0) {
        UPDATE_LOG(MOD_UPDATE, "BakEnv Failed to read flash");
        return -1;
    }
    // A copy sealed for neither size was lost (an earlier re-seal was cut short): it is taken over from
    // the other copy when that one is sound, instead of sealing the lost bytes as a valid environment.
    bool bEnvSound = SealedForEitherSize(pEnv.get());
    bool bBakEnvSound = SealedForEitherSize(pBakEnv.get());
    if (!bEnvSound && bBakEnvSound) {
        memcpy(pEnv.get(), pBakEnv.get(), ENV_SIZE_LARGE);
        UPDATE_LOG(MOD_UPDATE, "Env is not valid, taken from BakEnv\n");
    } else if (bEnvSound && !bBakEnvSound) {
        memcpy(pBakEnv.get(), pEnv.get(), ENV_SIZE_LARGE);
        UPDATE_LOG(MOD_UPDATE, "BakEnv is not valid, taken from Env\n");
    }
    StoreCrc(pEnv.get(), ulSize);
    StoreCrc(pBakEnv.get(), ulSize);

    // The backup is erased only once the main copy reads back valid, so one copy survives a power cut
    // at any moment.
    int iRet = SealCopy(pstIo, fdEnv.Get(), pEnv.get(), pCheck.get(), ulSize, true);
    if (iRet != 0) {
        return iRet;
    }
    return SealCopy(pstIo, fdBakEnv.Get(), pBakEnv.get(), pCheck.get(), ulSize, false);
}

int SetEnvToFlashAt(const char* pszDev, NVRAM_ITEM_S* pstItem) {
    FLASH_DeviceNodes& stNodes = FLASH_GetDeviceNodes();
    UPDATE_Fd fd(stNodes.Open(pszDev, O_RDWR));
    if (fd.Get() < 0) {
        UPDATE_CONSOLE("open %s failed in %s at line %d\n", pszDev, "SetEnvToFlash", __LINE__);
        return -1;
    }
    if (stNodes.Ioctl(fd.Get(), DEVICE_HAL_NVRAM_SET, pstItem) < 0) {
        UPDATE_CONSOLE("Failed to set nvram value(%.*s) of %.*s, errno(%s)\n", NVRAM_VALUE_LEN,
                       pstItem->szValue, NVRAM_NAME_LEN, pstItem->szName, strerror(errno));
        return -1;
    }
    return 0;
}

int SetEnvToFlash(NVRAM_ITEM_S* pstItem) {
    return SetEnvToFlashAt(DEVICE_HAL_NVRAM, pstItem);
}
