// Loading one raw image into its partition without a package ("-debug").
#pragma once

#include <cstddef>
#include <cstdint>

#include "flash/layout.h"
#include "runtime/progress.h"
#include "runtime/request.h"

#define LOAD_IMAGE_NAME_LEN 512
#define LOAD_IMAGE_CMD_LEN 512
#define LOAD_IMAGE_ATTEMPTS 3
#define LOAD_IMAGE_TFTP_BLOCK 8192

// Fetches the image the request names and writes it. 0 when written; -1 when the kind is not
// supported or the fetch failed; otherwise the writer's non-zero result.
int UPDATE_LoadImage(UPDATE_PARAM_S* pstParam);
// The size of a file from its status (by the files seam), or -1 when the status cannot be read.
long long UPDATE_GetFileSize(const char* pszPath);

// One kind of raw image: its component bit, file name, fixed local file and slot.
struct LOAD_IMAGE_KIND_S {
    uint32_t ulBit;
    const char* pszFileName;
    const char* pszLocalFile;
    uint32_t ulSlot;
};

// The kind chosen by the first supported bit of ulUpdateType, in the fixed test order; null when none.
const LOAD_IMAGE_KIND_S* UPDATE_PickImageKind(uint32_t ulUpdateType);

// The fetch command line for TFTP or FTP (outside words quoted for the shell; with bMaskPassword
// the FTP password is shown as UPDATE_PASSWORD_MASK). 0 when built; 1 when the transfer type
// fetches nothing; -1 when the command would not fit in LOAD_IMAGE_CMD_LEN - 1 characters, or when
// the server address begins with "-" (the tool would take it for an option). A file name that begins
// with "-" is put after "--" for ftpget.
int UPDATE_BuildImageFetchCmd(const UPDATE_PARAM_S* pstParam, const char* pszRemote, const char* pszLocal,
                              int bMaskPassword, char* pszCmd, size_t ulSize);

// UPDATE_LoadImage with its layout given; the image is written by UPDATE_WriteFlashDirect (the
// layout in force).
int UPDATE_LoadImageWith(const FLASH_LAYOUT_S* pstLayout, const UPDATE_PARAM_S* pstParam);
