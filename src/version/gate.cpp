// The validity gate: may this package go onto this device?
#include "version/gate.h"

#include <cstdlib>
#include <cstring>

#include "runtime/report.h"
#include "runtime/text.h"
#include "version/identity.h"
#include "version/ver_cmp.h"

char g_szLocalInnerVersion[UPDATE_LOCAL_INNER_VERSION_LEN];
char g_szImagePubVersion[UPDATE_IMAGE_PUB_VERSION_LEN];

namespace {

// Working texts of one check.
#define GATE_VERSION_LEN 129
#define GATE_FIELD2_LEN 33
#define GATE_CRC_SUM_LEN 17
#define GATE_BOARD_TYPE_LEN 129
#define GATE_ENTRY_LEN 20
#define GATE_MAX_ENTRIES 64
#define GATE_HEAD_FIELDS 4

// Splits a buffer of size bytes, whose text ends at its first NUL or at the end of the
// buffer, at its next '$'. Each call hands out the next field (pointer and length, so that a
// field running to the end of the buffer needs no terminator) and overwrites the '$' that
// ends it with a NUL.
class FieldSplitter {
  public:
    FieldSplitter(char* pBuf, size_t size) : m_pBuf(pBuf), m_len(strnlen(pBuf, size)) {}

    // false when no field is left.
    bool Next(const char** ppField, size_t* pLen) {
        if (m_bDone) {
            return false;
        }
        char* pStart = m_pBuf + m_pos;
        size_t left = m_len - m_pos;
        char* pSep = static_cast<char*>(memchr(pStart, '$', left));
        if (pSep == nullptr) {
            *ppField = pStart;
            *pLen = left;
            m_bDone = true;
            return true;
        }
        *pSep = '\0';
        *ppField = pStart;
        *pLen = static_cast<size_t>(pSep - pStart);
        m_pos += *pLen + 1;
        return true;
    }

  private:
    char* m_pBuf;
    size_t m_len;
    size_t m_pos = 0;
    bool m_bDone = false;
};

// Copies a field of len characters, cut to size - 1, and terminates it.
void CopyField(char* pszOut, size_t size, const char* pField, size_t len) {
    if (len >= size) {
        len = size - 1;
    }
    memcpy(pszOut, pField, len);
    pszOut[len] = '\0';
}

template <size_t N>
void CopyField(char (&szOut)[N], const char* pField, size_t len) {
    CopyField(szOut, N, pField, len);
}

int CompatibleIn(char* pszCompatList, const char* pszBoardType) {
    FieldSplitter list(pszCompatList, UPDATE_GATE_COMPAT_SIZE);
    const char* pEntry = nullptr;
    size_t len = 0;
    for (int i = 0; i < GATE_MAX_ENTRIES && list.Next(&pEntry, &len); ++i) {
        char szEntry[GATE_ENTRY_LEN];
        CopyField(szEntry, pEntry, len);
        UPDATE_LOG_ONLY(MOD_UPDATE, "Get compatible board type: %s, pszBoardType: %s\n", szEntry,
                        pszBoardType);
        if (strncmp(pszBoardType, szEntry, GATE_ENTRY_LEN - 1) == 0) {
            UPDATE_LOG_ONLY(MOD_UPDATE, "Board Compatible\n");
            return 0;
        }
    }
    UPDATE_LOG(MOD_UPDATE, "Board type is not compatible.\n");
    return -1;
}

}  // namespace

uint32_t UPDATE_ParseCrcSum(const char* pszCrcSum) {
    return static_cast<uint32_t>(static_cast<uint64_t>(strtoll(pszCrcSum, nullptr, 10)));
}

int UPDATE_CheckBoardCompatible(char* pszCompatList, const char* pszBoardType) {
    return CompatibleIn(pszCompatList, pszBoardType);
}

int UPDATE_CheckUpdateValidWith(const UPDATE_GATE_PROBES_S* pstProbes, unsigned int force, char* pszHead,
                                char* pszCompatList, uint32_t* puCrcNum) {
    char szLocalPubVersion[GATE_VERSION_LEN] = {};
    char szLocalInnVersion[GATE_VERSION_LEN] = {};
    char szBuildDate[UPDATE_BUILD_DATE_LEN] = {};
    char szBuildTime[UPDATE_BUILD_TIME_LEN] = {};
    if (pstProbes->pfnGetCurrentVersion(szLocalPubVersion, szLocalInnVersion, szBuildDate, szBuildTime) !=
        0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "get Currentversion failed!\n");
        return -2;
    }
    UPDATE_CopyText(g_szLocalInnerVersion, szLocalInnVersion);

    char szImgInnVersion[GATE_VERSION_LEN] = {};
    char szField2[GATE_FIELD2_LEN] = {};
    char szImgPubVersion[GATE_VERSION_LEN] = {};
    char szCrcSum[GATE_CRC_SUM_LEN] = {};
    g_szImagePubVersion[0] = '\0';
    FieldSplitter head(pszHead, UPDATE_GATE_HEAD_SIZE);
    const char* pField = nullptr;
    size_t len = 0;
    for (int i = 1; head.Next(&pField, &len); ++i) {
        if (i == 1) {
            CopyField(szImgInnVersion, pField, len);
        } else if (i == 2) {
            CopyField(szField2, pField, len);
        } else if (i == 3) {
            CopyField(szImgPubVersion, pField, len);
            CopyField(g_szImagePubVersion, pField, len);
        } else if (i == GATE_HEAD_FIELDS) {
            CopyField(szCrcSum, pField, len);
            *puCrcNum = UPDATE_ParseCrcSum(szCrcSum);
            UPDATE_LOG_ONLY(MOD_UPDATE, "crcSum:%s, *puCrcNum:%u\n", szCrcSum, *puCrcNum);
        }
    }

    char szBoardType[GATE_BOARD_TYPE_LEN] = "Unknown";
    pstProbes->pfnGetBoardType(szBoardType);
    if (CompatibleIn(pszCompatList, szBoardType) != 0) {
        return -3;
    }
    if (force == 1) {
        return 0;
    }

    UPDATE_LOG_ONLY(
        MOD_UPDATE,
        "BoardType:%s, \nLocal InnerVersion: %s, \nImage InnerVersion: %s, \nLocal PubVersion: %s, "
        "\nImage PubVersion: %s\n",
        szBoardType, szLocalInnVersion, szImgInnVersion, szLocalPubVersion, szImgPubVersion);
    if (VER_CmpVersion(szImgPubVersion, szLocalPubVersion) > 0) {
        return 0;
    }
    UPDATE_LOG(MOD_UPDATE, "Local version bigger than or equal as update version, not need update!\n");
    return -2;
}

int UPDATE_CheckUpdateValid(unsigned int force, char* pszHead, char* pszCompatList, uint32_t* puCrcNum) {
    static const UPDATE_GATE_PROBES_S stDevice = {UPDATE_GetCurrentVersion, UPDATE_GetBoardType};
    return UPDATE_CheckUpdateValidWith(&stDevice, force, pszHead, pszCompatList, puCrcNum);
}
