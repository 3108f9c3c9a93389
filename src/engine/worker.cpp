// The update worker: carries one package update from the fetch to the installed components.
#include "engine/worker.h"

#include <fcntl.h>
#include <unistd.h>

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
#include "package/trusted_package.h"
#include "run/clean.h"
#include "run/supervise.h"
#include "runtime/exec.h"
#include "runtime/files.h"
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

// The board's own parts.
class DeviceWorkerParts : public UPDATE_WorkerDevice {
  public:
    int GetVersionInfo(uint16_t TransType, const char* pszRemoteAddr, const char* pszUserName,
                       const char* pszPassword, const char* pszFetchName, const char* pszUrl, char* pszHead,
                       char* pszCompatList) override {
        return UPDATE_GetVersionInfo(TransType, pszRemoteAddr, pszUserName, pszPassword, pszFetchName, pszUrl,
                                     pszHead, pszCompatList);
    }
    int UseTrustedPackage(char* pszBinFile, size_t ulSize, char* pszHead, char* pszCompatList) override {
        const int iRet = PKG_UseTrustedPackage(pszBinFile, ulSize);
        return iRet == 1 ? UPDATE_ReadVersionBlock(pszBinFile, pszHead, pszCompatList) : iRet;
    }
    UPDATE_FILE_STRUCT_S* GetFileStruct(const char* pszBinFile) override {
        return UPDATE_GetFileStruct(pszBinFile);
    }
    int CheckSignature(const char* pszBinFile, uint32_t ulImages, int iCheckCrc, uint32_t ulCrc,
                       int* piCrcOk) override {
        return UPDATE_CheckPackageSignature(pszBinFile, ulImages, iCheckCrc, ulCrc, piCrcOk);
    }
    int RewriteEnv() override { return UPDATE_RewriteEnv(); }
    int CheckCrc(uint32_t ulCrc, const char* pszBinFile) override {
        return UPDATE_CheckCrc(ulCrc, pszBinFile);
    }
    int Dispatch(UPDATE_TASK_S* pstTask) override { return UPDATE_DispatchComponents(pstTask); }
};

}  // namespace

UPDATE_WorkerDevice*& UPDATE_WorkerDeviceSlot() {
    static DeviceWorkerParts s_stDevice;
    static UPDATE_WorkerDevice* s_pstInForce = &s_stDevice;
    return s_pstInForce;
}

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
    // As fopen's "w+", under the files in force.
    int fd = UPDATE_GetFiles().Open(pszPath, O_RDWR | O_CREAT | O_TRUNC, 0666);
    UPDATE_File fp(fd >= 0 ? fdopen(fd, "w+") : nullptr);
    if (fd >= 0 && !fp) {
        close(fd);
    }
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

void UPDATE_RunUpdate(const UPDATE_PARAM_S* pstParam, uint32_t ulSupportMask) {
    UPDATE_WorkerDevice& stDevice = *UPDATE_WorkerDeviceSlot();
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

    // 2. A network fetch needs the recorder stopped first; a check stops nothing, as it never reboots.
    if ((usTransType == UPDATE_TRANS_TFTP || usTransType == UPDATE_TRANS_FTP) && g_bDaemonKilled == 0 &&
        usCheckFlag != 1) {
        FUNC_KillDaemon();
    }

    // 3.-4. The compatibility list, the package's names.
    UPDATE_HeapPtr<char> pszCompatList(static_cast<char*>(malloc(UPDATE_PKG_COMPAT_SIZE)));
    if (!pszCompatList) {
        UPDATE_LOG(MOD_UPDATE, "compare version failed.");
        UPDATE_ReportFailure(-1);
        return;
    }
    memset(pszCompatList.get(), 0, UPDATE_PKG_COMPAT_SIZE);
    UPDATE_GetPackagePath(pstParam, szFetchName, szPackagePath);

    // 5. Fetch and version block.
    int iRet =
        stDevice.GetVersionInfo(usTransType, pstParam->RemoteAddr, pstParam->UserName, pstParam->Password,
                                szFetchName, pstParam->CloudUrl, szHead, pszCompatList.get());
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "compare version failed.");
        UPDATE_ReportFailure(iRet);
        return;
    }

    // The run reads and writes one package file that no other user can change: a copy of its own when
    // the fetched one is not.
    iRet = stDevice.UseTrustedPackage(szPackagePath, sizeof(szPackagePath), szHead, pszCompatList.get());
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "compare version failed.");
        UPDATE_ReportFailure(-1);
        return;
    }

    // 6. The sub-image table.
    UPDATE_HeapPtr<UPDATE_FILE_STRUCT_S> pstFileStruct(stDevice.GetFileStruct(szPackagePath));
    if (!pstFileStruct) {
        UPDATE_LOG(MOD_UPDATE, "update failed! please try again!");
        UPDATE_ReportFailure(-1);
        return;
    }

    // A requested component that the package does not carry ends the update before anything changes.
    if (usCheckFlag != 1 && UPDATE_CheckRequestedImagesInForce(ulUpdateType, pstFileStruct.get()) != 0) {
        UPDATE_ReportFailure(-1);
        return;
    }

    // 7. A boot loader update is confirmed by the operator in the process that writes it: a first run
    // leaves the question to the relaunched updater only when the package carries one (a first run's
    // check writes nothing and asks nothing, as before).
    const bool bFirstRun = (ulUpdateType & UPDATE_TYPE_UPDATE) != 0;
    const bool bRelaunch = bFirstRun && UPDATE_PackageHasUpdaterInForce(pstFileStruct.get()) == 1;
    if ((ulUpdateType & UPDATE_TYPE_UBOOT) != 0 && !bRelaunch && !(bFirstRun && usCheckFlag == 1)) {
        UPDATE_LOG(MOD_UPDATE, "warning: it will be a risk to update u-boot!");
        if (UPDATE_ConfirmUpdate() != 0) {
            UPDATE_LOG(MOD_UPDATE, "\r\nuser quit updating u-boot.bin!");
            UPDATE_ReportFailure(-1);
            return;
        }
    }

    // 8. The validity gate.
    uint32_t ulCrc = 0;
    iRet = UPDATE_CheckUpdateValid(usForceFlag, szHead, pszCompatList.get(), &ulCrc);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "check update valid failed.");
        UPDATE_ReportFailure(iRet);
        return;
    }

    // A board that holds trusted keys takes only a package that one of them signed, forced or not, and
    // decides it before anything is written or started. The hashes are those of the sub-images the run
    // reads, and the CRC is computed in the same pass.
    int iCrcOk = 0;
    const uint32_t ulImages =
        UPDATE_RunImagesInForce(ulUpdateType, usCheckFlag == 1 ? 1 : 0, pstFileStruct.get());
    iRet = stDevice.CheckSignature(szPackagePath, ulImages, usForceFlag != 1 ? 1 : 0, ulCrc, &iCrcOk);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "check update signature failed.");
        UPDATE_ReportFailure(iRet);
        return;
    }

    // 9. The boot environment follows the boot loader, in the process that writes it and never in a
    // check, which writes nothing.
    if ((ulUpdateType & UPDATE_TYPE_UBOOT) != 0 && usCheckFlag != 1 && !bRelaunch) {
        if (UPDATE_EnvNeedUpdate() == 1) {
            iRet = stDevice.RewriteEnv();
            if (iRet != 0) {
                UPDATE_LOG(MOD_UPDATE, "\nfailed to update back env iRet %d.\n", iRet);
                UPDATE_ReportFailure(-1);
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
        if (iCrcOk == 1 || stDevice.CheckCrc(ulCrc, szPackagePath) == 0) {
            pstFileStruct.reset();
            UPDATE_SetProgressState(0, 0, 1);
            return;
        }
        UPDATE_LOG(MOD_UPDATE, "update check crc failed.");
        pstFileStruct.reset();
        UPDATE_CleanFiles();
        UPDATE_ReportFailure(-4);
        return;
    }

    // 12.
    if (g_bDaemonKilled == 0) {
        FUNC_KillDaemon();
    }

    // 13. The installation.
    UPDATE_TASK_S stTask;
    memset(&stTask, 0, sizeof(stTask));
    stTask.pstParam = pstParam;
    stTask.pszBinFile = szPackagePath;
    stTask.pstFileStruct = pstFileStruct.get();
    stTask.ulCrc = ulCrc;
    stTask.ulCrcChecked = iCrcOk == 1 ? 1 : 0;
    iRet = stDevice.Dispatch(&stTask);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "update failed! please try again!, ulRet=%d\n", iRet);
        pstFileStruct.reset();
        UPDATE_ReportFailure(iRet);
        return;
    }

    // 14. Done as far as the watch is concerned.
    UPDATE_SetUpdateRate(99);
    UPDATE_SetUpdateRate(100);

    // 15. A complete update leaves a record of the versions.
    if (((ulSupportMask ^ ulUpdateType) & UPDATE_TYPE_ALL) == 0) {
        UPDATE_WriteUpdateRecord(szHead);
    }

    // 16.
    UPDATE_LOG(MOD_UPDATE, "done!");
    pstFileStruct.reset();
    UPDATE_CleanPackage();
}

void* UPDATE_LoadUpdate(void* pvParam) {
    WorkerLife life;
    // The worker's own copy: the request may go away while the last steps still run.
    UPDATE_PARAM_S stParam;
    memcpy(&stParam, pvParam, sizeof(stParam));
    uint32_t ulSupportMask = g_pstFlashLayout != nullptr ? g_pstFlashLayout->ulSupportMask : 0;
    UPDATE_RunUpdate(&stParam, ulSupportMask);
    return nullptr;
}
