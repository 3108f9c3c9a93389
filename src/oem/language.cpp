// The device's language selection: capability file, language table and the configuration-information file.
#include "oem/language.h"

#include <mxml.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "oem/oem.h"
#include "runtime/exec.h"
#include "runtime/report.h"
#include "runtime/run_dir.h"
#include "runtime/shell_quote.h"
#include "runtime/unique_file.h"

// The four messages that the console shows as lines and the log without a line end of their own.
#define LANGUAGE_REPORT_LINE(pszText)       \
    do {                                    \
        UPDATE_LOG_ONLY(MOD_COMM, pszText); \
        UPDATE_CONSOLE(pszText "\n");       \
    } while (0)

namespace {

struct XmlDeleter {
    void operator()(mxml_node_t* node) const { mxmlDelete(node); }
};
using XmlPtr = std::unique_ptr<mxml_node_t, XmlDeleter>;

// Mini-XML's own complaints about the capability file go to the update log, not raw to stderr.
void LogXmlError(const char* pszMessage) {
    UPDATE_LOG_ONLY(MOD_COMM, "Mini-XML: %s\n", pszMessage != nullptr ? pszMessage : "");
}

// One field of a number list: the text from pszText up to pszEnd, surrounding blanks allowed.
// true and the value when it is a whole unsigned decimal number of at most 32 bits; false for an
// empty field, a sign, any other character, or a number beyond 32 bits (on every target alike).
bool ParseDecimal32(const char* pszText, const char* pszEnd, uint32_t* pu32Value) {
    while (pszText < pszEnd && isspace(static_cast<unsigned char>(*pszText))) {
        ++pszText;
    }
    while (pszEnd > pszText && isspace(static_cast<unsigned char>(pszEnd[-1]))) {
        --pszEnd;
    }
    if (pszText == pszEnd) {
        return false;
    }
    uint64_t u64Value = 0;
    for (const char* p = pszText; p < pszEnd; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        u64Value = u64Value * 10 + static_cast<uint64_t>(*p - '0');
        if (u64Value > UINT32_MAX) {
            return false;
        }
    }
    *pu32Value = static_cast<uint32_t>(u64Value);
    return true;
}

}  // namespace

// Rows in use sit at the place of their identifier; the others stay empty (identifier 0, no code).
const LANGUAGE_INFO_S g_astLanguageTab[LANGUAGE_ID_COUNT] = {
    {0, "ZH"},  {1, "EN"},  {2, "ZH_TW"}, {3, "JA"},   {4, "KO"},  {5, "FR"},  {6, "ES"},  {7, "RU"},
    {8, "DE"},  {9, "FA"},  {10, "PL"},   {11, "ID"},  {12, "TH"}, {13, "PT"}, {14, "AR"}, {15, "IW"},
    {16, "IT"}, {17, "EL"}, {18, "CS"},   {19, "TR"},  {20, "DA"}, {21, "NO"}, {22, "RO"}, {23, "DU"},
    {24, "SK"}, {25, "HU"}, {26, "BUL"},  {27, "CRO"}, {28, "LV"}, {29, "UK"}, {0, ""},    {31, "VN"},
};

void UPDATE_ParseLanguageMask(const char* pszText, uint32_t u32Count, uint32_t* pu32Mask) {
    if (pszText == nullptr || pu32Mask == nullptr) {
        return;
    }
    const char* p = pszText;
    for (uint32_t i = 0; i < u32Count; ++i) {
        const char* end = strchr(p, ',');
        // Each field is converted on its own: the conversion never runs into the next field.
        const char* pszStop = end != nullptr ? end : p + strlen(p);
        // A field that is no number counts as absent: its word stays 0.
        uint32_t u32Word = 0;
        pu32Mask[i] = ParseDecimal32(p, pszStop, &u32Word) ? u32Word : 0;
        if (end == nullptr) {
            break;
        }
        p = end + 1;
    }
}

int UPDATE_IsLanguageMaskEmpty(const uint32_t* pu32Mask, uint32_t u32Count) {
    for (uint32_t i = 0; i < u32Count; ++i) {
        if (pu32Mask[i] != 0) {
            return 0;
        }
    }
    return 1;
}

uint32_t UPDATE_IsLanguageSupported(const uint32_t* pu32Mask, uint32_t u32Id) {
    if (u32Id >= LANGUAGE_ID_COUNT) {
        return 0;
    }
    return pu32Mask[u32Id / 32] & (1u << (u32Id % 32));
}

const char* UPDATE_GetLanguageCode(uint32_t u32Id) {
    uint32_t u32Wanted = u32Id & 0xffu;
    for (const LANGUAGE_INFO_S& stRow : g_astLanguageTab) {
        if (stRow.u32Id == u32Wanted) {
            return stRow.szCode;
        }
    }
    return nullptr;
}

int UPDATE_GetXmlLanguageFrom(const char* pszPath, uint32_t* pu32Mask, uint8_t* pu8Default) {
    uint32_t au32Mask[LANGUAGE_MASK_WORDS] = {};
    uint8_t u8Default = LANGUAGE_DEFAULT_NONE;

    if (access(pszPath, F_OK) != 0) {
        UPDATE_LOG(MOD_COMM, "%s inexistence\n", pszPath);
        return -1;
    }
    UPDATE_File fp(fopen(pszPath, "r"));
    if (!fp) {
        UPDATE_LOG(MOD_COMM, "Failed to open file(%s)\n", pszPath);
        return -1;
    }
    mxmlSetErrorCallback(LogXmlError);
    XmlPtr root(mxmlLoadFile(nullptr, fp.get(), MXML_NO_CALLBACK));
    fp.reset();
    if (!root) {
        LANGUAGE_REPORT_LINE("XmlNode is NULL.");
        return -1;
    }

    mxml_node_t* pstCustom =
        mxmlFindElement(root.get(), root.get(), "ACustomCfg", nullptr, nullptr, MXML_DESCEND);
    if (pstCustom != nullptr) {
        const char* pszSupport = mxmlElementGetAttr(pstCustom, "SupportLanguage");
        if (pszSupport != nullptr) {
            UPDATE_ParseLanguageMask(pszSupport, LANGUAGE_MASK_WORDS, au32Mask);
        }
    } else {
        LANGUAGE_REPORT_LINE("A custom node is NULL.");
    }

    mxml_node_t* pstCur =
        mxmlFindElement(root.get(), root.get(), "CurLanguage", nullptr, nullptr, MXML_DESCEND);
    if (pstCur != nullptr) {
        const char* pszText = mxmlGetText(pstCur, nullptr);
        uint32_t u32Default = 0;
        // Only a whole number gives a default (its lowest 8 bits); anything else is none.
        if (pszText != nullptr && ParseDecimal32(pszText, pszText + strlen(pszText), &u32Default)) {
            u8Default = static_cast<uint8_t>(u32Default & 0xffu);
        }
    } else {
        LANGUAGE_REPORT_LINE("Current language node is NULL.");
    }

    if (u8Default == LANGUAGE_DEFAULT_NONE &&
        UPDATE_IsLanguageMaskEmpty(au32Mask, LANGUAGE_MASK_WORDS) == 1) {
        LANGUAGE_REPORT_LINE("Default and support language are inexistence.");
        return -1;
    }
    if (UPDATE_IsLanguageSupported(au32Mask, u8Default) == 0) {
        UPDATE_LOG(MOD_COMM, "Default language(%u) is not in support language(%u/%u/%u/%u).\n",
                   static_cast<unsigned>(u8Default), au32Mask[0], au32Mask[1], au32Mask[2], au32Mask[3]);
        return -1;
    }
    memcpy(pu32Mask, au32Mask, sizeof(au32Mask));
    *pu8Default = u8Default;
    return 0;
}

int UPDATE_GetXmlLanguage(uint32_t* pu32Mask, uint8_t* pu8Default) {
    return UPDATE_GetXmlLanguageFrom(UPDATE_DEVCAP_FILE, pu32Mask, pu8Default);
}

int UPDATE_WriteLanguageCfg(const char* pszPath, const uint32_t* pu32Mask, uint8_t u8Default) {
    UPDATE_File fp(fopen(pszPath, "w"));
    if (!fp) {
        UPDATE_LOG(MOD_UPDATE, "Failed to open %s.\n", pszPath);
        return -1;
    }
    fputs("@@\r\n", fp.get());
    fputs("E_CONFIG_VER:1.00\r\n", fp.get());
    if (u8Default < LANGUAGE_ID_COUNT) {
        const char* pszCode = UPDATE_GetLanguageCode(u8Default);
        if (pszCode != nullptr && *pszCode != '\0') {
            char szLine[64];
            snprintf(szLine, sizeof(szLine), "DEFAULT_LANGUAGE:%s", pszCode);
            fprintf(fp.get(), "%s\r\n", szLine);
        } else {
            // Without a code the configuration tool keeps its own default; the set still goes over.
            UPDATE_LOG(MOD_UPDATE, "Default language(%u) has no language code, default not written.\n",
                       static_cast<unsigned>(u8Default));
        }
    }
    if (UPDATE_IsLanguageMaskEmpty(pu32Mask, LANGUAGE_MASK_WORDS) == 0) {
        char szLine[64];
        snprintf(szLine, sizeof(szLine), "SUPPORT_LANGUAGE:%x,%x,%x,%x", pu32Mask[0], pu32Mask[1],
                 pu32Mask[2], pu32Mask[3]);
        fprintf(fp.get(), "%s\r\n", szLine);
    }
    fputs("$$\r\n", fp.get());
    FILE* raw = fp.release();
    if (ferror(raw) != 0) {
        fclose(raw);
        UPDATE_LOG(MOD_UPDATE, "Failed to write %s.\n", pszPath);
        return -1;
    }
    if (fclose(raw) != 0) {
        UPDATE_LOG(MOD_UPDATE, "Failed to write %s.\n", pszPath);
        return -1;
    }
    return 0;
}

void UPDATE_LoadLanguageCfg() {
    uint32_t au32Mask[LANGUAGE_MASK_WORDS] = {};
    uint8_t u8Default = LANGUAGE_DEFAULT_NONE;
    if (UPDATE_GetXmlLanguage(au32Mask, &u8Default) != 0) {
        return;
    }
    UPDATE_LOG(MOD_UPDATE, "Get xml language default:%u, support:%u,%u,%u,%u.\n",
               static_cast<unsigned>(u8Default), au32Mask[0], au32Mask[1], au32Mask[2], au32Mask[3]);
    std::string cfg = UPDATE_RunFile(UPDATE_LANGUAGE_CFG_NAME);
    if (cfg.empty()) {
        return;
    }
    if (UPDATE_WriteLanguageCfg(cfg.c_str(), au32Mask, u8Default) != 0) {
        // A file left half written must not reach the tool.
        unlink(cfg.c_str());
        return;
    }
    int iRet = UPDATE_LoadCfgInfo(cfg.c_str());
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "Failed to load %s, %ld.\n", cfg.c_str(), static_cast<long>(iRet));
    }
    // The result of the removal does not matter.
    std::string rm = "rm -f " + FUNC_QuoteShellWord(cfg.c_str());
    FUNC_System(rm.c_str());
}
