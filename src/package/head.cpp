// Splitting the head and the compatibility list of a package into their fields.
#include "package/head.h"

#include <cstdlib>
#include <cstring>

namespace {

// Copies at most keep characters of [pcBegin, pcEnd) into dst (keep + 1 bytes) and terminates it.
void CopyField(char* dst, size_t keep, const char* pcBegin, const char* pcEnd) {
    size_t len = static_cast<size_t>(pcEnd - pcBegin);
    // Longer text is cut silently. Limiting len to keep leaves dst[keep] for the terminator, so a
    // 25-character board type is stored as its first 19 characters and a NUL.
    if (len > keep) {
        len = keep;
    }
    memcpy(dst, pcBegin, len);
    dst[len] = '\0';
}

}  // namespace

uint32_t UPDATE_ConvertCrcSum(const char* pszCrcSum) {
    // At most 16 characters reach here, so the signed 64-bit conversion never saturates.
    long long llValue = strtoll(pszCrcSum, nullptr, 10);
    // Going through the unsigned 64-bit type makes dropping the upper half well defined:
    // "4294967296" is 2^32 and gives 0.
    return static_cast<uint32_t>(static_cast<unsigned long long>(llValue));
}

void UPDATE_ParseHead(const char* pcHead, size_t ulSize, UPDATE_PKG_HEAD_S* pstHead) {
    memset(pstHead, 0, sizeof(*pstHead));
    // A head that uses all ulSize bytes need not hold a NUL; pcEnd then points one past the
    // buffer, and every search below stops there.
    const char* pcEnd = pcHead + strnlen(pcHead, ulSize);
    char* apszField[UPDATE_PKG_HEAD_FIELDS] = {pstHead->szInnerVersion, pstHead->szNote,
                                               pstHead->szPubVersion, pstHead->szCrcSum};
    const size_t aulKeep[UPDATE_PKG_HEAD_FIELDS] = {UPDATE_PKG_INNER_VERSION_LEN, UPDATE_PKG_NOTE_LEN,
                                                    UPDATE_PKG_PUB_VERSION_LEN, UPDATE_PKG_CRCSUM_LEN};
    const char* pcField = pcHead;
    // "A$$B" gives "A", an empty note and "B", so ulFieldCount is 3 and ulCrc stays 0.
    for (uint32_t i = 0; i < UPDATE_PKG_HEAD_FIELDS; i++) {
        const char* pcSep = static_cast<const char*>(
            memchr(pcField, UPDATE_PKG_SEPARATOR, static_cast<size_t>(pcEnd - pcField)));
        const char* pcStop = pcSep != nullptr ? pcSep : pcEnd;
        CopyField(apszField[i], aulKeep[i], pcField, pcStop);
        pstHead->ulFieldCount = i + 1;
        if (pcSep == nullptr) {
            break;
        }
        // After a trailing '$' this equals pcEnd. The next search covers zero bytes, and an empty
        // last field is still counted.
        pcField = pcSep + 1;
    }
    if (pstHead->ulFieldCount == UPDATE_PKG_HEAD_FIELDS) {
        pstHead->ulCrc = UPDATE_ConvertCrcSum(pstHead->szCrcSum);
    }
}

void UPDATE_ParseCompatList(const char* pcList, size_t ulSize, UPDATE_PKG_COMPAT_S* pstCompat) {
    memset(pstCompat, 0, sizeof(*pstCompat));
    const char* pcEnd = pcList + strnlen(pcList, ulSize);
    const char* pcEntry = pcList;
    // The entry is stored before the separator is tested, so an empty list gives one empty board
    // and ulCount 1, not 0.
    while (pstCompat->ulCount < UPDATE_PKG_COMPAT_MAX_BOARDS) {
        const char* pcSep = static_cast<const char*>(
            memchr(pcEntry, UPDATE_PKG_SEPARATOR, static_cast<size_t>(pcEnd - pcEntry)));
        const char* pcStop = pcSep != nullptr ? pcSep : pcEnd;
        CopyField(pstCompat->aszBoard[pstCompat->ulCount], UPDATE_PKG_BOARD_TYPE_LEN, pcEntry, pcStop);
        pstCompat->ulCount++;
        if (pcSep == nullptr) {
            break;
        }
        pcEntry = pcSep + 1;
    }
}
