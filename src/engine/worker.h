// The update worker: carries one package update from the fetch to the installed components.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/dispatch.h"
#include "package/package.h"
#include "runtime/request.h"
#include "runtime/seam.h"

struct FLASH_LAYOUT_S;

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

// The worker's hand-overs to the parts that meet the device beyond the processes, clock and files
// seams: the fetch (network, USB), the package's table and its CRC (the fetched file), the trusted
// keys and the installation (the flash). The worker's other steps (stopping
// the recorder, the sub-images the request needs, the operator's answer, the validity gate, whether the
// environment needs a re-seal, progress and failure, the record, the cleaners) are plain calls that meet the
// device through those seams and the terminal's.
class UPDATE_WorkerDevice {
  public:
    virtual ~UPDATE_WorkerDevice() = default;
    // UPDATE_GetVersionInfo: the package fetched and its version block read.
    virtual int GetVersionInfo(uint16_t TransType, const char* pszRemoteAddr, const char* pszUserName,
                               const char* pszPassword, const char* pszFetchName, const char* pszUrl,
                               char* pszHead, char* pszCompatList) = 0;
    // PKG_UseTrustedPackage: the package path made one that no other user can change (a copy in the
    // run's directory, whose version block is then read again into pszHead and pszCompatList). 0, or
    // the failure after its message.
    virtual int UseTrustedPackage(char* pszBinFile, size_t ulSize, char* pszHead, char* pszCompatList) = 0;
    // UPDATE_GetFileStruct: the package's sub-image table (heap), or null.
    virtual UPDATE_FILE_STRUCT_S* GetFileStruct(const char* pszBinFile) = 0;
    // UPDATE_CheckPackageSignature: the board's trusted keys against the package, with the sub-images
    // the run reads (0 to go on, else the failure code); *piCrcOk 1 when the CRC was found right in the
    // same pass.
    virtual int CheckSignature(const char* pszBinFile, uint32_t ulImages, int iCheckCrc, uint32_t ulCrc,
                               int* piCrcOk) = 0;
    // UPDATE_CheckCrc: the package's CRC against ulCrc.
    virtual int CheckCrc(uint32_t ulCrc, const char* pszBinFile) = 0;
    // UPDATE_DispatchComponents: the installation.
    virtual int Dispatch(UPDATE_TASK_S* pstTask) = 0;
};

// The worker's device in force: the board's own unless a test has put its own in place.
UPDATE_WorkerDevice*& UPDATE_WorkerDeviceSlot();

// Puts stFake in place of the worker's device for the life of the scope.
class UPDATE_WorkerDeviceScope : public UPDATE_SeamScope<UPDATE_WorkerDevice> {
  public:
    explicit UPDATE_WorkerDeviceScope(UPDATE_WorkerDevice& stFake)
        : UPDATE_SeamScope<UPDATE_WorkerDevice>(UPDATE_WorkerDeviceSlot(), stFake) {}
};

// The worker's steps for the request on the board's layout pstLayout (null: the board has none, and the
// run fails before anything is touched): the package fetched, its table read, the install plan made and
// checked whole, the operator asked (a plan that writes the boot loader), the gate, the signature and
// CRC of what the plan reads; then the check's verdict, or the plan run. One failure exit reports the
// first failure.
void UPDATE_RunUpdate(const UPDATE_PARAM_S* pstParam, const FLASH_LAYOUT_S* pstLayout);
