// The update worker: carries one package update from the fetch to the installed components.
#include "engine/worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/confirm.h"
#include "engine/env_check.h"
#include "engine/installer.h"
#include "engine/plan.h"
#include "engine/plan_check.h"
#include "fetch/remote.h"
#include "flash/layout.h"
#include "flash/way.h"
#include "package/sign/signature.h"
#include "package/trusted_package.h"
#include "runtime/clean.h"
#include "runtime/exec.h"
#include "runtime/files.h"
#include "runtime/progress.h"
#include "runtime/report.h"
#include "runtime/shell_quote.h"
#include "runtime/text.h"
#include "runtime/unique_file.h"
#include "runtime/unique_heap.h"
#include "runtime/worker_state.h"
#include "version/gate.h"
#include "version/identity.h"

namespace {

// Tells the watch that the worker has left its last step, however it ends.
struct WorkerLife {
    WorkerLife() { UPDATE_WorkerBegin(); }
    ~WorkerLife() { UPDATE_WorkerEnd(); }
    WorkerLife(const WorkerLife&) = delete;
    WorkerLife& operator=(const WorkerLife&) = delete;
};

}  // namespace

void UPDATE_GetPackagePath(const UPDATE_PARAM_S* pstParam, char* pszFetchName, char* pszPackagePath) {
    if (pstParam->PathFlag == 1) {
        snprintf(pszFetchName, UPDATE_PACKAGE_PATH_LEN, "%s/%s", pstParam->LocalPath, UPDATE_PACKAGE_NAME);
        if (pstParam->TransType == UPDATE_TRANS_TFTP || pstParam->TransType == UPDATE_TRANS_FTP) {
            UPDATE_CopyText(pszPackagePath, UPDATE_PACKAGE_PATH_LEN, UPDATE_FETCHED_PACKAGE);
        } else {
            UPDATE_CopyText(pszPackagePath, UPDATE_PACKAGE_PATH_LEN, pszFetchName);
        }
        return;
    }
    if (pstParam->TransType == UPDATE_TRANS_MYCLOUD) {
        UPDATE_CopyText(pszFetchName, UPDATE_PACKAGE_PATH_LEN, UPDATE_FETCHED_PACKAGE);
    } else {
        UPDATE_CopyText(pszFetchName, UPDATE_PACKAGE_PATH_LEN, UPDATE_PACKAGE_NAME);
    }
    UPDATE_CopyText(pszPackagePath, UPDATE_PACKAGE_PATH_LEN, UPDATE_FETCHED_PACKAGE);
}

void UPDATE_WriteUpdateRecord(const char* pszImageVersion) {
    char szPubVersion[UPDATE_VERSION_LEN] = "Unknown";
    char szInnVersion[UPDATE_VERSION_LEN] = "Unknown";
    char szBuildDate[UPDATE_BUILD_DATE_LEN] = {0};
    char szBuildTime[UPDATE_BUILD_TIME_LEN] = {0};
    UPDATE_GetCurrentVersion(szPubVersion, szInnVersion, szBuildDate, szBuildTime);
    const char* pszPath = UPDATE_RECORD_FILE;
    // As fopen's "w+", under the files in force.
    int fd = UPDATE_GetFiles().Open(pszPath, O_RDWR | O_CREAT | O_TRUNC, 0666);
    UPDATE_File fp(fd >= 0 ? fdopen(fd, "w+") : nullptr);
    if (fd >= 0 && !fp) {
        close(fd);
    }
    if (!fp) {
        UPDATE_CONSOLE("Open recent update log file %s failed\n", pszPath);
        return;
    }
    fprintf(fp.get(), "Previous Verion: %s\n", szInnVersion);
    fprintf(fp.get(), "Upgraded Verion: %s\n", pszImageVersion);
    fflush(fp.get());
    // The device's path is a plain word, so its command reads "date>>/var/runtime/log/update_record.log".
    std::string strCmd = std::string("date>>") + FUNC_QuoteShellWord(pszPath);
    FUNC_System(strCmd.c_str());
}

namespace {

// One run's working data, owned by the worker.
struct RUN_S {
    RUN_S(const UPDATE_PARAM_S* pstRequest, const FLASH_LAYOUT_S* pstBoardLayout)
        : pstParam(pstRequest), pstLayout(pstBoardLayout) {}
    const UPDATE_PARAM_S* pstParam;
    const FLASH_LAYOUT_S* pstLayout;             // the layout in force, or null when the board has none
    char szHead[UPDATE_PKG_HEAD_SIZE + 1] = {};  // one byte more, so that the head always reads as a text
    char szFetchName[UPDATE_PACKAGE_PATH_LEN] = {};
    char szPackagePath[UPDATE_PACKAGE_PATH_LEN] = {};
    UPDATE_HeapPtr<char> pszCompatList;
    UPDATE_HeapPtr<UPDATE_FILE_STRUCT_S> pstTable;
    std::unique_ptr<UPDATE_PLAN_S> pstPlan;
    uint32_t ulCrc = 0;
    int iCrcOk = 0;
};

bool IsNetworkFetch(uint16_t usTransType) {
    return usTransType == UPDATE_TRANS_TFTP || usTransType == UPDATE_TRANS_FTP;
}

// The package fetched (a network fetch stops the recorder first, a check stops nothing, as it never
// reboots) and its version block read, from a file that no other user can change.
int FetchPackage(RUN_S& stRun) {
    const UPDATE_PARAM_S* pstParam = stRun.pstParam;
    if (IsNetworkFetch(pstParam->TransType) && g_bDaemonKilled == 0 && pstParam->CheckFlag != 1) {
        FUNC_KillDaemon();
    }
    stRun.pszCompatList.reset(static_cast<char*>(malloc(UPDATE_PKG_COMPAT_SIZE)));
    if (!stRun.pszCompatList) {
        UPDATE_LOG(MOD_UPDATE, "compare version failed.");
        return -1;
    }
    memset(stRun.pszCompatList.get(), 0, UPDATE_PKG_COMPAT_SIZE);
    UPDATE_GetPackagePath(pstParam, stRun.szFetchName, stRun.szPackagePath);
    int iRet = UPDATE_GetVersionInfo(pstParam->TransType, pstParam->RemoteAddr, pstParam->UserName,
                                     pstParam->Password, stRun.szFetchName, pstParam->CloudUrl, stRun.szHead,
                                     stRun.pszCompatList.get());
    // The run reads and writes one package file that no other user can change: a copy of its own when
    // the fetched one is not.
    if (iRet == 0) {
        iRet = PKG_UseTrustedPackage(stRun.szPackagePath, sizeof(stRun.szPackagePath));
        // A copy was made: its own version block is the one the run goes by.
        if (iRet == 1) {
            iRet = UPDATE_ReadVersionBlock(stRun.szPackagePath, stRun.szHead, stRun.pszCompatList.get());
        }
    }
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "compare version failed.");
    }
    return iRet;
}

int ReadTable(RUN_S& stRun) {
    stRun.pstTable.reset(UPDATE_GetFileStruct(stRun.szPackagePath));
    if (!stRun.pstTable) {
        UPDATE_LOG(MOD_UPDATE, "update failed! please try again!");
        return -1;
    }
    return 0;
}

// Every write of the run planned, and the plan checked whole: nothing is touched before it passes.
int MakePlan(RUN_S& stRun) {
    if (stRun.pstLayout == nullptr) {
        return -1;
    }
    struct stat stPackage {};
    uint64_t ullSize = 0;
    if (UPDATE_GetFiles().Stat(stRun.szPackagePath, &stPackage) == 0 && stPackage.st_size > 0) {
        ullSize = static_cast<uint64_t>(stPackage.st_size);
    }
    stRun.pstPlan.reset(new (std::nothrow) UPDATE_PLAN_S);
    if (!stRun.pstPlan) {
        return -1;
    }
    UPDATE_BuildPlan(stRun.pstParam, stRun.pstTable.get(), stRun.pstLayout, FLASH_ProbeRootfs(),
                     stRun.szPackagePath, ullSize, stRun.pstPlan.get());
    return UPDATE_CheckPlan(stRun.pstPlan.get(), stRun.pstParam->UpdateType, stRun.pstTable.get(),
                            stRun.pstLayout);
}

// A plan that writes the boot loader in this process goes on only with the operator's yes.
int AskOperator(const RUN_S& stRun) {
    if (!stRun.pstPlan->bAskUboot) {
        return 0;
    }
    UPDATE_LOG(MOD_UPDATE, "warning: it will be a risk to update u-boot!");
    if (UPDATE_ConfirmUpdate() != 0) {
        UPDATE_LOG(MOD_UPDATE, "\r\nuser quit updating u-boot.bin!");
        return -1;
    }
    return 0;
}

int PassGate(RUN_S& stRun) {
    int iRet = UPDATE_CheckUpdateValid(stRun.pstParam->ForceFlag, stRun.szHead, stRun.pszCompatList.get(),
                                       &stRun.ulCrc);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "check update valid failed.");
    }
    stRun.pszCompatList.reset();
    return iRet;
}

// A board that holds trusted keys takes only a package that one of them signed, forced or not, and
// decides it before anything is written or started. The hashes are those of the entries the plan
// reads, and the CRC is computed in the same pass.
int CheckSignature(RUN_S& stRun) {
    int iRet =
        UPDATE_CheckPackageSignature(stRun.szPackagePath, stRun.pstPlan->ulImages,
                                     stRun.pstParam->ForceFlag != 1 ? 1 : 0, stRun.ulCrc, &stRun.iCrcOk);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "check update signature failed.");
    }
    return iRet;
}

// The boot environment follows the boot loader, in the process that writes it and never in a check:
// the plan re-seals it once the boot loader is written and read back.
void DecideReseal(RUN_S& stRun) {
    if (stRun.pstPlan->bCheckOnly || !UPDATE_PlanWritesUboot(stRun.pstPlan.get())) {
        return;
    }
    if (UPDATE_EnvNeedUpdate() == 1) {
        stRun.pstPlan->bReseal = true;
    } else {
        UPDATE_LOG(MOD_UPDATE, "\nno need to update envcrc bakenvcrc. ");
    }
}

// Check mode verifies the package and installs nothing.
int CheckOnly(RUN_S& stRun) {
    if (stRun.iCrcOk == 1 || UPDATE_CheckCrc(stRun.ulCrc, stRun.szPackagePath) == 0) {
        stRun.pstTable.reset();
        UPDATE_SetProgressState(0, 0, 1);
        return 0;
    }
    UPDATE_LOG(MOD_UPDATE, "update check crc failed.");
    stRun.pstTable.reset();
    UPDATE_CleanFiles();
    return -4;
}

// The plan run, step by step.
int Install(RUN_S& stRun) {
    if (g_bDaemonKilled == 0) {
        FUNC_KillDaemon();
    }
    UPDATE_TASK_S stTask;
    memset(&stTask, 0, sizeof(stTask));
    stTask.pstParam = stRun.pstParam;
    stTask.pstLayout = stRun.pstLayout;
    stTask.pszBinFile = stRun.szPackagePath;
    stTask.pstFileStruct = stRun.pstTable.get();
    stTask.ulCrc = stRun.ulCrc;
    stTask.ulCrcChecked = stRun.iCrcOk == 1 ? 1 : 0;
    stTask.pstPlan = stRun.pstPlan.get();
    int iRet = UPDATE_DispatchComponents(&stTask);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "update failed! please try again!, ulRet=%d\n", iRet);
    }
    return iRet;
}

// Done as far as the watch is concerned; a complete update leaves a record of the versions.
void Finish(RUN_S& stRun) {
    UPDATE_SetUpdateRate(99);
    UPDATE_SetUpdateRate(100);
    if (((FLASH_SupportMask(stRun.pstLayout) ^ stRun.pstParam->UpdateType) & UPDATE_TYPE_ALL) == 0) {
        UPDATE_WriteUpdateRecord(stRun.szHead);
    }
    UPDATE_LOG(MOD_UPDATE, "done!");
    stRun.pstTable.reset();
    UPDATE_CleanPackage();
}

}  // namespace

void UPDATE_RunUpdate(const UPDATE_PARAM_S* pstParam, const FLASH_LAYOUT_S* pstLayout) {
    RUN_S stRun(pstParam, pstLayout);
    UPDATE_LOG_ONLY(MOD_UPDATE, "UPDATE_LoadUpdate\n");

    int iRet = FetchPackage(stRun);
    if (iRet == 0) {
        iRet = ReadTable(stRun);
    }
    if (iRet == 0) {
        iRet = MakePlan(stRun);
    }
    if (iRet == 0) {
        iRet = AskOperator(stRun);
    }
    if (iRet == 0) {
        iRet = PassGate(stRun);
    }
    if (iRet == 0) {
        iRet = CheckSignature(stRun);
    }
    if (iRet == 0) {
        DecideReseal(stRun);
        iRet = stRun.pstPlan->bCheckOnly ? CheckOnly(stRun) : Install(stRun);
    }
    if (iRet != 0) {
        // The one failure exit: before the first erase the run ends as it always did; after it the
        // package stays and the partition left is named (see UPDATE_MarkFlashIncomplete).
        UPDATE_ReportFailure(iRet);
        return;
    }
    if (!stRun.pstPlan->bCheckOnly) {
        Finish(stRun);
    }
}

void* UPDATE_LoadUpdate(void* pvParam) {
    WorkerLife life;
    // The worker's own copy: the request may go away while the last steps still run.
    UPDATE_PARAM_S stParam;
    memcpy(&stParam, pvParam, sizeof(stParam));
    UPDATE_RunUpdate(&stParam, g_pstFlashLayout);
    return nullptr;
}
