// Building a package from sub-image files, and reading back everything a person needs to judge one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cleanup.h"
#include "finding.h"
#include "package/head.h"
#include "package/package.h"

// One sub-image to place at a table index.
struct PKG_IMAGE_S {
    uint32_t ulIndex = 0;
    std::string strFile;         // file holding the sub-image's bytes
    std::string strName;         // FileName; the file's base name when empty
    uint32_t ulFlashOffset = 0;  // FlashOffset
};

// Everything a package is made of.
struct PKG_RECIPE_S {
    std::string strInnerVersion;
    std::string strNote;  // second head field, not interpreted by the updater
    std::string strPubVersion;
    std::vector<std::string> vecBoards;
    uint32_t ulCount = UPDATE_PKG_MAX_HEAD_ENTRIES;  // table entries, 1 to 14
    std::vector<PKG_IMAGE_S> vecImages;
};

// Checks that the format can hold the recipe (texts, board list, count, indexes, names) without reading the
// image files. 0, or -1 with the reason in *pstrError; warnings go to *pvecWarnings.
int PKG_CheckRecipe(const PKG_RECIPE_S& stRecipe, std::string* pstrError,
                    std::vector<std::string>* pvecWarnings);

// Writes the package to pszOut: the sub-images back to back from the data region in index order, the CRC
// of the data region in the head. The same recipe always gives the same bytes. The output appears complete or
// not at all (written beside it and renamed). 0, or -1 with the reason in *pstrError; warnings (texts
// that the updater looks at only in part) go to *pvecWarnings.
int PKG_Build(const PKG_RECIPE_S& stRecipe, const char* pszOut, std::string* pstrError,
              std::vector<std::string>* pvecWarnings);
// The same into the open, empty and seekable file fd, which strName names in the messages.
int PKG_BuildInto(const PKG_RECIPE_S& stRecipe, int fd, const std::string& strName, std::string* pstrError,
                  std::vector<std::string>* pvecWarnings);

// What a package holds, read without trusting any of it.
struct PKG_INFO_S {
    uint64_t ullFileSize = 0;
    std::string strHeadText;    // head up to its first NUL
    std::string strCompatText;  // compatibility list up to its first NUL
    UPDATE_PKG_HEAD_S stHead{};
    UPDATE_PKG_COMPAT_S stCompat{};
    uint32_t ulCount = 0;                        // count field as stored
    std::vector<UPDATE_FILE_STRUCT_S> vecTable;  // entries present in the file, at most the count
    uint32_t ulActualCrc = 0;                    // CRC of the data region
    bool bCrcComputed = false;
    std::vector<PKG_FINDING_S> vecProblems;  // reasons the updater would refuse or mishandle the package
    std::vector<PKG_FINDING_S> vecWarnings;  // oddities the updater accepts
};

// Reads a package; -1 with *pstrError when the file cannot be read at all, else 0 (problems in the info). A
// file shorter than the header area has that one problem only.
// Without bCrc the CRC of the data region is left for the caller (bCrcComputed stays false).
int PKG_Inspect(const char* pszFile, PKG_INFO_S* pstInfo, std::string* pstrError, bool bCrc = true);

// The finding of a data region whose CRC ulActual is not the head's ulExpected.
PKG_FINDING_S PKG_CrcMismatch(uint32_t ulExpected, uint32_t ulActual);

// A file that appears under its final name only once it is complete: created beside the final name, renamed
// by Commit, removed when dropped without Commit or when SIGINT, SIGTERM or SIGHUP ends the tool.
class PKG_PendingFile {
  public:
    PKG_PendingFile() = default;
    ~PKG_PendingFile();
    PKG_PendingFile(const PKG_PendingFile&) = delete;
    PKG_PendingFile& operator=(const PKG_PendingFile&) = delete;
    // Creates the temporary file; its descriptor, or -1 with *pstrError.
    int Open(const std::string& strFinal, std::string* pstrError);
    const std::string& TempPath() const { return m_strTemp; }
    int Fd() const { return m_fd; }
    // Flushes, gives the file the permissions of the regular file it replaces (else 0666 less the umask),
    // renames it. 0 or -1.
    int Commit(std::string* pstrError);

  private:
    std::string m_strFinal;
    std::string m_strTemp;
    int m_fd = -1;
    PKG_RemoveOnSignal m_cleanup;
};
