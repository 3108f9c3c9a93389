// The command line of a fetch by the device's transfer tools, tftp and ftpget, every outside word quoted.
#include "fetch/fetch_cmd.h"

#include <cstdio>
#include <string>

#include "runtime/request.h"
#include "runtime/transfer_cmd.h"

namespace {

// Type 4 comes from no command line but is fetched and read like TFTP.
constexpr uint16_t kTransTftpAlias = 4;

}  // namespace

int UPDATE_IsToolFetch(uint16_t TransType) {
    return TransType == UPDATE_TRANS_TFTP || TransType == kTransTftpAlias || TransType == UPDATE_TRANS_FTP
               ? 1
               : 0;
}

int UPDATE_FormatFetchCmd(uint16_t TransType, const char* pszAddr, const char* pszUser,
                          const char* pszPassword, const char* pszRemote, const char* pszLocal,
                          int iBlockSize, int bMaskPassword, char* pszCmd, size_t ulSize) {
    if (ulSize == 0) {
        return -1;
    }
    pszCmd[0] = '\0';
    if (!UPDATE_IsToolFetch(TransType)) {
        return 1;
    }
    // The values of -r, -l, -u and -p are taken as they are; a word in the place of an operand that
    // begins with "-" would be read as an option. A server address never does.
    if (pszAddr[0] == '-') {
        return UPDATE_LOAD_CMD_BAD_ADDR;
    }
    const std::string cmd =
        TransType == UPDATE_TRANS_FTP
            ? FUNC_FtpGetCmd(pszUser, pszPassword, bMaskPassword, pszAddr, pszLocal, pszRemote)
            : FUNC_TftpGetCmd(pszRemote, pszLocal, pszAddr, iBlockSize);
    // A cut command would run with a cut word: it is not built at all.
    if (cmd.size() >= ulSize) {
        return -1;
    }
    snprintf(pszCmd, ulSize, "%s", cmd.c_str());
    return 0;
}
