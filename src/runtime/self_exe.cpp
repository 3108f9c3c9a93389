// The running program's own path, and the command line that copies a program into the run's directory.
#include "runtime/self_exe.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/shell_quote.h"

int UPDATE_ReadExeLink(const char* pszLink, char* pszPath) {
    memset(pszPath, 0, UPDATE_EXE_PATH_LEN);
    ssize_t len = readlink(pszLink, pszPath, UPDATE_EXE_PATH_LEN);
    if (len < 0) {
        return -1;
    }
    if (len >= UPDATE_EXE_PATH_LEN) {
        // The path may have been cut: it cannot be used.
        memset(pszPath, 0, UPDATE_EXE_PATH_LEN);
        errno = ENAMETOOLONG;
        return -1;
    }
    pszPath[len] = '\0';
    return 0;
}

std::string UPDATE_BuildCopyCmd(const char* pszSrc, const char* pszDst) {
    return "cp  -f " + FUNC_QuoteShellWord(pszSrc) + " " + FUNC_QuoteShellWord(pszDst);
}
