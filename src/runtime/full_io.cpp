// Whole reads and writes over short transfers and interrupted calls.
#include "runtime/full_io.h"

#include <unistd.h>

#include <cerrno>

// Loops over read and write until the wanted bytes are moved, carrying on after signals and short
// transfers; UPDATE_ReadFull leaves the signal handling to UPDATE_ReadSome.
ssize_t UPDATE_ReadSome(int fd, void* pBuf, size_t ulSize) {
    for (;;) {
        ssize_t lRet = read(fd, pBuf, ulSize);
        if (lRet >= 0 || errno != EINTR) {
            return lRet;
        }
    }
}

ssize_t UPDATE_ReadFull(int fd, void* pBuf, size_t ulSize) {
    size_t ulDone = 0;
    while (ulDone < ulSize) {
        ssize_t lRet = UPDATE_ReadSome(fd, static_cast<char*>(pBuf) + ulDone, ulSize - ulDone);
        if (lRet < 0) {
            return -1;
        }
        // End of file is no error: asked for 10 bytes with 4 left, the result is 4, so callers
        // must compare the count.
        if (lRet == 0) {
            break;
        }
        ulDone += static_cast<size_t>(lRet);
    }
    return static_cast<ssize_t>(ulDone);
}

int UPDATE_WriteFull(int fd, const void* pBuf, size_t ulSize) {
    size_t ulDone = 0;
    while (ulDone < ulSize) {
        ssize_t lRet = write(fd, static_cast<const char*>(pBuf) + ulDone, ulSize - ulDone);
        if (lRet < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        // Without progress the loop could spin forever, so a zero-byte write counts as failure.
        if (lRet == 0) {
            return -1;
        }
        ulDone += static_cast<size_t>(lRet);
    }
    return 0;
}
