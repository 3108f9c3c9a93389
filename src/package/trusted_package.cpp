// The one package file a run writes from: one that no other user can change while the run reads it.
#include "package/trusted_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/report.h"
#include "runtime/run_dir.h"
#include "runtime/text.h"
#include "runtime/trusted_file.h"
#include "runtime/unique_fd.h"

// Tries the caller's path first and falls back to a copy, rewriting the caller's buffer only once
// that copy is complete, so on -1 the buffer still holds the old name. Code that runs afterwards
// must take the name from pszBinFile, not from a pointer or string saved before the call.
int PKG_UseTrustedPackage(char* pszBinFile, size_t ulSize) {
    UPDATE_Fd trusted(UPDATE_OpenTrustedFile(pszBinFile));
    if (trusted.Valid()) {
        return 0;
    }
    const std::string strCopy = UPDATE_RunFile(UPDATE_RUN_PACKAGE);
    // The NUL needs a byte too: a 20-character path needs ulSize of at least 21.
    if (strCopy.empty() || strCopy.size() >= ulSize) {
        UPDATE_LOG(MOD_UPDATE,
                   "package %s may be changed by another user, and there is no room for a copy.\n",
                   pszBinFile);
        return -1;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO; fstat then judges the opened file itself,
    // not whatever the name points to later.
    UPDATE_Fd in(open(pszBinFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!in.Valid() || fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        UPDATE_LOG(MOD_UPDATE, "package %s is no regular file of its own name, nothing written.\n",
                   pszBinFile);
        return -1;
    }
    if (UPDATE_CopyToNewFile(in.Get(), strCopy.c_str()) != 0) {
        UPDATE_LOG(MOD_UPDATE, "cannot copy package %s to %s: %s\n", pszBinFile, strCopy.c_str(),
                   strerror(errno));
        return -1;
    }
    UPDATE_LOG(MOD_UPDATE, "package %s may be changed by another user: the run writes from its copy %s\n",
               pszBinFile, strCopy.c_str());
    UPDATE_CopyText(pszBinFile, ulSize, strCopy.c_str());
    return 1;
}
