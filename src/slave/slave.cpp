// Slave board update: the slave kernel, program and boot loader, after the main components.
#include "slave/slave.h"

#include "flash/writer.h"
#include "package/package.h"
#include "runtime/progress.h"
#include "runtime/report.h"
#include "runtime/request.h"

const UPDATE_SLAVE_ROW_S g_astSlaveRows[UPDATE_SLAVE_ROW_COUNT] = {
    {UPDATE_TYPE_UIMAGE | UPDATE_TYPE_SLAVE_KERNEL, PART_SLOT_SLAVE_KERNEL, PART_INFO_SLAVE_KERNEL,
     "update slave uImage......", "update slave uImage failed.", 90},
    {UPDATE_TYPE_PROGRAM | UPDATE_TYPE_SLAVE_PROGRAM, PART_SLOT_SLAVE_PROGRAM, PART_INFO_SLAVE_PROGRAM,
     "update slave program......", "update slave program failed.", 95},
    {UPDATE_TYPE_UBOOT | UPDATE_TYPE_SLAVE_UBOOT, PART_SLOT_SLAVE_UBOOT, PART_INFO_SLAVE_UBOOT,
     "loading slave u-boot.bin....", "update uboot failed.", 0},
};

int UPDATE_UpdateSlave(uint32_t ulFlags, const char* pszBinFile, const UPDATE_FILE_STRUCT_S* pstFileStruct,
                       const FLASH_LAYOUT_S* pstLayout) {
    for (const UPDATE_SLAVE_ROW_S& stStep : g_astSlaveRows) {
        uint32_t ulSize = pstLayout->pstPartInfo[stStep.ulPartInfo].ulSize;
        if ((ulFlags & stStep.ulMask) != 0 && ulSize != 0) {
            UPDATE_LOG(MOD_UPDATE, "%s", stStep.pszAnnounce);
            const FLASH_PART_S& stPart = pstLayout->astPart[stStep.ulSlot];
            const UPDATE_FILE_STRUCT_S& stFile = pstFileStruct[stPart.ulImageIndex];
            UPDATE_LOG_ONLY(MOD_UPDATE, "read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n",
                            stFile.FileName, static_cast<int>(stFile.FileLength),
                            static_cast<int>(stFile.FileOffset), static_cast<int>(stFile.FlashOffset));
            int iRet = 0;
            if (stFile.FileLength == 0) {
                // The package carries no such image: the partition keeps what it holds.
                UPDATE_LOG(MOD_UPDATE, "no image in the package, %s left as it is\n",
                           stPart.pszDev != nullptr ? stPart.pszDev : "the partition");
            } else {
                iRet = UPDATE_WriteFlash(stPart.pszDev, pszBinFile, ulSize, pstLayout->ulFlashType,
                                         stFile.FileOffset, stFile.FileLength, stFile.FlashOffset);
            }
            if (iRet != 0) {
                UPDATE_LOG_ONLY(MOD_UPDATE, "%s", stStep.pszFailure);
                return iRet;
            }
        }
        if (stStep.ulRate != 0) {
            UPDATE_SetUpdateRate(stStep.ulRate);
        }
    }
    return 0;
}
