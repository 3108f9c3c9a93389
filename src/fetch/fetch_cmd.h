// The command line of a fetch by the device's transfer tools, tftp and ftpget, every outside word quoted.
#pragma once

#include <cstddef>
#include <cstdint>

// The block size that a TFTP fetch asks the server for.
#define UPDATE_TFTP_BLOCK_SIZE 8192
// No "-b" option: the protocol's own 512-byte blocks, which every server serves.
#define UPDATE_TFTP_NO_BLOCK_SIZE 0
// Result of UPDATE_FormatFetchCmd for a server address that the tool would take for an option.
#define UPDATE_LOAD_CMD_BAD_ADDR (-2)

// 1 for the types fetched with a transfer tool: TFTP (0, and 4, which no command line gives but
// which is fetched like TFTP) and FTP (1); else 0.
int UPDATE_IsToolFetch(uint16_t TransType);

// Writes into pszCmd (ulSize bytes) the command that fetches pszRemote from pszAddr into pszLocal:
// "tftp -g -r REMOTE -l LOCAL ADDRESS -b BLOCK" (no "-b" with UPDATE_TFTP_NO_BLOCK_SIZE), or
// "ftpget -u USER -p PASSWORD ADDRESS LOCAL REMOTE" with "--" before the address when the local or
// the remote name begins with "-"; with bMaskPassword the password is written as
// UPDATE_PASSWORD_MASK (the form for the log). 0; 1 when the type has no command; -1 when the command
// does not fit into ulSize - 1 characters; UPDATE_LOAD_CMD_BAD_ADDR when the address begins with
// "-". pszCmd is left empty unless 0 is returned.
int UPDATE_FormatFetchCmd(uint16_t TransType, const char* pszAddr, const char* pszUser,
                          const char* pszPassword, const char* pszRemote, const char* pszLocal,
                          int iBlockSize, int bMaskPassword, char* pszCmd, size_t ulSize);
