// The ways of writing a partition: one table that the plan's checker and the writer both read.
#pragma once

#include <cstdint>

#include "flash/layout.h"

// Which writer a way belongs to: the package writer (UPDATE_WriteFlash) or the raw image writer
// (UPDATE_WriteFlashDirect).
enum FLASH_WRITER_E {
    FLASH_WRITER_PACKAGE = 0,
    FLASH_WRITER_DIRECT = 1,
};

// The tool command kinds a way runs.
enum FLASH_CMD_E {
    FLASH_CMD_NONE = -1,
    FLASH_CMD_NOR_WRITE = 0,
    FLASH_CMD_NOR_CONFIG,
    FLASH_CMD_NAND_ERASE,
    FLASH_CMD_NAND_WRITE_P,
    FLASH_CMD_NAND_WRITE_O,
    FLASH_CMD_NAND_MBOOT,
    FLASH_CMD_UBI_TVCONFIG,
};

// The ways of writing.
enum FLASH_WAY_E {
    FLASH_WAY_NOR_COPY = 0,  // flashcp (which erases its range itself), retried as a whole
    FLASH_WAY_NOR_ERASE,     // flash_eraseall alone: the NOR configuration partition
    FLASH_WAY_NAND_PAGES,    // erase, then nandwrite -p (the last page padded)
    FLASH_WAY_NAND_OOB,      // erase, then nandwrite -o (pages with their spare bytes)
    FLASH_WAY_NAND_ERASE,    // erase alone: the NAND configuration partition
    FLASH_WAY_NAND_MBOOT,    // erase, then nandwrite_mboot: the boot loader on a UBI system
    FLASH_WAY_UBI_VOLUME,    // erase, then ubiupdatevol: the TV configuration on a UBI system
    FLASH_WAY_UBI_CONFIG,    // "rm -rf /var/runtime/*": the configuration on a UBI system, no flash touched
    FLASH_WAY_COUNT,
};

// One way of writing: what it runs, and what must hold before its first erase.
struct FLASH_WAY_S {
    int iWay;
    const char* pszName;  // for log lines and the plan's listing
    int iEraseCmd;        // the erase that precedes every attempt of the write (FLASH_CMD_NONE: none)
    int iWriteCmd;        // the write, retried (FLASH_CMD_NONE: nothing written)
    bool bFits;           // the image must fit the device in the write's form
    bool bOob;            // that form: pages with their spare bytes
    bool bNorRange;       // the package writer's chip offset must lie inside the partition
    bool bNor;            // the NOR messages of the retries
    const char* pszShow;  // console word before the write, or null
    bool bSyncMmap;       // tell the boot loader of a new TV configuration after the write
};

// The way of number iWay (FLASH_WAY_E).
const FLASH_WAY_S& FLASH_GetWay(int iWay);

// The root file system as the way of a NAND write depends on it.
enum FLASH_ROOTFS_E {
    FLASH_ROOTFS_UNKNOWN = -1,  // the kernel command line could not be read
    FLASH_ROOTFS_YAFFS2 = 0,
    FLASH_ROOTFS_JFFS2,
    FLASH_ROOTFS_SQUASHFS,
    FLASH_ROOTFS_UBI,  // none of the three words
};

// The root file system of the board from its probes (the package writer's; the raw image writer does not
// ask).
int FLASH_ProbeRootfs();

// The way iWriter writes the target pszDev of pstLayout (a flash of type ulFlashType) on a board whose
// root file system is iRootfs (FLASH_ROOTFS_E; the raw image writer ignores it). FLASH_WAY_E, or -1
// for a NAND write of the package writer when the root file system is unknown.
int FLASH_ChooseWay(const FLASH_LAYOUT_S* pstLayout, int iWriter, const char* pszDev, uint32_t ulFlashType,
                    int iRootfs);
