// The update worker: carries one package update from the fetch to the installed components.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/dispatch.h"
#include "package/package.h"
#include "runtime/request.h"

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

// Replaces the update record (UPDATE_RECORD_FILE) with the running inner version and the package's
// version pszImageVersion, then the date line that the shell appends; only a console line when the
// record cannot be opened.
void UPDATE_WriteUpdateRecord(const char* pszImageVersion);

// The worker's steps for the request on the board's layout pstLayout (null: the board has none, and the
// run fails before anything is touched): the package fetched, its table read, the install plan made and
// checked whole, the operator asked (a plan that writes the boot loader), the gate, the signature and
// CRC of what the plan reads; then the check's verdict, or the plan run. One failure exit reports the
// first failure.
void UPDATE_RunUpdate(const UPDATE_PARAM_S* pstParam, const FLASH_LAYOUT_S* pstLayout);
