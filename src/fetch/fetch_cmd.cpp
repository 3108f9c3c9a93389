// The one builder of a fetch by the device's transfer tools, tftp and ftpget, and the rules of which
// transfer type takes which tool for the package and for a raw image.
#include "fetch/fetch_cmd.h"

#include <cstdio>
#include <string>

#include "runtime/device.h"
#include "runtime/request.h"
#include "runtime/shell_quote.h"

namespace {

// Type 4 comes from no command line but is fetched and read like TFTP.
constexpr uint16_t kTransTftpAlias = 4;

std::string TftpGetCmd(const char* pszRemote, const char* pszLocal, const char* pszAddr, int iBlockSize) {
    std::string cmd = DEVICE_TOOL_TFTP " -g -r " + FUNC_QuoteShellWord(pszRemote) + " -l " +
                      FUNC_QuoteShellWord(pszLocal) + " " + FUNC_QuoteShellWord(pszAddr);
    if (iBlockSize != UPDATE_TFTP_NO_BLOCK_SIZE) {
        cmd += " -b " + std::to_string(iBlockSize);
    }
    return cmd;
}

std::string FtpGetCmd(const char* pszUser, const char* pszPassword, int bMaskPassword, const char* pszAddr,
                      const char* pszLocal, const char* pszRemote) {
    std::string cmd = DEVICE_TOOL_FTPGET " -u " + FUNC_QuoteShellWord(pszUser) + " -p ";
    cmd += bMaskPassword ? std::string(UPDATE_PASSWORD_MASK) : FUNC_QuoteShellWord(pszPassword);
    cmd += ' ';
    // A file name that begins with "-" would be read as an option.
    if (pszLocal[0] == '-' || pszRemote[0] == '-') {
        cmd += "-- ";
    }
    cmd += FUNC_QuoteShellWord(pszAddr) + " " + FUNC_QuoteShellWord(pszLocal) + " " +
           FUNC_QuoteShellWord(pszRemote);
    return cmd;
}

}  // namespace

int UPDATE_PackageFetchTool(uint16_t TransType) {
    if (TransType == UPDATE_TRANS_TFTP || TransType == kTransTftpAlias) {
        return UPDATE_FETCH_TOOL_TFTP;
    }
    return TransType == UPDATE_TRANS_FTP ? UPDATE_FETCH_TOOL_FTP : UPDATE_FETCH_TOOL_NONE;
}

int UPDATE_ImageFetchTool(uint16_t TransType) {
    if (TransType == UPDATE_TRANS_TFTP) {
        return UPDATE_FETCH_TOOL_TFTP;
    }
    return TransType == UPDATE_TRANS_FTP ? UPDATE_FETCH_TOOL_FTP : UPDATE_FETCH_TOOL_NONE;
}

int UPDATE_FormatFetchCmd(int iTool, const char* pszAddr, const char* pszUser, const char* pszPassword,
                          const char* pszRemote, const char* pszLocal, int iBlockSize, int bMaskPassword,
                          char* pszCmd, size_t ulSize) {
    if (ulSize == 0) {
        return -1;
    }
    pszCmd[0] = '\0';
    if (iTool != UPDATE_FETCH_TOOL_TFTP && iTool != UPDATE_FETCH_TOOL_FTP) {
        return 1;
    }
    // The values of -r, -l, -u and -p are taken as they are; a word in the place of an operand that
    // begins with "-" would be read as an option. A server address never does.
    if (pszAddr[0] == '-') {
        return UPDATE_LOAD_CMD_BAD_ADDR;
    }
    const std::string cmd = iTool == UPDATE_FETCH_TOOL_FTP
                                ? FtpGetCmd(pszUser, pszPassword, bMaskPassword, pszAddr, pszLocal, pszRemote)
                                : TftpGetCmd(pszRemote, pszLocal, pszAddr, iBlockSize);
    // A cut command would run with a cut word: it is not built at all.
    if (cmd.size() >= ulSize) {
        return -1;
    }
    snprintf(pszCmd, ulSize, "%s", cmd.c_str());
    return 0;
}
