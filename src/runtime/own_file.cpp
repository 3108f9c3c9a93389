// Files that the updater creates under fixed names in a directory others may write to.
#include "runtime/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/files.h"

int UPDATE_OpenOwnFile(const char* pszPath, int iFlags, mode_t mode) {
    UPDATE_Files& stFiles = UPDATE_GetFiles();
    int fd = stFiles.Open(pszPath, iFlags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != ELOOP) {
        return fd;
    }
    // A link at the name: it goes, and only a new file of this program's own may take its place.
    if (stFiles.Unlink(pszPath) != 0) {
        return -1;
    }
    return stFiles.Open(pszPath, iFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int UPDATE_RemoveLink(const char* pszPath) {
    UPDATE_Files& stFiles = UPDATE_GetFiles();
    struct stat st {};
    if (stFiles.Lstat(pszPath, &st) != 0 || !S_ISLNK(st.st_mode)) {
        return 0;
    }
    return stFiles.Unlink(pszPath) == 0 || errno == ENOENT ? 0 : -1;
}
