// Package reader: the sub-image table, extraction of one sub-image, and the CRC check of the data region.
#include "package/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "package/crc32_mpeg2.h"
#include "package/crc_stream.h"
#include "package/package_io.h"
#include "runtime/device.h"
#include "runtime/own_file.h"
#include "runtime/report.h"
#include "runtime/run_dir.h"

UPDATE_FILE_STRUCT_S* UPDATE_GetFileStruct(const char* pszBinFile) {
    UPDATE_Fd fd(open(pszBinFile, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        UPDATE_LOG(MOD_UPDATE, "Get patifition failed. BinFile:%s", pszBinFile);
        return nullptr;
    }
    if (lseek(fd.Get(), UPDATE_PKG_TABLE_OFFSET, SEEK_SET) < 0) {
        UPDATE_LOG(MOD_UPDATE, "lseek image file failed. BinFile:%s", pszBinFile);
        return nullptr;
    }
    uint32_t ulCount = 0;
    if (UPDATE_ReadFull(fd.Get(), &ulCount, sizeof(ulCount)) < 0 || ulCount == 0) {
        UPDATE_LOG(MOD_UPDATE, "Read image file failed. BinFile:%s", pszBinFile);
        return nullptr;
    }
    UPDATE_LOG(MOD_UPDATE, "sub image count %lu", static_cast<unsigned long>(ulCount));

    // The count is outside input: entries the file cannot hold read as zero anyway, and no user indexes
    // beyond UPDATE_PKG_TABLE_MIN_ENTRIES, so only entries that lie in the file and below that bound are
    // read, and the table has exactly that many entries whatever the count says (a forged count never makes
    // the table grow with the file). The size comes from seeking, which unlike fstat also works for 32-bit
    // callers on file systems with large inodes.
    uint64_t ullInFile = 0;
    off_t lSize = lseek(fd.Get(), 0, SEEK_END);
    if (lSize < 0 || lseek(fd.Get(), UPDATE_PKG_ENTRY_OFFSET, SEEK_SET) < 0) {
        UPDATE_LOG(MOD_UPDATE, "lseek image file failed. BinFile:%s", pszBinFile);
        return nullptr;
    }
    if (static_cast<uint64_t>(lSize) > UPDATE_PKG_ENTRY_OFFSET) {
        uint64_t ullBytes = static_cast<uint64_t>(lSize) - UPDATE_PKG_ENTRY_OFFSET;
        ullInFile = (ullBytes + UPDATE_PKG_ENTRY_SIZE - 1) / UPDATE_PKG_ENTRY_SIZE;
    }
    uint64_t ullRead = ulCount < ullInFile ? ulCount : ullInFile;
    if (ullRead > UPDATE_PKG_TABLE_MIN_ENTRIES) {
        ullRead = UPDATE_PKG_TABLE_MIN_ENTRIES;
    }
    const uint64_t ullEntries = UPDATE_PKG_TABLE_MIN_ENTRIES;
    UPDATE_FILE_STRUCT_S* pstFileStruct = nullptr;
    if (ullEntries <= SIZE_MAX / UPDATE_PKG_ENTRY_SIZE) {
        pstFileStruct = static_cast<UPDATE_FILE_STRUCT_S*>(
            calloc(static_cast<size_t>(ullEntries), UPDATE_PKG_ENTRY_SIZE));
    }
    if (pstFileStruct == nullptr) {
        UPDATE_LOG(MOD_UPDATE, "malloc pstFileStruct failed.");
        return nullptr;
    }
    // A short read is accepted: the entries that were not read stay zero, which makes them absent.
    if (UPDATE_ReadFull(fd.Get(), pstFileStruct, static_cast<size_t>(ullRead) * UPDATE_PKG_ENTRY_SIZE) < 0) {
        UPDATE_LOG(MOD_UPDATE, "Read image file failed.");
        free(pstFileStruct);
        return nullptr;
    }
    // The names go into log lines as text: never let one run past its field.
    for (uint64_t i = 0; i < ullRead; i++) {
        pstFileStruct[i].FileName[sizeof(pstFileStruct[i].FileName) - 1] = '\0';
    }
    return pstFileStruct;
}

int UPDATE_UnpackFile(const char* pszBinFile, uint32_t FileOffset, uint32_t FileLength,
                      const char* pszUnpackFileName) {
    PKG_Buffer buf(UPDATE_COPY_CHUNK);
    if (!buf.Valid()) {
        UPDATE_CONSOLE("malloc head memery failed!");
        return -1;
    }
    UPDATE_Fd bin(open(pszBinFile, O_RDONLY | O_CLOEXEC));
    if (!bin.Valid()) {
        UPDATE_LOG(MOD_UPDATE, "Get Binfile: %s failed", pszBinFile);
        return -1;
    }
    if (lseek(bin.Get(), static_cast<off_t>(FileOffset), SEEK_SET) < 0) {
        UPDATE_LOG(MOD_UPDATE, "lseek image file failed. BinFile:%s", pszBinFile);
        return -1;
    }
    // Never through a link found at the name.
    UPDATE_Fd out(UPDATE_OpenOwnFile(pszUnpackFileName, O_RDWR | O_TRUNC, 0777));
    if (!out.Valid()) {
        UPDATE_LOG(MOD_UPDATE, "open pszUnpackFileName file:%s. fail", pszUnpackFileName);
        return -1;
    }
    uint32_t ulLeft = FileLength;
    while (ulLeft > 0) {
        size_t ulWant = ulLeft < UPDATE_COPY_CHUNK ? ulLeft : UPDATE_COPY_CHUNK;
        ssize_t lRead = UPDATE_ReadSome(bin.Get(), buf.Data(), ulWant);
        if (lRead < 0) {
            UPDATE_LOG(MOD_UPDATE, "read bin file fail");
            return -1;
        }
        if (lRead == 0) {
            // A cut image must never be run or written: it goes.
            UPDATE_LOG(MOD_UPDATE, "bin file %s ends %u bytes short of %s", pszBinFile,
                       static_cast<unsigned>(ulLeft), pszUnpackFileName);
            struct stat st {};
            if (fstat(out.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
                unlink(pszUnpackFileName);
            }
            return -1;
        }
        if (UPDATE_WriteFull(out.Get(), buf.Data(), static_cast<size_t>(lRead)) < 0) {
            UPDATE_LOG(MOD_UPDATE, "write new file fail");
            return -1;
        }
        ulLeft -= static_cast<uint32_t>(lRead);
    }
    return 0;
}

int UPDATE_ReplaceUpdate(const UPDATE_FILE_STRUCT_S* pstUpdate, const char* pszBinFile) {
    char szName[sizeof(pstUpdate->FileName) + 1];
    memcpy(szName, pstUpdate->FileName, sizeof(pstUpdate->FileName));
    szName[sizeof(pstUpdate->FileName)] = '\0';
    UPDATE_LOG_ONLY(MOD_UPDATE, "replace update ......");
    UPDATE_LOG_ONLY(MOD_UPDATE, "read FileName:%s, FileLength:%d, FileOffset: %d, pszBinFile: %s", szName,
                    static_cast<int>(pstUpdate->FileLength), static_cast<int>(pstUpdate->FileOffset),
                    pszBinFile);
    // The package's updater is run: it lies in the run's own directory, which nobody else may change.
    const char* pszStaged = UPDATE_StagedBusybox();
    int iRet = pszStaged[0] == '\0'
                   ? -1
                   : UPDATE_UnpackFile(pszBinFile, pstUpdate->FileOffset, pstUpdate->FileLength, pszStaged);
    if (iRet != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "unpack update to %s failed.", pszStaged);
    }
    return iRet;
}

int UPDATE_CheckCrc(uint32_t ulCrc, const char* pszBinFile) {
    uint32_t ulFileCrc = 0;
    {
        UPDATE_Fd fd(open(pszBinFile, O_RDONLY | O_CLOEXEC));
        if (!fd.Valid()) {
            UPDATE_LOG_ONLY(MOD_UPDATE, "open file %s failed!", pszBinFile);
            return -1;
        }
        if (UPDATE_CountFileCrc(fd.Get(), &ulFileCrc) != 0) {
            fd.Close();
            UPDATE_LOG_ONLY(MOD_UPDATE, "Count crc failed!");
            return -1;
        }
    }
    UPDATE_LOG_ONLY(MOD_UPDATE, "Read head crc: %u, count file crc: %u.", ulCrc, ulFileCrc);
    return ulCrc == ulFileCrc ? 0 : -1;
}

int UPDATE_CountFileCrc(int fd, uint32_t* pulCrc) {
    PKG_Buffer buf(UPDATE_COPY_CHUNK);
    if (!buf.Valid()) {
        UPDATE_CONSOLE("malloc head memery failed!");
        return -1;
    }
    if (lseek(fd, UPDATE_PKG_DATA_OFFSET, SEEK_SET) < 0) {
        UPDATE_CONSOLE("lseek packet file failed!");
        return -1;
    }
    uint32_t ulCrc = UPDATE_CRC32_MPEG2_INIT;
    if (PKG_CrcStream(fd, buf.Data(), UPDATE_COPY_CHUNK, &ulCrc) != 0) {
        UPDATE_CONSOLE("read head file failed!");
        return -1;
    }
    *pulCrc = ulCrc;
    return 0;
}

uint32_t UPDATE_Crc32Mpeg2(const void* pBuf, size_t ulLen, uint32_t ulCrc) {
    return CRC32_Mpeg2(pBuf, ulLen, ulCrc);
}
