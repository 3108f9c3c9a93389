// Fetches the package and reads its version block as the update worker does, on the board.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/board_only.h"
#include "fetch/remote.h"
#include "runtime/progress.h"
#include "runtime/report.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: fetch-drive TYPE ADDR USER PASSWORD FETCH_NAME URL [STAGE_PERCENT...]\n");
    return 2;
}

// Accepts a decimal number only if it uses up the whole text and does not exceed ulMax: "12x" and
// "" are refused. The output is written only on success.
bool Number(const char* pszText, unsigned long ulMax, unsigned long* pulValue) {
    char* pszEnd = nullptr;
    unsigned long ulValue = strtoul(pszText, &pszEnd, 10);
    if (*pszText == '\0' || *pszEnd != '\0' || ulValue > ulMax) {
        return false;
    }
    *pulValue = ulValue;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (BOARD_RefuseOffBoard("fetch-drive")) {
        return 3;
    }
    unsigned long ulType = 0;
    // The 0xffff limit keeps the later cast to uint16_t from losing bits.
    if (argc < 7 || !Number(argv[1], 0xffff, &ulType)) {
        return Usage();
    }
    // All stages are checked before the log is opened or the fetch starts, so a bad argument has
    // no effect on the device.
    for (int i = 7; i < argc; ++i) {
        unsigned long ulStage = 0;
        if (!Number(argv[i], UPDATE_RATE_FAILED, &ulStage)) {
            return Usage();
        }
    }
    UPDATE_OpenLog(UPDATE_LOG_FILE);
    char szHead[UPDATE_VERSION_HEAD_LEN] = {0};
    char szCompatList[UPDATE_COMPAT_LIST_LEN] = {0};
    int iRet = UPDATE_GetVersionInfo(static_cast<uint16_t>(ulType), argv[2], argv[3], argv[4], argv[5],
                                     argv[6], szHead, szCompatList);
    // The stages that follow the fetch report their milestones, folded with the download.
    for (int i = 7; i < argc; ++i) {
        // Runs after a failed fetch too; iRet alone decides the exit code.
        UPDATE_SetUpdateRate(static_cast<uint32_t>(strtoul(argv[i], nullptr, 10)));
    }
    printf("\nresult %d\n", iRet);
    UPDATE_CloseLog();
    // Exit codes: 0 fetched, 1 fetch failed, 2 bad arguments, 3 not on the board.
    return iRet == 0 ? 0 : 1;
}
