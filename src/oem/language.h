// The device's language selection, read from its capability file and handed to the configuration tool.
#pragma once

#include <cstdint>

// Language identifiers 0..127; a set of them is a mask of four 32-bit words, word 0 first.
#define LANGUAGE_ID_COUNT 128
#define LANGUAGE_MASK_WORDS 4
// The default-language value when none was given.
#define LANGUAGE_DEFAULT_NONE 255
#define LANGUAGE_CODE_LEN 20

#define UPDATE_DEVCAP_FILE "/var/devcap/devcap.xml"
// The configuration file handed to the tool, a file of the run's private directory.
#define UPDATE_LANGUAGE_CFG_NAME "cfginfo.txt"

struct LANGUAGE_INFO_S {
    uint32_t u32Id;
    char szCode[LANGUAGE_CODE_LEN];
};

// Language codes by identifier (rows not in use are empty).
extern const LANGUAGE_INFO_S g_astLanguageTab[LANGUAGE_ID_COUNT];

// Reads the capability file and, when it holds a valid default and set, writes "cfginfo.txt" in the run's
// directory (nothing without one), hands it to the configuration tool and removes it. Failures are logged
// only.
void UPDATE_LoadLanguageCfg();
// The supported set and the default language of the capability file: 0, or -1 (outputs untouched).
int UPDATE_GetXmlLanguage(uint32_t* pu32Mask, uint8_t* pu8Default);

// The pieces below take their inputs as arguments.

// UPDATE_GetXmlLanguage on the capability file pszPath.
int UPDATE_GetXmlLanguageFrom(const char* pszPath, uint32_t* pu32Mask, uint8_t* pu8Default);
// Splits pszText at commas into up to u32Count unsigned decimal words of pu32Mask (the rest untouched).
void UPDATE_ParseLanguageMask(const char* pszText, uint32_t u32Count, uint32_t* pu32Mask);
// 1 when the first u32Count words are all zero, else 0.
int UPDATE_IsLanguageMaskEmpty(const uint32_t* pu32Mask, uint32_t u32Count);
// The bit of language u32Id in the mask (non-zero when supported); 0 for identifiers of 128 and above.
uint32_t UPDATE_IsLanguageSupported(const uint32_t* pu32Mask, uint32_t u32Id);
// The code of the first table row whose identifier equals the low byte of u32Id, or null when none has.
const char* UPDATE_GetLanguageCode(uint32_t u32Id);
// Writes the configuration-information file for the mask and default ("\r\n" line ends). The default's line
// is left out when the default is not a language of the table. 0, or -1 when the file cannot be written.
int UPDATE_WriteLanguageCfg(const char* pszPath, const uint32_t* pu32Mask, uint8_t u8Default);
