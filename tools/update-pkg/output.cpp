// The output of a command: standard output, a device or FIFO as it is, or a regular file renamed into
// place; never one of the command's inputs.
#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands.h"

namespace {

std::string ErrnoText(const std::string& strWhat) {
    return strWhat + ": " + strerror(errno);
}

// PKG_EXIT_USAGE when the file st is one of vecInputs, else 0.
int RefuseInput(const std::string& strName, const struct stat& st, const std::vector<std::string>& vecInputs,
                std::string* pstrError) {
    for (const std::string& strInput : vecInputs) {
        struct stat stIn {};
        if (stat(strInput.c_str(), &stIn) == 0 && stIn.st_dev == st.st_dev && stIn.st_ino == st.st_ino) {
            *pstrError = "output " + strName + " is the input " + strInput + "; nothing written";
            return PKG_EXIT_USAGE;
        }
    }
    return 0;
}

const char* KindText(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "neither a regular file, a character device nor a FIFO";
}

}  // namespace

PKG_Output::~PKG_Output() {
    if (m_bStream && m_fdStream > STDERR_FILENO) {
        close(m_fdStream);
    }
}

int PKG_Output::Open(const std::string& strPath, const std::vector<std::string>& vecInputs,
                     std::string* pstrError) {
    m_strName = strPath;
    struct stat st {};
    if (strPath == "-") {
        m_bStream = true;
        m_fdStream = STDOUT_FILENO;
        if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
            return RefuseInput("standard output", st, vecInputs, pstrError);
        }
        return 0;
    }
    std::string strFinal = strPath;
    if (lstat(strPath.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            *pstrError = ErrnoText("cannot look at " + strPath);
            return PKG_EXIT_FAIL;
        }
    } else if (S_ISLNK(st.st_mode)) {
        // The link stays; the regular file it names is replaced.
        char acReal[PATH_MAX];
        if (stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            realpath(strPath.c_str(), acReal) == nullptr) {
            *pstrError =
                strPath + " is a symbolic link to something other than a regular file; nothing written";
            return PKG_EXIT_FAIL;
        }
        strFinal = acReal;
    } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        if (int iRet = RefuseInput(strPath, st, vecInputs, pstrError)) {
            return iRet;
        }
        // O_NOFOLLOW and a second look: the name may have been replaced since.
        int fd = open(strPath.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        struct stat stOpen {};
        if (fd < 0 || fstat(fd, &stOpen) != 0) {
            *pstrError = ErrnoText("cannot open " + strPath);
            if (fd >= 0) {
                close(fd);
            }
            return PKG_EXIT_FAIL;
        }
        if (stOpen.st_dev != st.st_dev || stOpen.st_ino != st.st_ino) {
            close(fd);
            *pstrError = strPath + " changed while it was opened; nothing written";
            return PKG_EXIT_FAIL;
        }
        m_bStream = true;
        m_fdStream = fd;
        return 0;
    } else if (!S_ISREG(st.st_mode)) {
        *pstrError = strPath + " is " + KindText(st.st_mode) + "; nothing written";
        return PKG_EXIT_FAIL;
    }
    if (lstat(strFinal.c_str(), &st) == 0) {
        if (int iRet = RefuseInput(strPath, st, vecInputs, pstrError)) {
            return iRet;
        }
    }
    return m_pending.Open(strFinal, pstrError) < 0 ? PKG_EXIT_FAIL : 0;
}

int PKG_Output::Commit(std::string* pstrError) {
    if (!m_bStream) {
        return m_pending.Commit(pstrError);
    }
    if (m_fdStream > STDERR_FILENO) {
        int iRet = close(m_fdStream);
        m_fdStream = -1;
        if (iRet != 0) {
            *pstrError = ErrnoText("cannot write " + m_strName);
            return -1;
        }
    }
    return 0;
}
