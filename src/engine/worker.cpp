// The update worker: carries one package update from the fetch to the installed components.
#include "engine/worker.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/confirm.h"
#include "engine/env_check.h"
#include "engine/installer.h"
#include "fetch/remote.h"
#include "flash/layout.h"
#include "package/sign/signature.h"
#include "run/clean.h"
#include "run/supervise.h"
#include "runtime/exec.h"
#include "runtime/progress.h"
#include "runtime/report.h"
#include "runtime/shell_quote.h"
#include "runtime/text.h"
#include "runtime/unique_file.h"
#include "runtime/unique_heap.h"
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

const UPDATE_WORKER_OPS_S g_stDeviceWorkerOps = [] {
    UPDATE_WORKER_OPS_S stOps{};
    stOps.pfnKillDaemon = FUNC_KillDaemon;
    stOps.pfnGetVersionInfo = UPDATE_GetVersionInfo;
    stOps.pfnGetFileStruct = UPDATE_GetFileStruct;
    stOps.pfnConfirmUpdate = UPDATE_ConfirmUpdate;
    stOps.pfnCheckUpdateValid = UPDATE_CheckUpdateValid;
    stOps.pfnEnvNeedUpdate = UPDATE_EnvNeedUpdate;
    stOps.pfnRewriteEnv = UPDATE_RewriteEnv;
    stOps.pfnCheckCrc = UPDATE_CheckCrc;
    stOps.pfnDispatch = UPDATE_DispatchComponents;
    stOps.pfnSetUpdateRate = UPDATE_SetUpdateRate;
    stOps.pfnSetProgressState = UPDATE_SetProgressState;
    stOps.pfnReportFailure = UPDATE_ReportFailure;
    stOps.pfnWriteUpdateRecord = UPDATE_WriteUpdateRecord;
    stOps.pfnCleanFiles = UPDATE_CleanFiles;
    stOps.pfnCleanPackage = UPDATE_CleanPackage;
    stOps.pfnCheckImages = UPDATE_CheckRequestedImagesInForce;
    stOps.pfnHasUpdater = UPDATE_PackageHasUpdaterInForce;
    stOps.pfnRunImages = UPDATE_RunImagesInForce;
    stOps.pfnCheckSignature = UPDATE_CheckPackageSignature;
    return stOps;
}();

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

int UPDATE_WriteUpdateRecordAt(const char* pszPath, const char* pszPrevVersion, const char* pszImageVersion) {
    UPDATE_File fp(fopen(pszPath, "w+"));
    if (!fp) {
        UPDATE_CONSOLE("Open recent update log file %s failed\n", pszPath);
        return -1;
    }
    fprintf(fp.get(), "Previous Verion: %s\n", pszPrevVersion);
    fprintf(fp.get(), "Upgraded Verion: %s\n", pszImageVersion);
    fflush(fp.get());
    // The device's path is a plain word, so its command reads "date>>/var/runtime/log/update_record.log".
    std::string strCmd = std::string("date>>") + FUNC_QuoteShellWord(pszPath);
    FUNC_System(strCmd.c_str());
    return 0;
}

void UPDATE_WriteUpdateRecord(const char* pszImageVersion) {
    char szPubVersion[UPDATE_VERSION_LEN] = "Unknown";
    char szInnVersion[UPDATE_VERSION_LEN] = "Unknown";
    char szBuildDate[UPDATE_BUILD_DATE_LEN] = {0};
    char szBuildTime[UPDATE_BUILD_TIME_LEN] = {0};
    UPDATE_GetCurrentVersion(szPubVersion, szInnVersion, szBuildDate, szBuildTime);
    UPDATE_WriteUpdateRecordAt(UPDATE_RECORD_FILE, szInnVersion, pszImageVersion);
}

void UPDATE_RunUpdate(const UPDATE_PARAM_S* pstParam, uint32_t ulSupportMask,
                      const UPDATE_WORKER_OPS_S* pstOps) {
    // 1. The request's fields, the working buffers.
    const uint32_t ulUpdateType = pstParam->UpdateType;
    const uint16_t usTransType = pstParam->TransType;
    const uint16_t usForceFlag = pstParam->ForceFlag;
    const uint16_t usCheckFlag = pstParam->CheckFlag;
    char szHead[UPDATE_PKG_HEAD_SIZE + 1];  // one byte more, so that the head always reads as a text
    char szFetchName[UPDATE_PACKAGE_PATH_LEN];
    char szPackagePath[UPDATE_PACKAGE_PATH_LEN];
    memset(szHead, 0, sizeof(szHead));
    memset(szFetchName, 0, sizeof(szFetchName));
    memset(szPackagePath, 0, sizeof(szPackagePath));
    UPDATE_LOG_ONLY(MOD_UPDATE, "UPDATE_LoadUpdate\n");

    // 2. A network fetch needs the recorder stopped first.
    if ((usTransType == UPDATE_TRANS_TFTP || usTransType == UPDATE_TRANS_FTP) && g_bDaemonKilled == 0) {
        pstOps->pfnKillDaemon();
    }

    // 3.-4. The compatibility list, the package's names.
    UPDATE_HeapPtr<char> pszCompatList(static_cast<char*>(malloc(UPDATE_PKG_COMPAT_SIZE)));
    if (!pszCompatList) {
        UPDATE_LOG(MOD_UPDATE, "compare version failed.");
        pstOps->pfnReportFailure(-1);
        return;
    }
    memset(pszCompatList.get(), 0, UPDATE_PKG_COMPAT_SIZE);
    UPDATE_GetPackagePath(pstParam, szFetchName, szPackagePath);

    // 5. Fetch and version block.
    int iRet =
        pstOps->pfnGetVersionInfo(usTransType, pstParam->RemoteAddr, pstParam->UserName, pstParam->Password,
                                  szFetchName, pstParam->CloudUrl, szHead, pszCompatList.get());
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "compare version failed.");
        pstOps->pfnReportFailure(iRet);
        return;
    }

    // 6. The sub-image table.
    UPDATE_HeapPtr<UPDATE_FILE_STRUCT_S> pstFileStruct(pstOps->pfnGetFileStruct(szPackagePath));
    if (!pstFileStruct) {
        UPDATE_LOG(MOD_UPDATE, "update failed! please try again!");
        pstOps->pfnReportFailure(-1);
        return;
    }

    // A requested component that the package does not carry ends the update before anything changes.
    if (usCheckFlag != 1 && pstOps->pfnCheckImages(ulUpdateType, pstFileStruct.get()) != 0) {
        pstOps->pfnReportFailure(-1);
        return;
    }

    // 7. A boot loader update is confirmed by the operator in the process that writes it: a first run
    // leaves the question to the relaunched updater only when the package carries one (a first run's
    // check writes nothing and asks nothing, as before).
    const bool bFirstRun = (ulUpdateType & UPDATE_TYPE_UPDATE) != 0;
    const bool bRelaunch = bFirstRun && pstOps->pfnHasUpdater(pstFileStruct.get()) == 1;
    if ((ulUpdateType & UPDATE_TYPE_UBOOT) != 0 && !bRelaunch && !(bFirstRun && usCheckFlag == 1)) {
        UPDATE_LOG(MOD_UPDATE, "warning: it will be a risk to update u-boot!");
        if (pstOps->pfnConfirmUpdate() != 0) {
            UPDATE_LOG(MOD_UPDATE, "\r\nuser quit updating u-boot.bin!");
            pstOps->pfnReportFailure(-1);
            return;
        }
    }

    // 8. The validity gate.
    uint32_t ulCrc = 0;
    iRet = pstOps->pfnCheckUpdateValid(usForceFlag, szHead, pszCompatList.get(), &ulCrc);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "check update valid failed.");
        pstOps->pfnReportFailure(iRet);
        return;
    }

    // A board that holds trusted keys takes only a package that one of them signed, forced or not, and
    // decides it before anything is written or started. The hashes are those of the sub-images the run
    // reads, and the CRC is computed in the same pass.
    int iCrcOk = 0;
    const uint32_t ulImages =
        pstOps->pfnRunImages(ulUpdateType, usCheckFlag == 1 ? 1 : 0, pstFileStruct.get());
    iRet = pstOps->pfnCheckSignature(szPackagePath, ulImages, usForceFlag != 1 ? 1 : 0, ulCrc, &iCrcOk);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "check update signature failed.");
        pstOps->pfnReportFailure(iRet);
        return;
    }

    // 9. The boot environment follows the boot loader, in the process that writes it and never in a
    // check, which writes nothing.
    if ((ulUpdateType & UPDATE_TYPE_UBOOT) != 0 && usCheckFlag != 1 && !bRelaunch) {
        if (pstOps->pfnEnvNeedUpdate() == 1) {
            iRet = pstOps->pfnRewriteEnv();
            if (iRet != 0) {
                UPDATE_LOG(MOD_UPDATE, "\nfailed to update back env iRet %d.\n", iRet);
                pstOps->pfnReportFailure(-1);
                return;
            }
            UPDATE_LOG(MOD_UPDATE, "\nsuccess to update envcrc bakenvcrc. ");
        } else {
            UPDATE_LOG(MOD_UPDATE, "\nno need to update envcrc bakenvcrc. ");
        }
    }

    // 10.
    pszCompatList.reset();

    // 11. Check mode verifies the package and installs nothing.
    if (usCheckFlag == 1) {
        if (iCrcOk == 1 || pstOps->pfnCheckCrc(ulCrc, szPackagePath) == 0) {
            pstFileStruct.reset();
            pstOps->pfnSetProgressState(0, 0, 1);
            return;
        }
        UPDATE_LOG(MOD_UPDATE, "update check crc failed.");
        pstFileStruct.reset();
        pstOps->pfnCleanFiles();
        pstOps->pfnReportFailure(-4);
        return;
    }

    // 12.
    if (g_bDaemonKilled == 0) {
        pstOps->pfnKillDaemon();
    }

    // 13. The installation.
    UPDATE_TASK_S stTask;
    memset(&stTask, 0, sizeof(stTask));
    stTask.pstParam = pstParam;
    stTask.pszBinFile = szPackagePath;
    stTask.pstFileStruct = pstFileStruct.get();
    stTask.ulCrc = ulCrc;
    stTask.ulCrcChecked = iCrcOk == 1 ? 1 : 0;
    iRet = pstOps->pfnDispatch(&stTask);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "update failed! please try again!, ulRet=%d\n", iRet);
        pstFileStruct.reset();
        pstOps->pfnReportFailure(iRet);
        return;
    }

    // 14. Done as far as the watch is concerned.
    pstOps->pfnSetUpdateRate(99);
    pstOps->pfnSetUpdateRate(100);

    // 15. A complete update leaves a record of the versions.
    if (((ulSupportMask ^ ulUpdateType) & UPDATE_TYPE_ALL) == 0) {
        pstOps->pfnWriteUpdateRecord(szHead);
    }

    // 16.
    UPDATE_LOG(MOD_UPDATE, "done!");
    pstFileStruct.reset();
    pstOps->pfnCleanPackage();
}

void* UPDATE_LoadUpdate(void* pvParam) {
    WorkerLife life;
    // The worker's own copy: the request may go away while the last steps still run.
    UPDATE_PARAM_S stParam;
    memcpy(&stParam, pvParam, sizeof(stParam));
    uint32_t ulSupportMask = g_pstFlashLayout != nullptr ? g_pstFlashLayout->ulSupportMask : 0;
    UPDATE_RunUpdate(&stParam, ulSupportMask, &g_stDeviceWorkerOps);
    return nullptr;
}
