// Fuzz target: the package reader (sub-image table, extraction, CRC check, inspection) and the split of the
// head and the compatibility list, on arbitrary bytes as a package file.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "package/head.h"
#include "package/package.h"
#include "update-pkg/builder.h"

namespace {

int g_iBin = -1;
int g_iOut = -1;
char g_szBin[64];
char g_szOut[64];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader reports on the console; keep the fuzzer's output readable.
    int iNull = open("/dev/null", O_WRONLY);
    if (iNull >= 0) {
        dup2(iNull, STDOUT_FILENO);
        close(iNull);
    }
    g_iBin = memfd_create("package", 0);
    g_iOut = memfd_create("extracted", 0);
    if (g_iBin < 0 || g_iOut < 0) {
        abort();
    }
    snprintf(g_szBin, sizeof(g_szBin), "/proc/self/fd/%d", g_iBin);
    snprintf(g_szOut, sizeof(g_szOut), "/proc/self/fd/%d", g_iOut);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
    const char* pc = reinterpret_cast<const char*>(pData);
    UPDATE_PKG_HEAD_S stHead;
    UPDATE_ParseHead(pc, ulSize < UPDATE_PKG_HEAD_SIZE ? ulSize : UPDATE_PKG_HEAD_SIZE, &stHead);
    if (strlen(stHead.szInnerVersion) > UPDATE_PKG_INNER_VERSION_LEN || stHead.ulFieldCount == 0 ||
        stHead.ulFieldCount > UPDATE_PKG_HEAD_FIELDS) {
        abort();
    }
    if (ulSize > UPDATE_PKG_HEAD_SIZE) {
        size_t ulList = ulSize - UPDATE_PKG_HEAD_SIZE;
        UPDATE_PKG_COMPAT_S stCompat;
        UPDATE_ParseCompatList(pc + UPDATE_PKG_HEAD_SIZE,
                               ulList < UPDATE_PKG_COMPAT_SIZE ? ulList : UPDATE_PKG_COMPAT_SIZE, &stCompat);
        if (stCompat.ulCount == 0 || stCompat.ulCount > UPDATE_PKG_COMPAT_MAX_BOARDS) {
            abort();
        }
    }

    if (ftruncate(g_iBin, 0) != 0 || pwrite(g_iBin, pData, ulSize, 0) != static_cast<ssize_t>(ulSize)) {
        abort();
    }
    UPDATE_FILE_STRUCT_S* pstTable = UPDATE_GetFileStruct(g_szBin);
    if (pstTable != nullptr) {
        // Every index a user of the table takes must be readable and its name terminated.
        for (uint32_t i = 0; i < UPDATE_PKG_TABLE_MIN_ENTRIES; i++) {
            const UPDATE_FILE_STRUCT_S& stEntry = pstTable[i];
            if (strnlen(stEntry.FileName, sizeof(stEntry.FileName)) == sizeof(stEntry.FileName)) {
                abort();
            }
            if (stEntry.FileLength != 0 && stEntry.FileLength <= (1U << 20)) {
                UPDATE_UnpackFile(g_szBin, stEntry.FileOffset, stEntry.FileLength, g_szOut);
            }
        }
        free(pstTable);
    }
    UPDATE_CheckCrc(stHead.ulCrc, g_szBin);
    PKG_INFO_S stInfo;
    std::string strError;
    PKG_Inspect(g_szBin, &stInfo, &strError);
    return 0;
}
