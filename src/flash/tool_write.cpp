// The writes of the board's own flash tools, inside the flash-write guard.
#include "flash/tool_write.h"

#include "runtime/exec.h"
#include "runtime/flash_guard.h"
#include "runtime/report.h"

int FLASH_RunToolWrite(const char* pszCmd) {
    UPDATE_FlashWriteScope stWrite;
    if (!stWrite.Allowed()) {
        UPDATE_LOG(MOD_UPDATE, "reboot under way: not run: %s\n", pszCmd);
        return -1;
    }
    return FUNC_System(pszCmd);
}
