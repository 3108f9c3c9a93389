// Version texts: their positional grammar and their order.
#include "version/ver_cmp.h"

#include <cstring>

#include "runtime/report.h"

namespace {

// One version text with a bounded view of its positions: past the end reads as NUL.
struct VersionText {
    const char* psz;
    size_t len;

    // A null pointer gets length 0, so At never dereferences it and the parser rejects it like an
    // empty text.
    explicit VersionText(const char* p) : psz(p), len(p != nullptr ? strlen(p) : 0) {}
    char At(int pos) const { return pos >= 0 && static_cast<size_t>(pos) < len ? psz[pos] : '\0'; }
};

// Release letter to release digit; NUL for a letter outside the table.
char ReleaseDigit(char cLetter) {
    // The digit becomes the first character of Value and so outranks all later ones: D sorts
    // lowest, E and F highest. B and R share a digit and compare as equals.
    switch (cLetter) {
        case 'D':
            return '0';
        case 'A':
            return '1';
        case 'T':
            return '2';
        case 'C':
            return '3';
        case 'B':
        case 'R':
            return '4';
        case 'E':
        case 'F':
            return '5';
        default:
            return '\0';
    }
}

// A segment cut short stores NULs over the '0' fill, which ends the string there; strncmp in
// VER_CmpFields then stops at that point.
void Custom(const VersionText& ver, int pos, char* pszValue, char* pszType) {
    pszType[2] = ver.At(pos);
    pszType[3] = ver.At(pos + 1);
    pszType[4] = ver.At(pos + 2);
    pszValue[7] = ver.At(pos + 3);
    pszValue[8] = ver.At(pos + 4);
}

// There is no flag parameter here, so a C segment found after an L segment fills Type and Value
// but leaves the caller's C flag at 0.
int Tail(const VersionText& ver, int pos, char* pszValue, char* pszType) {
    char c = ver.At(pos);
    if (c == '\0') {
        return 1;
    }
    if (c == 'C') {
        Custom(ver, pos + 1, pszValue, pszType);
        return 1;
    }
    return 0;
}

// strncmp promises only the sign of its result, not its size, so it is reduced to -1, 0 or 1.
int Sign(int n) {
    return n > 0 ? 1 : (n < 0 ? -1 : 0);
}

bool EndsInT(const char* psz) {
    size_t len = strlen(psz);
    return len > 0 && psz[len - 1] == 'T';
}

}  // namespace

void VER_ParseCustom(const char* pszVersion, int pos, char* pszValue, char* pszType) {
    Custom(VersionText(pszVersion), pos, pszValue, pszType);
}

int VER_ParseTail(const char* pszVersion, int pos, char* pszValue, char* pszType) {
    return Tail(VersionText(pszVersion), pos, pszValue, pszType);
}

// The C flag is written only when it becomes 1, so the caller must set it to 0 first, as
// VER_CmpVersion does.
int VER_ParseVersion(const char* pszVersion, char* pszValue, char* pszType, int* pC) {
    // Filling with '0' makes an absent segment compare as zero and keeps each value at its fixed
    // index. "RAB16P03" gives Type "AB000" and Value "416030000"; "RAB16L02" gives Value
    // "416000200".
    memset(pszValue, '0', VER_VALUE_LEN - 1);
    pszValue[VER_VALUE_LEN - 1] = '\0';
    memset(pszType, '0', VER_TYPE_LEN - 1);
    pszType[VER_TYPE_LEN - 1] = '\0';

    VersionText ver(pszVersion);
    char cDigit = ReleaseDigit(ver.At(0));
    if (cDigit == '\0') {
        return 0;
    }
    pszValue[0] = cDigit;
    pszType[0] = ver.At(1);
    pszType[1] = ver.At(2);
    pszValue[1] = ver.At(3);
    pszValue[2] = ver.At(4);

    switch (ver.At(5)) {
        case '\0':
            return 1;
        case 'C':
            Custom(ver, 6, pszValue, pszType);
            *pC = 1;
            return 1;
        case 'P':
            pszValue[3] = ver.At(6);
            pszValue[4] = ver.At(7);
            switch (ver.At(8)) {
                case '\0':
                    return 1;
                case 'C':
                    Custom(ver, 9, pszValue, pszType);
                    *pC = 1;
                    return 1;
                case 'L':
                    pszValue[5] = ver.At(9);
                    pszValue[6] = ver.At(10);
                    return Tail(ver, 11, pszValue, pszType);
                default:
                    return 0;
            }
        case 'L':
            pszValue[5] = ver.At(6);
            pszValue[6] = ver.At(7);
            return Tail(ver, 8, pszValue, pszType);
        default:
            return 0;
    }
}

int VER_CmpFields(const char* pszImgType, const char* pszBoardType, const char* pszImgValue,
                  const char* pszBoardValue, int typeWidth, int valueWidth) {
    // Types are tested first because Values of different types have no order: a higher Value
    // cannot outweigh a Type mismatch.
    if (strncmp(pszImgType, pszBoardType, static_cast<size_t>(typeWidth)) != 0) {
        return -1;
    }
    return Sign(strncmp(pszImgValue, pszBoardValue, static_cast<size_t>(valueWidth)));
}

void VER_ChooseWidths(const char* pszBoardValue, int imgC, int boardC, int* pTypeWidth, int* pValueWidth) {
    // The order is textual: "415000000" sorts below "41600" and takes the short widths, while
    // "416000000" is longer than the threshold it begins with and sorts above it. A C flag on the
    // board alone also shortens the widths; one on the image alone does not.
    if (strcmp(VER_CMP_THRESHOLD, pszBoardValue) > 0 || (imgC != boardC && boardC == 1)) {
        *pTypeWidth = VER_TYPE_WIDTH_SHORT;
        *pValueWidth = VER_VALUE_WIDTH_SHORT;
    } else {
        *pTypeWidth = VER_TYPE_WIDTH_FULL;
        *pValueWidth = VER_VALUE_WIDTH_FULL;
    }
}

int VER_CmpVersion(const char* pszImgVersion, const char* pszBoardVersion) {
    // This runs before parsing, so a text ending in 'T' need not follow the grammar. EndsInT calls
    // strlen, so null must not be passed.
    if (EndsInT(pszImgVersion) || EndsInT(pszBoardVersion)) {
        return 1;
    }

    char szImgValue[VER_VALUE_LEN];
    char szImgType[VER_TYPE_LEN];
    int imgC = 0;
    if (VER_ParseVersion(pszImgVersion, szImgValue, szImgType, &imgC) == 0) {
        UPDATE_LOG(MOD_VER, "Invalid img version %s", pszImgVersion);
        // The gate accepts only results above 0, so an unreadable version on either side counts as
        // not newer.
        return 0;
    }
    char szBoardValue[VER_VALUE_LEN];
    char szBoardType[VER_TYPE_LEN];
    int boardC = 0;
    if (VER_ParseVersion(pszBoardVersion, szBoardValue, szBoardType, &boardC) == 0) {
        UPDATE_LOG(MOD_VER, "Invalid board version %s", pszBoardVersion);
        return 0;
    }
    UPDATE_LOG(
        MOD_VER, "Image version %s (Type %s, Value %s, C %d), Board version %s (Type %s, Value %s, C %d)",
        pszImgVersion, szImgType, szImgValue, imgC, pszBoardVersion, szBoardType, szBoardValue, boardC);

    int typeWidth = 0;
    int valueWidth = 0;
    // For image "RAB16P03" and board "RAB15", the board Value "415000000" selects widths 2 and 7;
    // the Types match on "AB" and "4160300" exceeds "4150000", giving 1.
    VER_ChooseWidths(szBoardValue, imgC, boardC, &typeWidth, &valueWidth);
    return VER_CmpFields(szImgType, szBoardType, szImgValue, szBoardValue, typeWidth, valueWidth);
}
