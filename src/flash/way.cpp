// The ways of writing a partition and the choice of one for a target.
#include "flash/way.h"

#include <cstring>

#include "runtime/device.h"
#include "runtime/rootfs.h"

namespace {

constexpr FLASH_WAY_S kWays[FLASH_WAY_COUNT] = {
    {FLASH_WAY_NOR_COPY, "flashcp", FLASH_CMD_NONE, FLASH_CMD_NOR_WRITE, false, false, true, true, nullptr,
     false},
    {FLASH_WAY_NOR_ERASE, "flash_eraseall", FLASH_CMD_NOR_CONFIG, FLASH_CMD_NONE, false, false, false, true,
     nullptr, false},
    {FLASH_WAY_NAND_PAGES, "nandwrite -p", FLASH_CMD_NAND_ERASE, FLASH_CMD_NAND_WRITE_P, true, false, false,
     false, nullptr, false},
    {FLASH_WAY_NAND_OOB, "nandwrite -o", FLASH_CMD_NAND_ERASE, FLASH_CMD_NAND_WRITE_O, true, true, false,
     false, "MTD_PROGRAM", false},
    {FLASH_WAY_NAND_ERASE, "flash_eraseall", FLASH_CMD_NAND_ERASE, FLASH_CMD_NONE, false, false, false, false,
     nullptr, false},
    {FLASH_WAY_NAND_MBOOT, "nandwrite_mboot", FLASH_CMD_NAND_ERASE, FLASH_CMD_NAND_MBOOT, true, false, false,
     false, "MTD_BOOTLOAD", false},
    {FLASH_WAY_UBI_VOLUME, "ubiupdatevol", FLASH_CMD_NAND_ERASE, FLASH_CMD_UBI_TVCONFIG, true, false, false,
     false, "MTD_BOOTLOAD", true},
    {FLASH_WAY_UBI_CONFIG, "rm -rf " DEVICE_RUNTIME_DIR "/*", FLASH_CMD_NONE, FLASH_CMD_NONE, false, false,
     false, false, nullptr, false},
};

// The node of a slot of the layout; a slot without a node matches nothing.
bool IsSlot(const FLASH_LAYOUT_S* pstLayout, uint32_t ulSlot, const char* pszDev) {
    if (pstLayout == nullptr || pszDev == nullptr) {
        return false;
    }
    const char* pszSlotDev = pstLayout->astPart[ulSlot].pszDev;
    return pszSlotDev != nullptr && strcmp(pszSlotDev, pszDev) == 0;
}

}  // namespace

const FLASH_WAY_S& FLASH_GetWay(int iWay) {
    if (iWay < 0 || iWay >= FLASH_WAY_COUNT) {
        return kWays[FLASH_WAY_NAND_PAGES];
    }
    return kWays[iWay];
}

int FLASH_ProbeRootfs() {
    const int iYaffs2 = UPDATE_IsRootfsYaffs2();
    const int iJffs2 = UPDATE_IsRootfsJffs2();
    const int iSquashfs = UPDATE_IsRootfsSquashfs();
    if (iYaffs2 == DEVICE_PROBE_FAILED || iJffs2 == DEVICE_PROBE_FAILED || iSquashfs == DEVICE_PROBE_FAILED) {
        return FLASH_ROOTFS_UNKNOWN;
    }
    if (iYaffs2 == 0) {
        return FLASH_ROOTFS_YAFFS2;
    }
    if (iJffs2 == 0) {
        return FLASH_ROOTFS_JFFS2;
    }
    if (iSquashfs == 0) {
        return FLASH_ROOTFS_SQUASHFS;
    }
    return FLASH_ROOTFS_UBI;
}

int FLASH_ChooseWay(const FLASH_LAYOUT_S* pstLayout, int iWriter, const char* pszDev, uint32_t ulFlashType,
                    int iRootfs) {
    const bool bPackage = iWriter == FLASH_WRITER_PACKAGE;
    const bool bConfig = IsSlot(pstLayout, PART_SLOT_CONFIG, pszDev);
    if (ulFlashType == FLASH_TYPE_NOR) {
        return bConfig ? FLASH_WAY_NOR_ERASE : FLASH_WAY_NOR_COPY;
    }
    const bool bProgramOrActivex =
        IsSlot(pstLayout, PART_SLOT_PROGRAM, pszDev) || IsSlot(pstLayout, PART_SLOT_ACTIVEX, pszDev);
    if (!bPackage) {
        if (bConfig) {
            return FLASH_WAY_NAND_ERASE;
        }
        return bProgramOrActivex ? FLASH_WAY_NAND_OOB : FLASH_WAY_NAND_PAGES;
    }
    if (iRootfs == FLASH_ROOTFS_UNKNOWN) {
        return -1;
    }
    const bool bUbi = iRootfs == FLASH_ROOTFS_UBI;
    if (bConfig) {
        return bUbi ? FLASH_WAY_UBI_CONFIG : FLASH_WAY_NAND_ERASE;
    }
    if (bUbi && IsSlot(pstLayout, PART_SLOT_UBOOT, pszDev)) {
        return FLASH_WAY_NAND_MBOOT;
    }
    if (bUbi && IsSlot(pstLayout, PART_SLOT_TVCONFIG, pszDev)) {
        return FLASH_WAY_UBI_VOLUME;
    }
    if (iRootfs == FLASH_ROOTFS_YAFFS2 && bProgramOrActivex) {
        return FLASH_WAY_NAND_OOB;
    }
    return FLASH_WAY_NAND_PAGES;
}
