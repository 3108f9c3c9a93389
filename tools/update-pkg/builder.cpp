// Building packages and inspecting them, for the package tool and the tests.
#include "builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "package/crc32_mpeg2.h"
#include "package/package_io.h"

namespace {

// Reads errno when it is called, so it must come straight after the failing call, before another
// library call can change the value.
std::string ErrnoText(const std::string& strWhat, const std::string& strPath) {
    return strWhat + " " + strPath + ": " + strerror(errno);
}

// "out/app.bin" gives "app.bin", a path without a slash is returned whole, and one that ends in a
// slash gives an empty string.
std::string BaseName(const std::string& strPath) {
    size_t pos = strPath.find_last_of('/');
    return pos == std::string::npos ? strPath : strPath.substr(pos + 1);
}

// A separator inside a text would shift the fields after it, and a NUL would end the text early
// for readers that stop at the first NUL, as PKG_Inspect does.
bool HasBadChar(const std::string& str) {
    return str.find(UPDATE_PKG_SEPARATOR) != std::string::npos || str.find('\0') != std::string::npos;
}

int CheckText(const std::string& strWhat, const std::string& str, size_t ulMax, std::string* pstrError) {
    if (HasBadChar(str)) {
        *pstrError = strWhat + " \"" + str + "\" must not contain '$'";
        return -1;
    }
    if (str.size() > ulMax) {
        *pstrError = strWhat + " is " + std::to_string(str.size()) + " characters long, at most " +
                     std::to_string(ulMax) + " are kept";
        return -1;
    }
    return 0;
}

}  // namespace

int PKG_CheckRecipe(const PKG_RECIPE_S& stRecipe, std::string* pstrError,
                    std::vector<std::string>* pvecWarnings) {
    if (CheckText("inner version", stRecipe.strInnerVersion, UPDATE_PKG_INNER_VERSION_LEN, pstrError) != 0 ||
        CheckText("note", stRecipe.strNote, UPDATE_PKG_NOTE_LEN, pstrError) != 0 ||
        CheckText("public version", stRecipe.strPubVersion, UPDATE_PKG_PUB_VERSION_LEN, pstrError) != 0) {
        return -1;
    }
    // Three separators and at most ten digits of the CRC must fit before the terminating NUL.
    size_t ulHead =
        stRecipe.strInnerVersion.size() + stRecipe.strNote.size() + stRecipe.strPubVersion.size() + 3 + 10;
    // One byte is held back for the NUL. PKG_Build copies the head without a terminator and relies
    // on the zeroed header buffer to supply it, so this limit is what guarantees one.
    if (ulHead > UPDATE_PKG_HEAD_SIZE - 1) {
        *pstrError = "versions and note together are too long for the " +
                     std::to_string(UPDATE_PKG_HEAD_SIZE) + "-byte head";
        return -1;
    }
    if (stRecipe.vecBoards.empty()) {
        *pstrError = "at least one compatible board type is needed";
        return -1;
    }
    // Counts the list as PKG_Build will join it, with one separator between neighbours: boards of
    // 5 and 4 characters make 5 + 1 + 4 = 10. Empty names are refused in the loop, so ulList is 0
    // only before the first board.
    size_t ulList = 0;
    for (const std::string& strBoard : stRecipe.vecBoards) {
        if (strBoard.empty() || HasBadChar(strBoard)) {
            *pstrError = "board type \"" + strBoard + "\" must be non-empty and must not contain '$'";
            return -1;
        }
        if (strBoard.size() > UPDATE_PKG_BOARD_TYPE_LEN) {
            pvecWarnings->push_back("board type \"" + strBoard + "\" is compared on its first " +
                                    std::to_string(UPDATE_PKG_BOARD_TYPE_LEN) + " characters only");
        }
        ulList += strBoard.size() + (ulList == 0 ? 0 : 1);
    }
    if (ulList > UPDATE_PKG_COMPAT_SIZE - 1) {
        *pstrError = "board list is " + std::to_string(ulList) + " characters long, longer than the " +
                     std::to_string(UPDATE_PKG_COMPAT_SIZE - 1) + " the field holds";
        return -1;
    }
    if (stRecipe.vecBoards.size() > UPDATE_PKG_COMPAT_MAX_BOARDS) {
        pvecWarnings->push_back("only the first " + std::to_string(UPDATE_PKG_COMPAT_MAX_BOARDS) +
                                " board types are looked at");
    }
    // PKG_Build sizes its table by this count and copies it into the header buffer, so the upper
    // limit also keeps that copy out of the data region.
    if (stRecipe.ulCount == 0 || stRecipe.ulCount > UPDATE_PKG_MAX_HEAD_ENTRIES) {
        *pstrError = "entry count " + std::to_string(stRecipe.ulCount) + " is outside 1 to " +
                     std::to_string(UPDATE_PKG_MAX_HEAD_ENTRIES);
        return -1;
    }
    if (stRecipe.vecImages.size() > UPDATE_PKG_MAX_HEAD_ENTRIES) {
        *pstrError = std::to_string(stRecipe.vecImages.size()) + " sub-images, more than the " +
                     std::to_string(UPDATE_PKG_MAX_HEAD_ENTRIES) + " entries of a package";
        return -1;
    }
    // One flag for each table entry. The range test must stay ahead of the duplicate test, since
    // the index is used to address this vector: with a count of 3, only 0 to 2 may reach it.
    std::vector<bool> vecUsed(stRecipe.ulCount, false);
    for (const PKG_IMAGE_S& stImage : stRecipe.vecImages) {
        if (stImage.ulIndex >= stRecipe.ulCount) {
            *pstrError = "index " + std::to_string(stImage.ulIndex) + " of " + stImage.strFile +
                         " is outside the table of " + std::to_string(stRecipe.ulCount) + " entries";
            return -1;
        }
        if (vecUsed[stImage.ulIndex]) {
            *pstrError = "index " + std::to_string(stImage.ulIndex) + " is given twice";
            return -1;
        }
        vecUsed[stImage.ulIndex] = true;
        // The fallback to the base name must match the one in PKG_Build, which copies the name
        // with no length check of its own. The limit leaves the last byte of FileName for the NUL.
        std::string strName = stImage.strName.empty() ? BaseName(stImage.strFile) : stImage.strName;
        if (strName.size() > sizeof(UPDATE_FILE_STRUCT_S::FileName) - 1) {
            *pstrError = "name \"" + strName + "\" is longer than " +
                         std::to_string(sizeof(UPDATE_FILE_STRUCT_S::FileName) - 1) + " characters";
            return -1;
        }
    }
    return 0;
}

// Cleans up whatever is still held. After a successful Commit the descriptor is -1 and the
// temporary name is empty, so nothing happens; after any earlier failure the partial file is
// closed and removed.
PKG_PendingFile::~PKG_PendingFile() {
    if (m_fd >= 0) {
        close(m_fd);
    }
    if (!m_strTemp.empty()) {
        unlink(m_strTemp.c_str());
    }
}

int PKG_PendingFile::Open(const std::string& strFinal, std::string* pstrError) {
    m_strFinal = strFinal;
    std::string strTemplate = strFinal + ".tmpXXXXXX";
    std::vector<char> vecName(strTemplate.begin(), strTemplate.end());
    vecName.push_back('\0');
    PKG_SignalsHeld held;
    m_fd = mkostemp(vecName.data(), O_CLOEXEC);
    if (m_fd < 0) {
        *pstrError = ErrnoText("cannot create a file beside", strFinal);
        return -1;
    }
    m_strTemp = vecName.data();
    m_cleanup.Hold(m_strTemp);
    return m_fd;
}

int PKG_PendingFile::Commit(std::string* pstrError) {
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    struct stat st {};
    if (stat(m_strFinal.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 0777;
    }
    if (fchmod(m_fd, mode) != 0 || fsync(m_fd) != 0) {
        *pstrError = ErrnoText("cannot finish", m_strTemp);
        return -1;
    }
    int iRet = close(m_fd);
    m_fd = -1;
    if (iRet != 0) {
        *pstrError = ErrnoText("cannot finish", m_strTemp);
        return -1;
    }
    if (rename(m_strTemp.c_str(), m_strFinal.c_str()) != 0) {
        *pstrError = ErrnoText("cannot rename the finished file to", m_strFinal);
        return -1;
    }
    m_cleanup.Release();
    m_strTemp.clear();
    return 0;
}

int PKG_Build(const PKG_RECIPE_S& stRecipe, const char* pszOut, std::string* pstrError,
              std::vector<std::string>* pvecWarnings) {
    if (PKG_CheckRecipe(stRecipe, pstrError, pvecWarnings) != 0) {
        return -1;
    }
    PKG_PendingFile out;
    if (out.Open(pszOut, pstrError) < 0) {
        return -1;
    }
    std::vector<std::string> vecAgain;
    if (PKG_BuildInto(stRecipe, out.Fd(), out.TempPath(), pstrError, &vecAgain) != 0) {
        return -1;
    }
    return out.Commit(pstrError);
}

int PKG_BuildInto(const PKG_RECIPE_S& stRecipe, int fd, const std::string& strName, std::string* pstrError,
                  std::vector<std::string>* pvecWarnings) {
    if (PKG_CheckRecipe(stRecipe, pstrError, pvecWarnings) != 0) {
        return -1;
    }
    std::vector<PKG_IMAGE_S> vecImages = stRecipe.vecImages;
    std::sort(vecImages.begin(), vecImages.end(),
              [](const PKG_IMAGE_S& a, const PKG_IMAGE_S& b) { return a.ulIndex < b.ulIndex; });

    std::vector<unsigned char> vecHeader(UPDATE_PKG_DATA_OFFSET, 0);
    std::vector<UPDATE_FILE_STRUCT_S> vecTable(stRecipe.ulCount);
    memset(vecTable.data(), 0, vecTable.size() * sizeof(UPDATE_FILE_STRUCT_S));
    if (lseek(fd, UPDATE_PKG_DATA_OFFSET, SEEK_SET) < 0) {
        *pstrError = ErrnoText("cannot seek in", strName);
        return -1;
    }
    PKG_Buffer buf(UPDATE_COPY_CHUNK);
    if (!buf.Valid()) {
        *pstrError = "out of memory";
        return -1;
    }
    uint64_t ullOffset = UPDATE_PKG_DATA_OFFSET;
    uint32_t ulCrc = UPDATE_CRC32_MPEG2_INIT;
    for (const PKG_IMAGE_S& stImage : vecImages) {
        UPDATE_Fd in(open(stImage.strFile.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!in.Valid() || fstat(in.Get(), &st) != 0) {
            *pstrError = ErrnoText("cannot open sub-image", stImage.strFile);
            return -1;
        }
        if (!S_ISREG(st.st_mode)) {
            *pstrError = "sub-image " + stImage.strFile + " is not a regular file";
            return -1;
        }
        uint64_t ullCopied = 0;
        for (;;) {
            ssize_t lRead = UPDATE_ReadSome(in.Get(), buf.Data(), UPDATE_COPY_CHUNK);
            if (lRead < 0) {
                *pstrError = ErrnoText("cannot read sub-image", stImage.strFile);
                return -1;
            }
            if (lRead == 0) {
                break;
            }
            if (ullOffset + ullCopied + static_cast<uint64_t>(lRead) > UINT32_MAX) {
                *pstrError = "sub-image " + stImage.strFile + " ends beyond the 4 GiB the offsets can reach";
                return -1;
            }
            if (UPDATE_WriteFull(fd, buf.Data(), static_cast<size_t>(lRead)) != 0) {
                *pstrError = ErrnoText("cannot write", strName);
                return -1;
            }
            ulCrc = CRC32_Mpeg2(buf.Data(), static_cast<size_t>(lRead), ulCrc);
            ullCopied += static_cast<uint64_t>(lRead);
        }
        if (ullCopied == 0) {
            *pstrError = "sub-image " + stImage.strFile + " is empty (length 0 marks an absent entry)";
            return -1;
        }
        UPDATE_FILE_STRUCT_S& stEntry = vecTable[stImage.ulIndex];
        std::string strName = stImage.strName.empty() ? BaseName(stImage.strFile) : stImage.strName;
        memcpy(stEntry.FileName, strName.data(), strName.size());
        stEntry.FileLength = static_cast<uint32_t>(ullCopied);
        stEntry.FileOffset = static_cast<uint32_t>(ullOffset);
        stEntry.FlashOffset = stImage.ulFlashOffset;
        ullOffset += ullCopied;
    }

    std::string strHead = stRecipe.strInnerVersion + "$" + stRecipe.strNote + "$" + stRecipe.strPubVersion +
                          "$" + std::to_string(ulCrc);
    memcpy(vecHeader.data(), strHead.data(), strHead.size());
    std::string strList;
    for (const std::string& strBoard : stRecipe.vecBoards) {
        strList += (strList.empty() ? "" : "$") + strBoard;
    }
    memcpy(vecHeader.data() + UPDATE_PKG_HEAD_SIZE, strList.data(), strList.size());
    memcpy(vecHeader.data() + UPDATE_PKG_TABLE_OFFSET, &stRecipe.ulCount, sizeof(stRecipe.ulCount));
    memcpy(vecHeader.data() + UPDATE_PKG_ENTRY_OFFSET, vecTable.data(),
           vecTable.size() * UPDATE_PKG_ENTRY_SIZE);
    if (lseek(fd, 0, SEEK_SET) < 0 || UPDATE_WriteFull(fd, vecHeader.data(), vecHeader.size()) != 0) {
        *pstrError = ErrnoText("cannot write", strName);
        return -1;
    }
    return 0;
}

PKG_FINDING_S PKG_CrcMismatch(uint32_t ulExpected, uint32_t ulActual) {
    return {"crc-mismatch", "CRC mismatch: head expects " + std::to_string(ulExpected) +
                                ", data region has " + std::to_string(ulActual)};
}

int PKG_Inspect(const char* pszFile, PKG_INFO_S* pstInfo, std::string* pstrError, bool bCrc) {
    *pstInfo = PKG_INFO_S();
    UPDATE_Fd fd(open(pszFile, O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
        *pstrError = ErrnoText("cannot open", pszFile);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *pstrError = std::string(pszFile) + " is not a regular file";
        return -1;
    }
    pstInfo->ullFileSize = static_cast<uint64_t>(st.st_size);
    std::vector<char> vecHeader(UPDATE_PKG_DATA_OFFSET, 0);
    ssize_t lHeader = UPDATE_ReadFull(fd.Get(), vecHeader.data(), vecHeader.size());
    if (lHeader < 0) {
        *pstrError = ErrnoText("cannot read", pszFile);
        return -1;
    }
    const char* pcHead = vecHeader.data();
    const char* pcList = vecHeader.data() + UPDATE_PKG_HEAD_SIZE;
    pstInfo->strHeadText.assign(pcHead, strnlen(pcHead, UPDATE_PKG_HEAD_SIZE));
    pstInfo->strCompatText.assign(pcList, strnlen(pcList, UPDATE_PKG_COMPAT_SIZE));
    UPDATE_ParseHead(pcHead, UPDATE_PKG_HEAD_SIZE, &pstInfo->stHead);
    UPDATE_ParseCompatList(pcList, UPDATE_PKG_COMPAT_SIZE, &pstInfo->stCompat);

    std::vector<PKG_FINDING_S>& vecProblems = pstInfo->vecProblems;
    std::vector<PKG_FINDING_S>& vecWarnings = pstInfo->vecWarnings;
    if (pstInfo->ullFileSize < UPDATE_PKG_DATA_OFFSET) {
        vecProblems.push_back({"file-short", "file is " + std::to_string(pstInfo->ullFileSize) +
                                                 " bytes long, shorter than the 4096-byte header area"});
        return 0;  // every other finding would only follow from this one
    }
    if (pstInfo->stHead.ulFieldCount < UPDATE_PKG_HEAD_FIELDS) {
        vecProblems.push_back(
            {"head-fields", "head has " + std::to_string(pstInfo->stHead.ulFieldCount) +
                                " of its 4 '$'-separated fields, so the expected CRC is 0"});
    } else {
        const char* pc = pstInfo->stHead.szCrcSum;
        if (*pc == '\0' || strspn(pc, "0123456789") != strlen(pc)) {
            vecWarnings.push_back(
                {"crc-text", std::string("crcSum \"") + pc + "\" is not plain decimal digits"});
        }
    }
    if (pstInfo->strCompatText.empty()) {
        vecProblems.push_back(
            {"board-list-empty", "compatibility list is empty: no board accepts the package"});
    } else {
        for (uint32_t i = 0; i < pstInfo->stCompat.ulCount; i++) {
            if (pstInfo->stCompat.aszBoard[i][0] == '\0') {
                vecWarnings.push_back(
                    {"board-entry-empty",
                     "compatibility entry " + std::to_string(i + 1) +
                         " is empty: it accepts no board, not even one whose board type is empty"});
            }
        }
    }

    if (pstInfo->ullFileSize >= UPDATE_PKG_ENTRY_OFFSET) {
        memcpy(&pstInfo->ulCount, vecHeader.data() + UPDATE_PKG_TABLE_OFFSET, sizeof(pstInfo->ulCount));
    }
    if (pstInfo->ulCount == 0) {
        vecProblems.push_back(
            {"count-zero", "sub-image count is 0 or missing: the updater refuses the table"});
    }
    uint64_t ullInFile = 0;
    if (pstInfo->ullFileSize > UPDATE_PKG_ENTRY_OFFSET) {
        ullInFile = (pstInfo->ullFileSize - UPDATE_PKG_ENTRY_OFFSET) / UPDATE_PKG_ENTRY_SIZE;
    }
    uint64_t ullEntries = std::min<uint64_t>(pstInfo->ulCount, ullInFile);
    if (ullEntries < pstInfo->ulCount) {
        vecProblems.push_back({"table-cut", "the table of " + std::to_string(pstInfo->ulCount) +
                                                " entries does not fit in the file; entries beyond " +
                                                std::to_string(ullEntries) + " read as absent"});
    }
    if (pstInfo->ulCount > UPDATE_PKG_MAX_HEAD_ENTRIES) {
        vecWarnings.push_back({"table-into-data", "the table of " + std::to_string(pstInfo->ulCount) +
                                                      " entries reaches into the data region"});
    }
    // No user of the table takes an index beyond these; a huge count must not make the inspector read more.
    if (ullEntries > UPDATE_PKG_TABLE_MIN_ENTRIES) {
        ullEntries = UPDATE_PKG_TABLE_MIN_ENTRIES;
        vecWarnings.push_back({"entries-unread", "entries from " +
                                                     std::to_string(UPDATE_PKG_TABLE_MIN_ENTRIES) +
                                                     " on are never read by the updater and are not shown"});
    }
    if (ullEntries > 0) {
        pstInfo->vecTable.resize(static_cast<size_t>(ullEntries));
        if (pread(fd.Get(), pstInfo->vecTable.data(), static_cast<size_t>(ullEntries) * UPDATE_PKG_ENTRY_SIZE,
                  UPDATE_PKG_ENTRY_OFFSET) != static_cast<ssize_t>(ullEntries * UPDATE_PKG_ENTRY_SIZE)) {
            *pstrError = ErrnoText("cannot read the table of", pszFile);
            return -1;
        }
    }
    for (size_t i = 0; i < pstInfo->vecTable.size(); i++) {
        UPDATE_FILE_STRUCT_S& stEntry = pstInfo->vecTable[i];
        stEntry.FileName[sizeof(stEntry.FileName) - 1] = '\0';
        if (stEntry.FileLength == 0) {
            continue;
        }
        uint64_t ullEnd = static_cast<uint64_t>(stEntry.FileOffset) + stEntry.FileLength;
        std::string strWhich = "entry " + std::to_string(i);
        if (stEntry.FileOffset < UPDATE_PKG_DATA_OFFSET) {
            vecProblems.push_back(
                {"entry-before-data",
                 strWhich + " starts at " + std::to_string(stEntry.FileOffset) + ", before the data region"});
        }
        if (ullEnd > pstInfo->ullFileSize) {
            vecProblems.push_back({"entry-beyond-end", strWhich + " ends at " + std::to_string(ullEnd) +
                                                           ", beyond the end of the file (" +
                                                           std::to_string(pstInfo->ullFileSize) + " bytes)"});
        }
    }

    uint32_t ulCrc = 0;
    if (!bCrc) {
        return 0;
    }
    if (UPDATE_CountFileCrc(fd.Get(), &ulCrc) == 0) {
        pstInfo->ulActualCrc = ulCrc;
        pstInfo->bCrcComputed = true;
        if (ulCrc != pstInfo->stHead.ulCrc) {
            vecProblems.push_back(PKG_CrcMismatch(pstInfo->stHead.ulCrc, ulCrc));
        }
    } else {
        vecProblems.push_back({"crc-unreadable", "the CRC of the data region cannot be computed"});
    }
    return 0;
}
