// The flash writer: puts one component image into one partition through the device's flash tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash/layout.h"
#include "flash/way.h"

// The whole-chip node that the package writer's NOR path writes into.
#define FLASH_WHOLE_CHIP_DEV "/dev/mtd0"
#define FLASH_CMD_LEN 512
#define FLASH_WRITE_ATTEMPTS 10

// One write's arguments, in the writers' order.
struct FLASH_WRITE_ARGS_S {
    const char* pszDev;
    const char* pszFile;
    uint32_t ulPartSize;
    uint32_t ulFlashType;
    uint32_t ulFileOffset;
    uint32_t ulLength;
    uint32_t ulFlashOffset;
};

// Writes a component out of the package file pszFile. Arguments: target node (a slot's string of
// the layout in force), source file, partition size (not read), flash type (FLASH_TYPE_NOR selects
// the NOR tools), offset and length of the image in the file, absolute chip offset (NOR only).
// 0 when written; the erase tool's result, or -1 after the last write attempt.
int UPDATE_WriteFlash(const char* pszDev, const char* pszFile, uint32_t ulPartSize, uint32_t ulFlashType,
                      uint32_t ulFileOffset, uint32_t ulLength, uint32_t ulFlashOffset);
// Runs one write of a checked plan in its way iWay with the package writer on the layout in force,
// while no reboot is under way (FLASH_RunWay). Same result.
int UPDATE_WritePlanned(int iWay, const FLASH_WRITE_ARGS_S& stArgs);
// Writes a whole raw image file with the device's own tool box; same contract.
int UPDATE_WriteFlashDirect(const char* pszDev, const char* pszFile, uint32_t ulPartSize,
                            uint32_t ulFlashType, uint32_t ulFileOffset, uint32_t ulLength,
                            uint32_t ulFlashOffset);

// The pieces below take everything they touch as arguments.

// One tool command: the words that are run (each value stays one argument, whatever it holds)
// and the command line as the log shows it (cut to FLASH_CMD_LEN - 1 characters).
struct FLASH_CMD_S {
    std::vector<std::string> vecWords;
    char szText[FLASH_CMD_LEN];
};

// Builds a command of the given kind for the given writer; the package writer has all kinds,
// the direct writer all but FLASH_CMD_NAND_MBOOT and FLASH_CMD_UBI_TVCONFIG (false for those).
bool FLASH_BuildCommand(int iWriter, int iKind, const FLASH_WRITE_ARGS_S& stArgs, FLASH_CMD_S* pstCmd);

// What the writer needs to know of a target device before it erases it.
struct FLASH_DEV_INFO_S {
    uint32_t ulSize;       // bytes of the device (the partition)
    uint32_t ulWriteSize;  // bytes of one page
    uint32_t ulOobSize;    // spare bytes that go with one page
    uint32_t ulEraseSize;  // bytes of one erase block
    uint32_t ulBadBlocks;  // erase blocks the NAND writers skip (flash/bad_blocks.h)
};

// Whether an image of ulLength bytes can be written whole into a device of this geometry: the "-p"
// form pads the last page, the "-o" form (bOob) takes pages with their spare bytes, so its length
// must be a whole number of them. The room is the device's good blocks; ulPartSize, when not 0, limits
// it further. 0, or -1 after the refusal's message naming pszDev.
int FLASH_CheckImageFits(const char* pszDev, const FLASH_DEV_INFO_S& stInfo, uint32_t ulPartSize,
                         uint32_t ulLength, bool bOob);
// Whether the NOR write of ulLength bytes at the chip offset ulFlashOffset lies inside the partition of
// the slot whose node is pszDev (its geometry record in the bound layout). A target without a record
// in the layout is left to the tool's own range check. 0, or -1 after the refusal's message.
int FLASH_CheckNorRange(const FLASH_LAYOUT_S* pstLayout, const char* pszDev, uint32_t ulFlashOffset,
                        uint32_t ulLength);

// The geometry of the device at pszDev with its count of bad blocks, read by its node: 0, or -1 when
// it cannot be read.
int FLASH_GetDevInfo(const char* pszDev, FLASH_DEV_INFO_S* pstInfo);

// The checks of one write in the way iWay (FLASH_WAY_E), all before its first erase: the image fits
// the device in the way's form (and lies inside its partition on NOR), and every command of the way is
// built and within the runner's limits. Runs no tool and changes nothing. 0, or -1 after the message.
int FLASH_CheckWay(const FLASH_LAYOUT_S* pstLayout, int iWriter, int iWay, const FLASH_WRITE_ARGS_S& stArgs);
// Runs one write in the way iWay, after FLASH_CheckWay has passed it: every attempt of the write
// erases first (a retry erases again, so no page is programmed twice); at most FLASH_WRITE_ATTEMPTS
// attempts, one second apart. Once the partition is erased, a write that fails for good marks it as
// left without a whole image (UPDATE_MarkFlashIncomplete). 0, the erase tool's result, or -1.
int FLASH_RunWay(const FLASH_LAYOUT_S* pstLayout, int iWriter, int iWay, const FLASH_WRITE_ARGS_S& stArgs);
// Reads back what the way iWay wrote and compares it with ulLength bytes at ulFileOffset of pszFile:
// 0 when equal, 1 when the way's form cannot be read back (its tool's own format), -1 when it differs
// or cannot be read. A NAND partition is read block by block, skipping the bad blocks the write skipped.
int FLASH_ReadBack(int iWriter, int iWay, const FLASH_WRITE_ARGS_S& stArgs);

// The writer with its layout given: what UPDATE_WriteFlash (FLASH_WRITER_PACKAGE) and
// UPDATE_WriteFlashDirect (FLASH_WRITER_DIRECT) do on the device. The package writer asks the kernel
// command line for the root file system. Nothing is erased unless the write can follow: the image must
// fit its partition (and lie inside it on NOR), and the erase and write commands are built and checked
// against the runner's limits before the erase.
int FLASH_Write(const FLASH_LAYOUT_S* pstLayout, int iWriter, const FLASH_WRITE_ARGS_S& stArgs);
// The refusals of FLASH_Write alone: 0 when the write would start its tools, -1 after the
// refusal's message. Runs no tool and changes nothing.
int FLASH_Check(const FLASH_LAYOUT_S* pstLayout, int iWriter, const FLASH_WRITE_ARGS_S& stArgs);
