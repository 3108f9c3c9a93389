// Files the run may trust: none that another user can change, or replace under its name.
#include "runtime/trusted_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/full_io.h"
#include "runtime/unique_fd.h"
#include "runtime/unique_heap.h"

namespace {

// One read of a copy: large data goes through one heap buffer of this size.
constexpr size_t kCopyChunk = 262144;

bool IsTrustedDir(const struct stat& st) {
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid())) {
        return false;
    }
    return (st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

int UPDATE_IsOwnFileStat(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0 ? 1 : 0;
}

int UPDATE_IsTrustedPath(const char* pszPath) {
    if (pszPath == nullptr || pszPath[0] != '/') {
        return 0;
    }
    std::string strDir(pszPath);
    for (;;) {
        const size_t ulSlash = strDir.find_last_of('/');
        strDir.resize(ulSlash == 0 ? 1 : ulSlash);
        struct stat st {};
        if (lstat(strDir.c_str(), &st) != 0 || !IsTrustedDir(st)) {
            return 0;
        }
        if (strDir == "/") {
            return 1;
        }
    }
}

int UPDATE_OpenTrustedFile(const char* pszPath) {
    if (UPDATE_IsTrustedPath(pszPath) != 1) {
        errno = EPERM;
        return -1;
    }
    const int fd = open(pszPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || UPDATE_IsOwnFileStat(st) != 1) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

int UPDATE_CopyToNewFile(int fdIn, const char* pszCopy) {
    unlink(pszCopy);
    UPDATE_Fd out(open(pszCopy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.Valid()) {
        return -1;
    }
    UPDATE_HeapPtr<char> buf(static_cast<char*>(malloc(kCopyChunk)));
    if (!buf) {
        unlink(pszCopy);
        errno = ENOMEM;
        return -1;
    }
    for (;;) {
        const ssize_t lRead = UPDATE_ReadSome(fdIn, buf.get(), kCopyChunk);
        if (lRead == 0) {
            return 0;
        }
        if (lRead < 0 || UPDATE_WriteFull(out.Get(), buf.get(), static_cast<size_t>(lRead)) < 0) {
            const int iErr = errno;
            unlink(pszCopy);
            errno = iErr;
            return -1;
        }
    }
}
