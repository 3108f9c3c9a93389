// The flash writers as the device runs them: with its layout in force, while no reboot is under way.
#include "flash/writer.h"
#include "runtime/flash_guard.h"
#include "runtime/report.h"

namespace {

// The device's writers write on the layout of the run in force.
const FLASH_LAYOUT_S* LayoutInForce() {
    return g_pstFlashLayout;
}

int Write(int iWriter, const char* pszDev, const char* pszFile, uint32_t ulPartSize, uint32_t ulFlashType,
          uint32_t ulFileOffset, uint32_t ulLength, uint32_t ulFlashOffset) {
    const FLASH_WRITE_ARGS_S stArgs = {pszDev,       pszFile,  ulPartSize,   ulFlashType,
                                       ulFileOffset, ulLength, ulFlashOffset};
    UPDATE_FlashWriteScope stWrite;
    if (!stWrite.Allowed()) {
        UPDATE_LOG(MOD_UPDATE, "reboot under way: no flash write starts, mtd:%s\n",
                   pszDev != nullptr ? pszDev : "");
        return -1;
    }
    return FLASH_Write(LayoutInForce(), iWriter, stArgs);
}

}  // namespace

int UPDATE_WriteFlash(const char* pszDev, const char* pszFile, uint32_t ulPartSize, uint32_t ulFlashType,
                      uint32_t ulFileOffset, uint32_t ulLength, uint32_t ulFlashOffset) {
    return Write(FLASH_WRITER_PACKAGE, pszDev, pszFile, ulPartSize, ulFlashType, ulFileOffset, ulLength,
                 ulFlashOffset);
}

int UPDATE_WriteFlashDirect(const char* pszDev, const char* pszFile, uint32_t ulPartSize,
                            uint32_t ulFlashType, uint32_t ulFileOffset, uint32_t ulLength,
                            uint32_t ulFlashOffset) {
    return Write(FLASH_WRITER_DIRECT, pszDev, pszFile, ulPartSize, ulFlashType, ulFileOffset, ulLength,
                 ulFlashOffset);
}

int UPDATE_WritePlanned(int iWay, const FLASH_WRITE_ARGS_S& stArgs) {
    UPDATE_FlashWriteScope stWrite;
    if (!stWrite.Allowed()) {
        UPDATE_LOG(MOD_UPDATE, "no flash write starts any more, mtd:%s\n",
                   stArgs.pszDev != nullptr ? stArgs.pszDev : "");
        return -1;
    }
    return FLASH_RunWay(LayoutInForce(), FLASH_WRITER_PACKAGE, iWay, stArgs);
}
