// The boot loader's environment and its backup copy: when to re-seal them, the re-seal, the nvram driver.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The two copies of the environment.
#define ENV_DEV_MAIN "/dev/mtd2"
#define ENV_DEV_BACKUP "/dev/mtd7"
// Area sizes of the environment; each copy starts with a little-endian CRC-32 of the rest of its area.
#define ENV_SIZE_LARGE 0x80000u
#define ENV_SIZE_SMALL 0x20000u
#define ENV_CRC_SIZE 4u

// Model prefixes of installed software whose environment may need a re-seal, and the boards that never do.
#define ENV_MODEL_PREFIX_LEN 15
#define ENV_MODEL_A "KTQZV300R003B03"
#define ENV_MODEL_B "PTQZV300R001B11"
#define ENV_BOARD_A "QDX-M500-P16@32-C"
#define ENV_BOARD_B "QDX-M500-P16@64-C"

// The erase request of one copy (the layout of the MTD interface's erase_info_user).
struct FLASH_ERASE_INFO_S {
    uint32_t ulStart;
    uint32_t ulLength;
};

// zlib's CRC-32 (IEEE 802.3) continued from ulCrc over ulLen bytes.
uint32_t UPDATE_Crc32(uint32_t ulCrc, const void* pBuf, size_t ulLen);

// 1 when the package's public version is new (positions 3-4 above "22", or "22" with positions 6-7 at
// or above "15"), 0 when it is old.
int UPDATE_EnvIsNewPackage(const char* pszImagePubVersion);
// Area size of the environment that goes with the package: small for a new one, large for an old one.
uint32_t UPDATE_EnvSize(const char* pszImagePubVersion);
// 1 when the copies must be re-sealed for the package on this device, else 0 (with the reason logged).
int UPDATE_EnvDecide(const char* pszLocalInnerVersion, const char* pszImagePubVersion,
                     const char* pszBoardType, const char* pszUbootVersion);

// How a re-seal erases and writes a copy: the MTD requests on the device.
struct UPDATE_ENV_IO_S {
    int (*pfnErase)(int fd, FLASH_ERASE_INFO_S* pstErase);
    ssize_t (*pfnWrite)(int fd, const void* pBuf, size_t ulLen);
};
extern const UPDATE_ENV_IO_S g_stEnvMtdIo;

// Re-seals both copies for ulSize bytes: keeps bytes 4 to ulSize - 1 of each and stores their CRC-32.
// Both copies are read first; then the main copy is erased, written and read back, and only when it
// reads back valid is the backup erased, written and read back, so that one copy is valid at every
// moment. 0, -1, or the failing erase's result.
int UPDATE_ResealEnv(const char* pszMainDev, const char* pszBackupDev, uint32_t ulSize,
                     const UPDATE_ENV_IO_S* pstIo);

// 1 when the first ulSize bytes of pBuf hold a copy whose CRC word matches the rest, else 0.
int UPDATE_EnvCopyValid(const uint8_t* pBuf, uint32_t ulSize);

// One variable of the boot loader's non-volatile store, as the nvram driver takes it.
#define NVRAM_NAME_LEN 64
#define NVRAM_VALUE_LEN 1024
struct NVRAM_ITEM_S {
    char szName[NVRAM_NAME_LEN];
    char szValue[NVRAM_VALUE_LEN];
};
static_assert(sizeof(NVRAM_ITEM_S) == 1088, "nvram record is 1088 bytes");

// Sets one variable through the board's nvram driver. 0 or -1.
int SetEnvToFlash(NVRAM_ITEM_S* pstItem);
// The same through the driver node pszDev.
int SetEnvToFlashAt(const char* pszDev, NVRAM_ITEM_S* pstItem);
