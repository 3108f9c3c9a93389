// Bringing the package onto the device by the protocol of the request, and reading its version block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/package.h"

// Where TFTP, FTP and the cloud download put the package.
#define UPDATE_STAGING_DIR "/tmp"
#define UPDATE_STAGING_FILE "/tmp/Program.bin"
// Size of every fetch command buffer; a command must fit in it with its terminator.
#define UPDATE_LOAD_CMD_LEN 512
#define UPDATE_TFTP_BLOCK_SIZE 8192
// Tries of a TFTP or FTP fetch, with a pause of a second after every failed one.
#define UPDATE_FETCH_ATTEMPTS 3
#define UPDATE_FETCH_PAUSE_SECONDS 1u
// Space a TFTP or FTP fetch leaves free in the staging directory, for the status files beside it.
#define UPDATE_FETCH_SPACE_RESERVE 65536
// Bytes of the version block copied into the caller's buffers.
#define UPDATE_VERSION_HEAD_LEN UPDATE_PKG_HEAD_SIZE
#define UPDATE_COMPAT_LIST_LEN UPDATE_PKG_COMPAT_SIZE

// Builds the fetch command of TFTP (0, and 4) or FTP (1) into pszCmd (UPDATE_LOAD_CMD_LEN bytes) and
// returns 0; every outside word is quoted for the shell. A command that does not fit is not built:
// pszCmd is left empty and -1 returned. For the cloud type (5) no command is built: the package is
// downloaded at once (UPDATE_HttpGetFile) and its non-zero result returned. Other types: 0, no command.
int UPDATE_MakeLoadCmd(uint16_t TransType, const char* pszRemoteAddr, const char* pszUserName,
                       const char* pszPassword, const char* pszRemoteFile, const char* pszUrl, char* pszCmd);

// Fetches the package: 0 when it is in place, -1 when every TFTP/FTP attempt failed (or the command
// could not be built, or the package found no room in the staging directory: then no further
// attempt is made and the part is removed), or the non-zero result of the cloud download.
int UPDATE_GetRemoteBinFile(uint16_t TransType, const char* pszRemoteAddr, const char* pszUserName,
                            const char* pszPassword, const char* pszRemoteFile, const char* pszUrl);

// Fetches the package (pszFetchName is the remote name for TFTP/FTP, the package path otherwise) and
// copies its head (UPDATE_VERSION_HEAD_LEN bytes) and compatibility list (UPDATE_COMPAT_LIST_LEN bytes)
// into the caller's zero-filled buffers; a short package fills them partly. 0, -1 when the package cannot
// be opened or read, or the fetch's non-zero result.
int UPDATE_GetVersionInfo(uint16_t TransType, const char* pszRemoteAddr, const char* pszUserName,
                          const char* pszPassword, const char* pszFetchName, const char* pszUrl,
                          char* pszHead, char* pszCompatList);

// The pieces below take their inputs as arguments.

// 1 for the types fetched with the device's TFTP or FTP tool into UPDATE_STAGING_FILE, else 0.
int UPDATE_IsToolFetch(uint16_t TransType);

// Writes the TFTP/FTP command into pszCmd (ulSize bytes); with bMaskPassword the FTP password is
// written as UPDATE_PASSWORD_MASK (the form for the log). 0; 1 when the type has no command (pszCmd
// empty); -1 when the command does not fit into ulSize - 1 characters (pszCmd empty);
// UPDATE_LOAD_CMD_BAD_ADDR when the server address begins with "-", which the tool would take for an
// option (pszCmd empty). A remote file that begins with "-" is put after "--" for ftpget.
#define UPDATE_LOAD_CMD_BAD_ADDR (-2)
int UPDATE_FormatLoadCmd(uint16_t TransType, const char* pszRemoteAddr, const char* pszUserName,
                         const char* pszPassword, const char* pszRemoteFile, int bMaskPassword, char* pszCmd,
                         size_t ulSize);

// Copies the version block of the package at pszPath into the two buffers. 0 or -1.
int UPDATE_ReadVersionBlock(const char* pszPath, char* pszHead, char* pszCompatList);
