// The update worker: carries one package update from the fetch to the installed components.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/dispatch.h"
#include "package/package.h"
#include "runtime/request.h"

// Size of the fetch-name and package-path buffers.
#define UPDATE_PACKAGE_PATH_LEN 512
#define UPDATE_PACKAGE_NAME "Program.bin"
#define UPDATE_FETCHED_PACKAGE "/tmp/Program.bin"
// The record of the last complete update: previous and new version, and the date.
#define UPDATE_RECORD_FILE "/var/runtime/log/update_record.log"

// The worker thread's routine; pvParam is the request (UPDATE_PARAM_S, read only). The worker reads its
// own copy of the request, and the watch waits for its end, so the request need only live until the
// watch is over. Its outcome goes through the progress record; the result is always null.
void* UPDATE_LoadUpdate(void* pvParam);

// Fills the name the fetch is given and the path where the package lies afterwards (both buffers of
// UPDATE_PACKAGE_PATH_LEN bytes).
void UPDATE_GetPackagePath(const UPDATE_PARAM_S* pstParam, char* pszFetchName, char* pszPackagePath);

// Reads the running versions and writes the update record with the package's version pszImageVersion.
void UPDATE_WriteUpdateRecord(const char* pszImageVersion);
// Writes the update record at pszPath (replacing it): the two version lines, then the date line that
// the shell appends. 0, or -1 when the file cannot be opened.
int UPDATE_WriteUpdateRecordAt(const char* pszPath, const char* pszPrevVersion, const char* pszImageVersion);

// Everything the worker asks of the rest of the program, in the order it asks.
struct UPDATE_WORKER_OPS_S {
    void (*pfnKillDaemon)();
    int (*pfnGetVersionInfo)(uint16_t TransType, const char* pszRemoteAddr, const char* pszUserName,
                             const char* pszPassword, const char* pszFetchName, const char* pszUrl,
                             char* pszHead, char* pszCompatList);
    UPDATE_FILE_STRUCT_S* (*pfnGetFileStruct)(const char* pszBinFile);
    int (*pfnConfirmUpdate)();
    int (*pfnCheckUpdateValid)(unsigned int force, char* pszHead, char* pszCompatList, uint32_t* puCrcNum);
    int (*pfnEnvNeedUpdate)();
    int (*pfnRewriteEnv)();
    int (*pfnCheckCrc)(uint32_t ulCrc, const char* pszBinFile);
    int (*pfnDispatch)(UPDATE_TASK_S* pstTask);
    void (*pfnSetUpdateRate)(uint32_t u32Rate);
    void (*pfnSetProgressState)(int32_t s32Err, uint32_t u32Rate, uint32_t u32Done);
    void (*pfnReportFailure)(int iErrCode);
    void (*pfnWriteUpdateRecord)(const char* pszImageVersion);
    void (*pfnCleanFiles)();
    void (*pfnCleanPackage)();
    // Whether every component the dispatch runs as a step of its own has its sub-image (0, or -1
    // after the message), and whether the package carries an updater that a first run relaunches (1).
    int (*pfnCheckImages)(uint32_t ulUpdateType, const UPDATE_FILE_STRUCT_S* pstFileStruct);
    int (*pfnHasUpdater)(const UPDATE_FILE_STRUCT_S* pstFileStruct);
    // The sub-images the run reads (bit per table index), and the board's trusted keys against the
    // package with those (0 to go on, else the failure code); *piCrcOk 1 when the CRC was found right in
    // the same pass (UPDATE_RunImagesInForce, UPDATE_CheckPackageSignature).
    uint32_t (*pfnRunImages)(uint32_t ulUpdateType, int iCheckOnly,
                             const UPDATE_FILE_STRUCT_S* pstFileStruct);
    int (*pfnCheckSignature)(const char* pszBinFile, uint32_t ulImages, int iCheckCrc, uint32_t ulCrc,
                             int* piCrcOk);
};
// The device's own routines.
extern const UPDATE_WORKER_OPS_S g_stDeviceWorkerOps;

// The worker's steps for the request on a board that supports ulSupportMask, through pstOps.
void UPDATE_RunUpdate(const UPDATE_PARAM_S* pstParam, uint32_t ulSupportMask,
                      const UPDATE_WORKER_OPS_S* pstOps);
