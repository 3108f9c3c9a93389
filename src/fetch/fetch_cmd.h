// The one builder of a fetch by the device's transfer tools, tftp and ftpget, and the rules of which
// transfer type takes which tool for the package and for a raw image.
#pragma once

#include <cstddef>
#include <cstdint>

// The block size that a TFTP fetch asks the server for.
#define UPDATE_TFTP_BLOCK_SIZE 8192
// No "-b" option: the protocol's own 512-byte blocks, which every server serves.
#define UPDATE_TFTP_NO_BLOCK_SIZE 0
// Result of UPDATE_FormatFetchCmd for a server address that the tool would take for an option.
#define UPDATE_LOAD_CMD_BAD_ADDR (-2)

// The device's transfer tools.
enum UPDATE_FETCH_TOOL_E {
    UPDATE_FETCH_TOOL_NONE = 0,  // the type fetches nothing with a tool
    UPDATE_FETCH_TOOL_TFTP,
    UPDATE_FETCH_TOOL_FTP,
};

// The tool that fetches the package: TFTP for 0 and for 4 (which no command line gives but which is
// fetched and read like TFTP), FTP for 1, none for every other type.
int UPDATE_PackageFetchTool(uint16_t TransType);
// The tool that fetches a raw image ("-debug"): TFTP for 0, FTP for 1, none for every other type.
int UPDATE_ImageFetchTool(uint16_t TransType);

// Writes into pszCmd (ulSize bytes) the command of the tool iTool (UPDATE_FETCH_TOOL_E) that fetches
// pszRemote from pszAddr into pszLocal, every outside word quoted for the shell:
// "tftp -g -r REMOTE -l LOCAL ADDRESS -b BLOCK" (no "-b" with UPDATE_TFTP_NO_BLOCK_SIZE), or
// "ftpget -u USER -p PASSWORD ADDRESS LOCAL REMOTE" with "--" before the address when the local or
// the remote name begins with "-"; with bMaskPassword the password is written as
// UPDATE_PASSWORD_MASK (the form for the log). 0; 1 for UPDATE_FETCH_TOOL_NONE; -1 when the command
// does not fit into ulSize - 1 characters; UPDATE_LOAD_CMD_BAD_ADDR when the address begins with
// "-". pszCmd is left empty unless 0 is returned.
int UPDATE_FormatFetchCmd(int iTool, const char* pszAddr, const char* pszUser, const char* pszPassword,
                          const char* pszRemote, const char* pszLocal, int iBlockSize, int bMaskPassword,
                          char* pszCmd, size_t ulSize);
