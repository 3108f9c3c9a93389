// The command lines of the two transfer tools, tftp and ftpget, with every outside word quoted.
#include "runtime/transfer_cmd.h"

#include "runtime/device.h"
#include "runtime/shell_quote.h"

std::string FUNC_TftpGetCmd(const char* pszRemote, const char* pszLocal, const char* pszAddr,
                            int iBlockSize) {
    std::string cmd = DEVICE_TOOL_TFTP " -g -r " + FUNC_QuoteShellWord(pszRemote) + " -l " +
                      FUNC_QuoteShellWord(pszLocal) + " " + FUNC_QuoteShellWord(pszAddr);
    if (iBlockSize != 0) {
        cmd += " -b " + std::to_string(iBlockSize);
    }
    return cmd;
}

std::string FUNC_FtpGetCmd(const char* pszUser, const char* pszPassword, int bMaskPassword,
                           const char* pszAddr, const char* pszLocal, const char* pszRemote) {
    std::string cmd = DEVICE_TOOL_FTPGET " -u " + FUNC_QuoteShellWord(pszUser) + " -p ";
    // The mask goes in unquoted, so the masked string is text to show, not a command to run.
    cmd += bMaskPassword ? std::string(UPDATE_PASSWORD_MASK) : FUNC_QuoteShellWord(pszPassword);
    cmd += ' ';
    // Quoting does not help here, because the tool and not the shell would take the name for an
    // option. Both names are read directly, so neither may be null.
    if (pszLocal[0] == '-' || pszRemote[0] == '-') {
        cmd += "-- ";
    }
    cmd += FUNC_QuoteShellWord(pszAddr) + " " + FUNC_QuoteShellWord(pszLocal) + " " +
           FUNC_QuoteShellWord(pszRemote);
    return cmd;
}
