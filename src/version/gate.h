// The validity gate: may this package go onto this device?
#pragma once

#include <cstdint>

#include "package/package.h"
#include "runtime/run_context.h"

// Installed inner version, kept for the boot environment update (the run context's).
extern char (&g_szLocalInnerVersion)[UPDATE_LOCAL_INNER_VERSION_LEN];
// Public version of the package, kept for the boot environment update (the run context's).
extern char (&g_szImagePubVersion)[UPDATE_IMAGE_PUB_VERSION_LEN];

// Checks that the installed versions are readable, the board is listed, and the package is newer
// (unless force is 1). The device's identity comes from the run context's probes (the device's own
// when it names none). The head (UPDATE_PKG_HEAD_SIZE bytes) and the list (UPDATE_PKG_COMPAT_SIZE
// bytes) are split in place at their '$' separators, so the head then reads as its first field;
// the head's fourth field, when present, goes to *puCrcNum.
// 0 when the package may be installed, -2 versions unreadable or package not newer,
// -3 board not compatible.
int UPDATE_CheckUpdateValid(unsigned int force, char* pszHead, char* pszCompatList, uint32_t* puCrcNum);

// 0 when pszBoardType is among the first 64 entries of the list (UPDATE_PKG_COMPAT_SIZE bytes),
// compared on 19 characters; -1 otherwise. The entries looked at are split in place.
int UPDATE_CheckBoardCompatible(char* pszCompatList, const char* pszBoardType);

// Where the gate learns what the device is; the device's own probes by default.
struct UPDATE_GATE_PROBES_S {
    int (*pfnGetCurrentVersion)(char* pszPubVersion, char* pszInnVersion, char* pszBuildDate,
                                char* pszBuildTime);
    int (*pfnGetBoardType)(char* pszBoardType);
};
