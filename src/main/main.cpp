// Process entry of the multi-call program: applet choice and the phases of one update run.
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "applets/flash_eraseall.h"
#include "applets/flashcp.h"
#include "engine/confirm.h"
#include "engine/direct_load.h"
#include "engine/worker.h"
#include "flash/layout.h"
#include "flash/prepare.h"
#include "flash/writer.h"
#include "main/relocate.h"
#include "package/sign/signature.h"
#include "run/ram_copy.h"
#include "run/reboot.h"
#include "run/request_parse.h"
#include "run/run_lock.h"
#include "run/start_record.h"
#include "run/supervise.h"
#include "runtime/clean.h"
#include "runtime/exec.h"
#include "runtime/flash_guard.h"
#include "runtime/progress.h"
#include "runtime/report.h"
#include "runtime/request.h"
#include "runtime/run_context.h"
#include "runtime/run_dir.h"
#include "version/identity.h"

namespace {

int UPDATE_Main(int argc, char* argv[]);

using APPLET_MAIN_PF = int (*)(int argc, char* argv[]);

struct APPLET_S {
    const char* pszName;
    APPLET_MAIN_PF pfnMain;
};

// Searched in this order by exact name.
const APPLET_S g_astApplets[] = {
    {"update", UPDATE_Main},
    {"flashcp", flashcp_main},
    {"flash_eraseall", flash_eraseall_main},
};

using ParamPtr = std::unique_ptr<UPDATE_PARAM_S>;

// Prints what a request without components asks for.
void ShowInfo(uint16_t usInfoType) {
    switch (usInfoType) {
        case UPDATE_INFO_INNER_VERSION:
            UPDATE_ShowVersion(UPDATE_INFO_INNER_VERSION);
            break;
        case 1:
        case UPDATE_INFO_VERSION:
            UPDATE_ShowVersion(UPDATE_INFO_VERSION);
            break;
        case UPDATE_INFO_USAGE:
            UPDATE_PrintUsage();
            break;
        default:
            break;
    }
}

// The instance guard: true when this run holds the updaters' lock; false after the message that
// another run is going on (or that the lock cannot be had).
bool LockThisRun() {
    int iRet = UPDATE_LockRun();
    if (iRet == UPDATE_LOCK_BUSY) {
        UPDATE_CONSOLE("Update is running, please wait.");
    }
    return iRet == 0;
}

// The run's private directory, from the lock to the end of the process that made it (the RAM copy
// continues in it, the package's updater works in it).
class RunDirLife {
  public:
    RunDirLife() : m_bOpen(UPDATE_OpenRunDir() == 0) {}
    ~RunDirLife() { UPDATE_RemoveRunDir(); }
    RunDirLife(const RunDirLife&) = delete;
    RunDirLife& operator=(const RunDirLife&) = delete;
    bool Open() const { return m_bOpen; }

  private:
    bool m_bOpen;
};

// Completion report and reboot decision of the run's tail; releases the request and closes the log.
int FinishRun(ParamPtr pstParam, int iRet) {
    UPDATE_UnlockFlash();
    if (iRet == 0) {
        UPDATE_ReportResult(pstParam.get());
        if (pstParam->RebootFlag == 1 && pstParam->CheckFlag == 0) {
            UPDATE_LOG(MOD_UPDATE, "Update success. System reboot now...");
            FUNC_Reboot();
        }
    } else if (pstParam->RebootFlag == 1) {
        FUNC_Reboot();
    }
    if (iRet == UPDATE_WATCH_STALLED) {
        // The worker may still be running: its request and the log stay valid until the process ends.
        pstParam.release();
        return iRet;
    }
    pstParam.reset();
    UPDATE_CloseLog();
    return iRet;
}

// From the open log to the end of an update run.
int RunUpdate(int argc, char* argv[], ParamPtr pstParam) {
    UPDATE_CloseLog();
    if (UPDATE_OpenLog(UPDATE_LOG_FILE) == nullptr) {
        UPDATE_CONSOLE("Open log file %s failed\n", UPDATE_LOG_FILE);
    }
    UPDATE_LogStartInfo(argc, argv, pstParam.get());

    int iRet = UPDATE_CheckRemoteAddr(pstParam.get());
    if (iRet != 0) {
        pstParam.reset();
        UPDATE_CloseLog();
        return iRet;
    }

    if (pstParam->DebugFlag == 1) {
        // nothing has been fetched or written yet: a refused load needs no reboot
        if ((iRet = UPDATE_CheckRawImageAllowed()) != 0) {
            pstParam.reset();
            UPDATE_CloseLog();
            return iRet;
        }
        // A raw boot loader is written only with the operator's yes, asked before anything is fetched
        // or stopped: a no ends the run as a refused load.
        const LOAD_IMAGE_KIND_S* pstKind = UPDATE_PickImageKind(pstParam->UpdateType);
        if (pstKind != nullptr && pstKind->ulBit == UPDATE_TYPE_UBOOT) {
            UPDATE_LOG(MOD_UPDATE, "warning: it will be a risk to update u-boot!");
            if (UPDATE_ConfirmUpdate() != 0) {
                UPDATE_LOG(MOD_UPDATE, "\r\nuser quit updating u-boot.bin!");
                pstParam.reset();
                UPDATE_CloseLog();
                return -1;
            }
        }
        iRet = UPDATE_LoadImage(pstParam.get());
        if (iRet == 0) {
            return FinishRun(std::move(pstParam), 0);
        }
        UPDATE_LOG(MOD_UPDATE, "load or update failed!");
        if (UPDATE_IsFlashIncomplete() == 1) {
            // The image's partition was erased and not written whole: the failure stays on record,
            // an image that lay on the device stays (a fetched one goes with the run's directory),
            // and the board is not restarted into that partition.
            UPDATE_ReportFailure(iRet);
            pstParam.reset();
            UPDATE_CloseLog();
            return UPDATE_EXIT_FLASH_INCOMPLETE;
        }
        pstParam.reset();
        UPDATE_CloseLog();
        UPDATE_CleanFiles();
        UPDATE_RequestLoadFailedReboot();
        return iRet;
    }

    // g_UpdateMutex is initialised once, with its definition: set up again it could be taken already.
    if (UPDATE_CreateThread(UPDATE_LoadUpdate, pstParam.get()) != 0) {
        UPDATE_LOG(MOD_UPDATE, "load or update failed!");
        const bool bCheck = pstParam->CheckFlag == 1;
        pstParam.reset();
        UPDATE_CloseLog();
        if (!bCheck) {
            FUNC_Reboot();
        }
        return -1;
    }

    iRet = UPDATE_WatchUpdate();
    if (iRet != 0) {
        if (UPDATE_IsFlashIncomplete() == 1) {
            // Erased and not written whole: the package stays, and the board is not restarted into it.
            UPDATE_LOG(MOD_UPDATE, "Update failed, %s is left without a whole image. No reboot.\n",
                       UPDATE_FlashIncompleteDev());
            pstParam->RebootFlag = 0;
        } else if (pstParam->CheckFlag == 0) {
            UPDATE_LOG(MOD_UPDATE, "Update failed. System reboot soon...");
            pstParam->RebootFlag = 1;
        } else {
            UPDATE_LOG(MOD_UPDATE, "load or update failed!err:%d\n", iRet);
            pstParam->RebootFlag = 0;
            UPDATE_CleanFiles();
        }
    }
    iRet = FinishRun(std::move(pstParam), iRet);
    return iRet != 0 && UPDATE_IsFlashIncomplete() == 1 ? UPDATE_EXIT_FLASH_INCOMPLETE : iRet;
}

// The program's own entry, also the handler of the "update" applet.
int UPDATE_Main(int argc, char* argv[]) {
    char szWords[UPDATE_PARA_LEN];
    memset(szWords, 0, sizeof(szWords));
    memset(&g_stUpdateProgress, 0, sizeof(g_stUpdateProgress));
    memset(&g_stDownloadStat, 0, sizeof(g_stDownloadStat));
    // memory pressure may end other processes, never a flash write halfway
    UPDATE_ShieldFlashWrites();

    if (FLASH_InitLayout(&g_pstFlashLayout) != 0) {
        return -1;
    }
    if (argc <= 1) {
        UPDATE_PrintUsage();
        return -1;
    }
    if (argv[1][0] != '-') {
        for (const APPLET_S& stApplet : g_astApplets) {
            if (strcmp(stApplet.pszName, argv[1]) == 0) {
                return stApplet.pfnMain(argc - 1, argv + 1);
            }
        }
    }

    ParamPtr pstParam(new (std::nothrow) UPDATE_PARAM_S);
    if (!pstParam) {
        FUNC_Reboot();
        return -1;
    }
    memset(pstParam.get(), 0, sizeof(UPDATE_PARAM_S));
    int iRet = UPDATE_ParseParam(argc, argv, pstParam.get(), szWords);
    if (iRet == UPDATE_PARSE_INVALID) {
        return -1;
    }
    g_stRunContext.stRequest = *pstParam;
    if (iRet != UPDATE_PARSE_OK) {
        // The package's updater that this path starts writes like any run: one at a time.
        if (!LockThisRun()) {
            return -1;
        }
        RunDirLife stRunDir;
        if (!stRunDir.Open()) {
            return -1;
        }
        return RelocateUpdate(pstParam.get(), szWords);
    }
    if (pstParam->FixFlag == 1) {
        return UPDATE_FixHook(static_cast<uint8_t>(pstParam->FixValue));
    }
    if (pstParam->UpdateType == 0) {
        ShowInfo(pstParam->InfoType);
        pstParam.reset();
        fflush(stdout);
        return 0;
    }

    // The lock comes before the RAM copy, which another run may be running from; the copy takes it
    // over, and so does a relaunched updater of this run.
    if (!LockThisRun()) {
        return -1;
    }
    RunDirLife stRunDir;
    if (!stRunDir.Open()) {
        return -1;
    }
    if (UPDATE_RunFromRam(argv) != 0) {
        // A check stops nothing, not even the board.
        const bool bCheck = pstParam->CheckFlag == 1;
        pstParam.reset();
        if (!bCheck) {
            FUNC_Reboot();
        }
        return -1;
    }
    return RunUpdate(argc, argv, std::move(pstParam));
}

}  // namespace

int main(int argc, char* argv[]) {
    return UPDATE_Main(argc, argv);
}
