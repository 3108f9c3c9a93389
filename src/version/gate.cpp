// The validity gate: may this package go onto this device?
#include "version/gate.h"

#include <cstring>

#include "package/head.h"
#include "runtime/report.h"
#include "runtime/text.h"
#include "version/identity.h"
#include "version/ver_cmp.h"

char (&g_szLocalInnerVersion)[UPDATE_LOCAL_INNER_VERSION_LEN] = g_stRunContext.szLocalInnerVersion;
char (&g_szImagePubVersion)[UPDATE_IMAGE_PUB_VERSION_LEN] = g_stRunContext.szImagePubVersion;

namespace {

// Working texts of one check: installed versions and board type.
constexpr size_t kGateTextLen = 129;

// Overwrites the first maxSeps separators of the text in buf (which ends at its first NUL or
// after size bytes) with NUL bytes.
void SplitInPlace(char* buf, size_t size, size_t maxSeps) {
    char* pEnd = buf + strnlen(buf, size);
    for (char* p = buf; maxSeps > 0 && p < pEnd; ++p) {
        if (*p == UPDATE_PKG_SEPARATOR) {
            *p = '\0';
            --maxSeps;
        }
    }
}

}  // namespace

int UPDATE_CheckBoardCompatible(char* pszCompatList, const char* pszBoardType) {
    UPDATE_PKG_COMPAT_S stCompat;
    UPDATE_ParseCompatList(pszCompatList, UPDATE_PKG_COMPAT_SIZE, &stCompat);
    for (uint32_t i = 0; i < stCompat.ulCount; ++i) {
        const char* pszEntry = stCompat.aszBoard[i];
        UPDATE_LOG_ONLY(MOD_UPDATE, "Get compatible board type: %s, pszBoardType: %s", pszEntry,
                        pszBoardType);
        // An empty board type (a board file holding only its line end) names no board at all.
        if (pszBoardType[0] != '\0' && strncmp(pszBoardType, pszEntry, UPDATE_PKG_BOARD_TYPE_LEN) == 0) {
            SplitInPlace(pszCompatList, UPDATE_PKG_COMPAT_SIZE, i + 1);
            UPDATE_LOG_ONLY(MOD_UPDATE, "Board Compatible");
            return 0;
        }
    }
    SplitInPlace(pszCompatList, UPDATE_PKG_COMPAT_SIZE, stCompat.ulCount);
    UPDATE_LOG(MOD_UPDATE, "Board type is not compatible.");
    return -1;
}

int UPDATE_CheckUpdateValid(unsigned int force, char* pszHead, char* pszCompatList, uint32_t* puCrcNum) {
    static const UPDATE_GATE_PROBES_S s_stDevice = {UPDATE_GetCurrentVersion, UPDATE_GetBoardType};
    const UPDATE_GATE_PROBES_S* pstProbes =
        g_stRunContext.pstIdentity != nullptr ? g_stRunContext.pstIdentity : &s_stDevice;
    char szLocalPubVersion[kGateTextLen] = {};
    char szLocalInnVersion[kGateTextLen] = {};
    char szBuildDate[UPDATE_BUILD_DATE_LEN] = {};
    char szBuildTime[UPDATE_BUILD_TIME_LEN] = {};
    if (pstProbes->pfnGetCurrentVersion(szLocalPubVersion, szLocalInnVersion, szBuildDate, szBuildTime) !=
        0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "get Currentversion failed!");
        return -2;
    }
    UPDATE_CopyText(g_szLocalInnerVersion, szLocalInnVersion);

    UPDATE_PKG_HEAD_S stHead;
    UPDATE_ParseHead(pszHead, UPDATE_PKG_HEAD_SIZE, &stHead);
    SplitInPlace(pszHead, UPDATE_PKG_HEAD_SIZE, UPDATE_PKG_HEAD_SIZE);
    // The kept text is one byte shorter than the head field may be, so that it stays terminated.
    UPDATE_CopyText(g_szImagePubVersion, stHead.szPubVersion);
    if (stHead.ulFieldCount >= UPDATE_PKG_HEAD_FIELDS) {
        *puCrcNum = stHead.ulCrc;
        UPDATE_LOG_ONLY(MOD_UPDATE, "crcSum:%s, *puCrcNum:%u", stHead.szCrcSum, *puCrcNum);
    }

    char szBoardType[kGateTextLen] = "Unknown";
    pstProbes->pfnGetBoardType(szBoardType);
    if (UPDATE_CheckBoardCompatible(pszCompatList, szBoardType) != 0) {
        return -3;
    }
    if (force == 1) {
        return 0;
    }

    UPDATE_LOG_ONLY(
        MOD_UPDATE,
        "BoardType:%s, \nLocal InnerVersion: %s, \nImage InnerVersion: %s, \nLocal PubVersion: %s, "
        "\nImage PubVersion: %s\n",
        szBoardType, szLocalInnVersion, stHead.szInnerVersion, szLocalPubVersion, stHead.szPubVersion);
    if (VER_CmpVersion(stHead.szPubVersion, szLocalPubVersion) > 0) {
        return 0;
    }
    UPDATE_LOG(MOD_UPDATE, "Local version bigger than or equal as update version, not need update!");
    return -2;
}
