// Bringing the package onto the device by the protocol of the request, and reading its version block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fetch/fetch_cmd.h"
#include "fetch/tool_fetch.h"
#include "package/package.h"

// Where TFTP, FTP and the cloud download put the package.
#define UPDATE_STAGING_DIR "/tmp"
#define UPDATE_STAGING_FILE "/tmp/Program.bin"
// Size of every fetch command buffer; a command must fit in it with its terminator.
#define UPDATE_LOAD_CMD_LEN 512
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
// attempt is made and the part is removed), or the non-zero result of the cloud download. A tool
// fetch logs the size it received; a TFTP file shorter than a package's head and table
// (UPDATE_PKG_DATA_OFFSET) is fetched again without the block-size option (a server may acknowledge
// the transfer size and not the block size, and tftp then keeps only the first 512-byte block).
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

// Writes the package fetch of TFTP/FTP into pszCmd (ulSize bytes): UPDATE_FormatFetchCmd's command of
// the package's tool (UPDATE_PackageFetchTool) for UPDATE_STAGING_FILE after "mkdir -p /tmp;" and
// before " 2>>/var/log/update.log", with the results of UPDATE_FormatFetchCmd (0; 1 no command; -1 too
// long; UPDATE_LOAD_CMD_BAD_ADDR).
int UPDATE_FormatLoadCmd(uint16_t TransType, const char* pszRemoteAddr, const char* pszUserName,
                         const char* pszPassword, const char* pszRemoteFile, int bMaskPassword, char* pszCmd,
                         size_t ulSize);

// Copies the version block of the package at pszPath into the two buffers. 0 or -1.
int UPDATE_ReadVersionBlock(const char* pszPath, char* pszHead, char* pszCompatList);
