// The file system under the device's fixed names: the calls the updater makes on a name it does not
// take as an argument go through this one seam, so that a test can put those names elsewhere.
#pragma once

#include <sys/stat.h>

#include <string>

#include "runtime/seam.h"

class UPDATE_Files {
  public:
    virtual ~UPDATE_Files() = default;
    // As open(2): the descriptor, or -1 with errno set.
    virtual int Open(const char* pszPath, int iFlags, mode_t mode) = 0;
    // As stat(2), lstat(2) and unlink(2): 0, or -1 with errno set.
    virtual int Stat(const char* pszPath, struct stat* pstStat) = 0;
    virtual int Lstat(const char* pszPath, struct stat* pstStat) = 0;
    virtual int Unlink(const char* pszPath) = 0;
    // As rename(2): 0, or -1 with errno set.
    virtual int Rename(const char* pszFrom, const char* pszTo) = 0;
    // The path under which the fixed name pszPath lies, for what goes past these calls (a folder read
    // whole, such as the trusted keys'): on the device the name itself.
    virtual std::string Where(const char* pszPath) { return pszPath; }
};

// The files in force: the system's unless a test has put its own in place.
UPDATE_Files*& UPDATE_FilesSlot();
inline UPDATE_Files& UPDATE_GetFiles() {
    return *UPDATE_FilesSlot();
}

// Puts stFake in place of the files for the life of the scope.
class UPDATE_FilesScope : public UPDATE_SeamScope<UPDATE_Files> {
  public:
    explicit UPDATE_FilesScope(UPDATE_Files& stFake)
        : UPDATE_SeamScope<UPDATE_Files>(UPDATE_FilesSlot(), stFake) {}
};
