// The worker's boot environment step: whether this update re-seals the environment, and the re-seal.
#include "engine/env_check.h"

#include "flash/boot_env.h"
#include "runtime/flash_guard.h"
#include "runtime/report.h"
#include "version/gate.h"
#include "version/identity.h"

// Decides from version and board data whether the boot environment needs a re-seal, and carries it
// out on the main and backup devices. Both steps depend on g_szImagePubVersion, which must
// therefore be filled beforehand and stay unchanged between them.
int UPDATE_EnvNeedUpdate() {
    char szUbootVersion[UPDATE_UBOOT_VERSION_LEN] = "Unknown";
    char szBoardType[UPDATE_BOARD_TYPE_LEN] = "Unknown";
    UPDATE_GetUbootVersion(szUbootVersion);
    UPDATE_GetBoardType(szBoardType);
    return UPDATE_EnvDecide(g_szLocalInnerVersion, g_szImagePubVersion, szBoardType, szUbootVersion);
}

int UPDATE_RewriteEnv() {
    UPDATE_FlashWriteScope stWrite;
    if (!stWrite.Allowed()) {
        UPDATE_LOG(MOD_UPDATE, "reboot under way: the environment is not re-sealed");
        return -1;
    }
    return UPDATE_ResealEnv(ENV_DEV_MAIN, ENV_DEV_BACKUP, UPDATE_EnvSize(g_szImagePubVersion), &g_stEnvMtdIo);
}
