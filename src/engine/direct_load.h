// Loading one raw image into its partition without a package ("-debug"): the image fetched by a
// transfer tool into the run's directory, or taken where it lies when no tool fetches it, then written
// by the direct writer.
#pragma once

#include <cstdint>

#include "runtime/request.h"

#define LOAD_IMAGE_NAME_LEN 512
#define LOAD_IMAGE_CMD_LEN 512

// Fetches the image the request names and writes it into its partition of the layout in force.
// A tool (UPDATE_ImageFetchTool: TFTP or FTP) fetches the image into the run's directory under its
// file name (UPDATE_RunFile); without one the image is read at the path of the request or at the
// kind's fixed name, and only when it is a regular file of this user's that nobody else may write,
// reached by no link at its name; when a directory on its way lets another user replace it, the run
// writes from its copy in the run's directory. Such an image is checked (and must fit its partition)
// before anything is stopped; every image is written by UPDATE_WriteFlashDirect, which checks the fit
// again before its erase. 0 when written; -1 when the kind is not supported, the image cannot be had
// or may be changed by another user, or the fetch failed; otherwise the writer's non-zero result.
int UPDATE_LoadImage(UPDATE_PARAM_S* pstParam);
// The size of a file from its status (by the files seam), or -1 when the status cannot be read.
long long UPDATE_GetFileSize(const char* pszPath);

// One kind of raw image: its component bit, file name, the fixed name where an image that no tool
// fetches is expected without a path, and its slot.
struct LOAD_IMAGE_KIND_S {
    uint32_t ulBit;
    const char* pszFileName;
    const char* pszLocalFile;
    uint32_t ulSlot;
};

// The kind chosen by the first supported bit of ulUpdateType, in the fixed test order; null when none.
const LOAD_IMAGE_KIND_S* UPDATE_PickImageKind(uint32_t ulUpdateType);
