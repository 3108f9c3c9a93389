// The board's trusted key folder moved to a folder of the test's for the life of the object; every
// other name stays where it is.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "runtime/device.h"
#include "runtime/files.h"

class KeyFolder : public UPDATE_Files {
  public:
    explicit KeyFolder(std::string strDir) : m_strDir(std::move(strDir)), m_scope(*this) {}
    int Open(const char* pszPath, int iFlags, mode_t mode) override { return open(pszPath, iFlags, mode); }
    int Stat(const char* pszPath, struct stat* pstStat) override { return stat(pszPath, pstStat); }
    int Lstat(const char* pszPath, struct stat* pstStat) override { return lstat(pszPath, pstStat); }
    int Unlink(const char* pszPath) override { return unlink(pszPath); }
    int Rename(const char* pszFrom, const char* pszTo) override { return rename(pszFrom, pszTo); }
    std::string Where(const char* pszPath) override {
        return strcmp(pszPath, UPDATE_TRUSTED_KEYS_DIR) == 0 ? m_strDir : std::string(pszPath);
    }

  private:
    std::string m_strDir;
    UPDATE_FilesScope m_scope;
};
