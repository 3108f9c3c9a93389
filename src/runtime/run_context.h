// The run context: what one run is about, filled once by the entry and read by the stages below it.
#pragma once

#include "runtime/request.h"

struct FLASH_LAYOUT_S;
struct UPDATE_GATE_PROBES_S;

// Where a run's progress goes: the device's "/tmp" files, or a test's own.
struct UPDATE_PROGRESS_FILES_S {
    const char* pszRateFile;     // overall percentage file
    const char* pszStatFile;     // download status file
    const char* pszPackageFile;  // removed with the status file after a failed download
};

// Sizes of the versions the validity gate keeps for the boot environment step.
#define UPDATE_LOCAL_INNER_VERSION_LEN 129
#define UPDATE_IMAGE_PUB_VERSION_LEN 128

// How long a watch that did not stall waits for the worker to leave its last steps.
#define UPDATE_WORKER_END_WAIT_SECONDS 30

struct UPDATE_RUN_CONTEXT_S {
    // The request as the command line gave it (zero before it is parsed); the entry's own record may
    // change afterwards (its reboot flag at the end of the run), this copy does not.
    UPDATE_PARAM_S stRequest;
    // The partition map in force (g_pstFlashLayout names this field); null while none is bound.
    const FLASH_LAYOUT_S* pstLayout;
    // The progress files this run writes.
    UPDATE_PROGRESS_FILES_S stProgressFiles;
    // The installed inner version and the package's public version that the gate found
    // (g_szLocalInnerVersion and g_szImagePubVersion name these fields).
    char szLocalInnerVersion[UPDATE_LOCAL_INNER_VERSION_LEN];
    char szImagePubVersion[UPDATE_IMAGE_PUB_VERSION_LEN];
    // Seconds an HTTP download may go without data before it gives up; 0: the download's own limit.
    long lHttpStallSeconds;
    // Where the board's identity (type, installed versions) is read; null: the device's own probes.
    const UPDATE_GATE_PROBES_S* pstIdentity;
    // Seconds a watch that did not stall waits for the worker to end (UPDATE_WORKER_END_WAIT_SECONDS).
    unsigned int uiWorkerEndWaitSeconds;
};

// The context of this process's run: the device's progress files, nothing else bound at start.
extern UPDATE_RUN_CONTEXT_S g_stRunContext;
