// The relocation path: handing a whole run over to the updater that a package carries.
#include "main/relocate.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/relaunch.h"
#include "engine/relaunch_para.h"
#include "engine/worker.h"
#include "fetch/location.h"
#include "fetch/remote.h"
#include "flash/layout.h"
#include "package/head.h"
#include "package/package.h"
#include "package/sign/signature.h"
#include "package/trusted_package.h"
#include "run/request_parse.h"
#include "run/supervise.h"
#include "runtime/device.h"
#include "runtime/exec.h"
#include "runtime/own_file.h"
#include "runtime/report.h"
#include "runtime/run_dir.h"
#include "runtime/self_exe.h"
#include "runtime/shell_quote.h"
#include "runtime/unique_heap.h"

namespace {

using FileStructPtr = UPDATE_HeapPtr<UPDATE_FILE_STRUCT_S>;

// Highest transfer code a request may carry.
constexpr uint16_t kMaxTransType = 5;

// The package's updater, when this process is one: it must never relaunch again.
bool IsRelaunchedUpdater() {
    char szPath[UPDATE_EXE_PATH_LEN];
    return UPDATE_ReadExeLink(DEVICE_PROC_SELF_EXE, szPath) == 0 && UPDATE_StagedBusybox()[0] != '\0' &&
           strcmp(szPath, UPDATE_StagedBusybox()) == 0;
}

// The CRC that the package's head expects: 0 and *pulCrc, or -1 when the head cannot be read.
int HeadCrc(const char* pszBinFile, uint32_t* pulCrc) {
    char szHead[UPDATE_VERSION_HEAD_LEN] = {};
    std::unique_ptr<char[]> compat(new char[UPDATE_COMPAT_LIST_LEN]());
    if (UPDATE_ReadVersionBlock(pszBinFile, szHead, compat.get()) != 0) {
        return -1;
    }
    UPDATE_PKG_HEAD_S stHead{};
    UPDATE_ParseHead(szHead, sizeof(szHead), &stHead);
    *pulCrc = stHead.ulCrc;
    return 0;
}

}  // namespace

int RelocateUpdate(UPDATE_PARAM_S* pstParam, const char* pszWords) {
    if (IsRelaunchedUpdater()) {
        // The package's updater does not know these words either; relaunching again would only repeat.
        UPDATE_LOG(MOD_UPDATE, "unknown options for the relaunched updater: %s\n", pszWords);
        UPDATE_LOG(MOD_UPDATE, "RelocateUpdate failed.");
        UPDATE_ReportFailure(-1);
        return -1;
    }
    if (pstParam->TransType > kMaxTransType) {
        UPDATE_PrintUsage();
        return -1;
    }
    int iRet = UPDATE_CheckRemoteAddr(pstParam);
    if (iRet != 0) {
        UPDATE_CloseLog();
        return iRet;
    }

    char szFetchName[UPDATE_PARA_LEN] = {};
    char szBinFile[UPDATE_PARA_LEN] = {};
    UPDATE_GetPackagePath(pstParam, szFetchName, szBinFile);
    iRet = UPDATE_GetRemoteBinFile(pstParam->TransType, pstParam->RemoteAddr, pstParam->UserName,
                                   pstParam->Password, szFetchName, pstParam->CloudUrl);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "Get File failed.");
        UPDATE_ReportFailure(iRet);
        return iRet;
    }

    // The package's updater is extracted from and run out of a file that nobody else can change.
    if (PKG_UseTrustedPackage(szBinFile, sizeof(szBinFile)) < 0) {
        UPDATE_LOG(MOD_UPDATE, "RelocateUpdate failed.");
        UPDATE_ReportFailure(-1);
        return -1;
    }
    FileStructPtr table(UPDATE_GetFileStruct(szBinFile));
    if (!table) {
        UPDATE_LOG(MOD_UPDATE, "update failed! please try again!");
        UPDATE_ReportFailure(-1);
        return -1;
    }
    const uint32_t ulUpdaterIndex =
        g_pstFlashLayout->astPart[PART_SLOT_ACTIVEX].ulImageIndex + UPDATE_PKG_UPDATER_FROM_ACTIVEX;
    const UPDATE_FILE_STRUCT_S* pstUpdater = &table.get()[ulUpdaterIndex];
    if (pstUpdater->FileLength == 0) {
        UPDATE_LOG(MOD_UPDATE, "RelocateUpdate failed.");
        UPDATE_ReportFailure(0);
        return -1;
    }
    // The package's updater runs with every right of this one: it is only run from an intact package, and
    // on a board with trusted keys only when one of them signed it. The signature check hashes the
    // updater alone, the one sub-image this path reads, in the same pass as the CRC.
    int iCrcOk = 0;
    uint32_t ulHeadCrc = 0;
    const bool bCheckCrc = pstParam->ForceFlag != 1 && HeadCrc(szBinFile, &ulHeadCrc) == 0;
    iRet =
        UPDATE_CheckPackageSignature(szBinFile, 1U << ulUpdaterIndex, bCheckCrc ? 1 : 0, ulHeadCrc, &iCrcOk);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "RelocateUpdate failed.");
        UPDATE_ReportFailure(iRet);
        return iRet;
    }
    if (pstParam->ForceFlag != 1 && iCrcOk != 1 &&
        (!bCheckCrc || UPDATE_CheckCrc(ulHeadCrc, szBinFile) != 0)) {
        UPDATE_LOG(MOD_UPDATE, "update check crc failed.");
        UPDATE_LOG(MOD_UPDATE, "RelocateUpdate failed.");
        UPDATE_ReportFailure(-4);
        return -4;
    }
    iRet = UPDATE_ReplaceUpdate(pstUpdater, szBinFile);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "RelocateUpdate failed.");
        UPDATE_ReportFailure(iRet);
        return iRet;
    }

    char szDir[UPDATE_PARA_LEN] = {};
    iRet = UPDATE_GetBinFileDir(szBinFile, szDir, sizeof(szDir));
    if (iRet != 0) {
        return iRet;
    }
    char szPara[UPDATE_PARA_LEN] = {};
    if (UPDATE_BuildRelaunchPara(pstParam, pszWords, szPara) != 0) {
        UPDATE_LOG(MOD_UPDATE, "options too long for a relaunch: %s\n", pszWords);
        UPDATE_LOG(MOD_UPDATE, "RelocateUpdate failed.");
        UPDATE_ReportFailure(-1);
        return -1;
    }
    return UPDATE_RelaunchUpdate(szDir, szPara);
}
