// Runs one write of the flash writer, as the installer or the direct load would, on the board.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/board_only.h"
#include "flash/layout.h"
#include "flash/writer.h"
#include "runtime/run_dir.h"

namespace {

int Usage() {
    fprintf(stderr,
            "usage: flash-writer-drive package|direct DEV FILE PART_SIZE FLASH_TYPE FILE_OFFSET LENGTH "
            "FLASH_OFFSET\n");
    return 2;
}

// Base 0 lets strtoull read decimal, 0x hex and leading-zero octal, so "010" gives 8. Empty text,
// trailing characters such as "12k" and values above UINT32_MAX return false and leave *pulValue
// untouched.
bool Number(const char* pszText, uint32_t* pulValue) {
    char* pszEnd = nullptr;
    unsigned long long ullValue = strtoull(pszText, &pszEnd, 0);
    if (*pszText == '\0' || *pszEnd != '\0' || ullValue > UINT32_MAX) {
        return false;
    }
    *pulValue = static_cast<uint32_t>(ullValue);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (BOARD_RefuseOffBoard("flash-writer-drive")) {
        return 3;
    }
    if (argc != 9 || (strcmp(argv[1], "package") != 0 && strcmp(argv[1], "direct") != 0)) {
        return Usage();
    }
    uint32_t aulValue[5];
    for (int i = 0; i < 5; ++i) {
        if (!Number(argv[4 + i], &aulValue[i])) {
            return Usage();
        }
    }
    if (FLASH_InitLayout(&g_pstFlashLayout) != 0) {
        return 1;
    }
    // The package writer's tools are those of a run's staged updater: in the run directory named by
    // UPDATE_RUN_DIR (a private one), which stays.
    if (getenv(UPDATE_RUN_DIR_ENV) != nullptr && UPDATE_OpenRunDir() != 0) {
        return 1;
    }
    int iRet = strcmp(argv[1], "package") == 0
                   ? UPDATE_WriteFlash(argv[2], argv[3], aulValue[0], aulValue[1], aulValue[2], aulValue[3],
                                       aulValue[4])
                   : UPDATE_WriteFlashDirect(argv[2], argv[3], aulValue[0], aulValue[1], aulValue[2],
                                             aulValue[3], aulValue[4]);
    printf("\nresult %d\n", iRet);
    return iRet == 0 ? 0 : 1;
}
