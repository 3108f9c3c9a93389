// Location checks of a retrieved package: RAM file system, relocation need, package directory.
#include "fetch/location.h"

#include <sys/vfs.h>

#include <cerrno>
#include <cstring>

#include "runtime/report.h"

// Tells whether a package already lies in RAM and cuts the directory out of its path. The
// relocation check compares against the fixed staging path first and queries the file system only
// for other paths. A failed query counts as not in RAM, so the package is then reported as needing
// the copy.
int UPDATE_IsFileInRam(const char* pszPath) {
    struct statfs stFs;
    memset(&stFs, 0, sizeof(stFs));
    if (statfs(pszPath, &stFs) != 0) {
        UPDATE_LOG(MOD_UPDATE, "update check fs of file %s error %s.\n", pszPath, strerror(errno));
        return 0;
    }
    // Keeps the low 32 bits: the ramfs number has its top bit set and would not match if a signed
    // f_type were sign-extended.
    unsigned long ulType = static_cast<unsigned long>(stFs.f_type) & 0xFFFFFFFFUL;
    if (ulType == UPDATE_FS_TMPFS_MAGIC || ulType == UPDATE_FS_RAMFS_MAGIC) {
        return 1;
    }
    UPDATE_LOG(MOD_UPDATE, "update file %s in fs 0x%lx (neither 0x%lx nor 0x%lx).\n", pszPath, ulType,
               UPDATE_FS_TMPFS_MAGIC, UPDATE_FS_RAMFS_MAGIC);
    return 0;
}

int UPDATE_NeedRelocateBin(const char* pszBinFile) {
    if (strcmp(pszBinFile, UPDATE_STAGING_BIN_FILE) == 0) {
        return 0;
    }
    return UPDATE_IsFileInRam(pszBinFile) == 1 ? 0 : 1;
}

int UPDATE_GetBinFileDir(const char* pszBinFile, char* pszDir, size_t ulSize) {
    // The shortest result, ".", takes two bytes with its terminator.
    if (ulSize <= 1) {
        return -1;
    }
    const char* pcFound = strstr(pszBinFile, UPDATE_BIN_FILE_NAME);
    if (pcFound == nullptr) {
        UPDATE_LOG(MOD_UPDATE, "update invalid bin file %s (no %s).\n", pszBinFile, UPDATE_BIN_FILE_NAME);
        return -1;
    }
    size_t ulLen = static_cast<size_t>(pcFound - pszBinFile);
    // Equality fails too, as the terminator needs a byte: "/mnt/Program.bin" gives length 5 and
    // needs ulSize 6.
    if (ulLen >= ulSize) {
        UPDATE_LOG(MOD_UPDATE, "update invalid bin file %s (unexpected size %u, max %u).\n", pszBinFile,
                   static_cast<unsigned>(ulLen), static_cast<unsigned>(ulSize - 1));
        return -1;
    }
    if (ulLen == 0) {
        memcpy(pszDir, ".", 2);
        return 0;
    }
    memcpy(pszDir, pszBinFile, ulLen);
    pszDir[ulLen] = '\0';
    return 0;
}
