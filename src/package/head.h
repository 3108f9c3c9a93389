// The version text and the compatibility list at the front of a package, split into their fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/package.h"

// The four fields of a head, each cut to the characters the package format keeps.
struct UPDATE_PKG_HEAD_S {
    char szInnerVersion[UPDATE_PKG_INNER_VERSION_LEN + 1];  // field 1
    char szNote[UPDATE_PKG_NOTE_LEN + 1];                   // field 2, not interpreted
    char szPubVersion[UPDATE_PKG_PUB_VERSION_LEN + 1];      // field 3
    char szCrcSum[UPDATE_PKG_CRCSUM_LEN + 1];               // field 4, expected CRC in decimal
    uint32_t ulFieldCount;                                  // fields present, 1 to 4
    uint32_t ulCrc;                                         // crcSum converted; 0 without a fourth field
};

// Splits the head (ulSize bytes, text up to the first NUL) at every '$'. Never fails; missing fields stay
// empty and everything after the fourth field is ignored.
void UPDATE_ParseHead(const char* pcHead, size_t ulSize, UPDATE_PKG_HEAD_S* pstHead);

// Converts crcSum like a signed 64-bit decimal number (leading blanks and a sign accepted, stops at the
// first non-digit, no digits give 0) and keeps the low 32 bits: "-1" and "4294967295" both give 0xFFFFFFFF.
uint32_t UPDATE_ConvertCrcSum(const char* pszCrcSum);

// Board types of a compatibility list, each cut to the characters that are compared.
struct UPDATE_PKG_COMPAT_S {
    char aszBoard[UPDATE_PKG_COMPAT_MAX_BOARDS][UPDATE_PKG_BOARD_TYPE_LEN + 1];
    uint32_t ulCount;  // entries looked at, at most UPDATE_PKG_COMPAT_MAX_BOARDS
};

// Splits the compatibility list (ulSize bytes, text up to the first NUL) into its first 64 entries.
void UPDATE_ParseCompatList(const char* pcList, size_t ulSize, UPDATE_PKG_COMPAT_S* pstCompat);
