// The command lines of the two transfer tools, tftp and ftpget, with every outside word quoted.
#pragma once

#include <string>

#include "runtime/request.h"

// "tftp -g -r REMOTE -l LOCAL ADDRESS -b BLOCK", without "-b BLOCK" when iBlockSize is 0 (the
// protocol's own 512-byte blocks). Which transfer type takes which tool is the fetch's business
// (fetch/fetch_cmd.h).
std::string FUNC_TftpGetCmd(const char* pszRemote, const char* pszLocal, const char* pszAddr, int iBlockSize);
// "ftpget -u USER -p PASSWORD ADDRESS LOCAL REMOTE", with "-- " before the address when the local or
// the remote name begins with "-" (it would be read as an option). The password is written as
// UPDATE_PASSWORD_MASK when bMaskPassword is set (the form for the log).
std::string FUNC_FtpGetCmd(const char* pszUser, const char* pszPassword, int bMaskPassword,
                           const char* pszAddr, const char* pszLocal, const char* pszRemote);
