// The system's file calls behind the files seam.
#include "runtime/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

// Passes file calls straight to the system and returns their results with errno untouched, which
// UPDATE_OpenOwnFile needs to recognise ELOOP.
class SystemFiles : public UPDATE_Files {
  public:
    int Open(const char* pszPath, int iFlags, mode_t mode) override { return open(pszPath, iFlags, mode); }
    int Stat(const char* pszPath, struct stat* pstStat) override { return stat(pszPath, pstStat); }
    int Lstat(const char* pszPath, struct stat* pstStat) override { return lstat(pszPath, pstStat); }
    int Unlink(const char* pszPath) override { return unlink(pszPath); }
    int Rename(const char* pszFrom, const char* pszTo) override { return rename(pszFrom, pszTo); }
};

SystemFiles s_stSystemFiles;

}  // namespace

UPDATE_Files*& UPDATE_FilesSlot() {
    // The slot is returned by reference, so UPDATE_FilesScope can swap the object that later
    // UPDATE_GetFiles calls reach.
    static UPDATE_Files* s_pstFiles = &s_stSystemFiles;
    return s_pstFiles;
}
