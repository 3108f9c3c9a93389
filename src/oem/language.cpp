// The device's language selection: capability file, language table and the configuration-information file.
#include "oem/language.h"

#include <mxml.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "oem/oem.h"
#include "runtime/exec.h"
#include "runtime/report.h"
#include "runtime/unique_file.h"

namespace {

struct XmlDeleter {
    void operator()(mxml_node_t* node) const { mxmlDelete(node); }
};
using XmlPtr = std::unique_ptr<mxml_node_t, XmlDeleter>;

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
        size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        char szField[32] = {};
        memcpy(szField, p, len < sizeof(szField) - 1 ? len : sizeof(szField) - 1);
        pu32Mask[i] = static_cast<uint32_t>(strtoul(szField, nullptr, 10));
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
    XmlPtr root(mxmlLoadFile(nullptr, fp.get(), MXML_NO_CALLBACK));
    fp.reset();
    if (!root) {
        UPDATE_LOG(MOD_COMM, "XmlNode is NULL.\n");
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
        UPDATE_LOG(MOD_COMM, "A custom node is NULL.\n");
    }

    mxml_node_t* pstCur =
        mxmlFindElement(root.get(), root.get(), "CurLanguage", nullptr, nullptr, MXML_DESCEND);
    if (pstCur != nullptr) {
        const char* pszText = mxmlGetText(pstCur, nullptr);
        if (pszText != nullptr) {
            u8Default = static_cast<uint8_t>(strtoul(pszText, nullptr, 10) & 0xffu);
        }
    } else {
        UPDATE_LOG(MOD_COMM, "Current language node is NULL.\n");
    }

    if (u8Default == LANGUAGE_DEFAULT_NONE &&
        UPDATE_IsLanguageMaskEmpty(au32Mask, LANGUAGE_MASK_WORDS) == 1) {
        UPDATE_LOG(MOD_COMM, "Default and support language are inexistence.\n");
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
    if (UPDATE_WriteLanguageCfg(UPDATE_LANGUAGE_CFG_FILE, au32Mask, u8Default) != 0) {
        // A file left half written must not reach the tool by a later run either.
        unlink(UPDATE_LANGUAGE_CFG_FILE);
        return;
    }
    int iRet = UPDATE_LoadCfgInfo(UPDATE_LANGUAGE_CFG_FILE);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "Failed to load %s, %ld.\n", UPDATE_LANGUAGE_CFG_FILE,
                   static_cast<long>(iRet));
    }
    // The result of the removal does not matter.
    FUNC_System("rm -f " UPDATE_LANGUAGE_CFG_FILE);
}
