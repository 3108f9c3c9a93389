// Version texts: their positional grammar and their order.
#pragma once

// Compared with the board's Value to choose the comparison widths.
#define VER_CMP_THRESHOLD "41600"

// Buffers of a parsed version: Type is 5 characters, Value 9, each with its NUL.
#define VER_TYPE_LEN 6
#define VER_VALUE_LEN 10

// Widths of the comparison: short ones ignore the C segment, full ones take it in.
#define VER_TYPE_WIDTH_SHORT 2
#define VER_VALUE_WIDTH_SHORT 7
#define VER_TYPE_WIDTH_FULL 5
#define VER_VALUE_WIDTH_FULL 9

// 1 when the image is newer, 0 when equal or either text is invalid, -1 when the image is
// older or of another type. A text ending in 'T' on either side gives 1.
int VER_CmpVersion(const char* pszImgVersion, const char* pszBoardVersion);

// Parses a version text into Value (10 bytes), Type (6 bytes) and the C flag (set to 1 by a
// C segment after the main number or a P segment). 1 for a valid text, 0 for an invalid one.
// Positions past the end of the text read as NUL.
int VER_ParseVersion(const char* pszVersion, char* pszValue, char* pszType, int* pC);

// Copies the C segment starting at position pos: three type characters to Type 2..4 and two
// value characters to Value 7..8.
void VER_ParseCustom(const char* pszVersion, int pos, char* pszValue, char* pszType);

// At the position after an L segment: 1 when the text ends there or a C segment follows
// (which is copied, the C flag is left alone), else 0.
int VER_ParseTail(const char* pszVersion, int pos, char* pszValue, char* pszType);

// -1 when the Types differ within typeWidth, else the sign of the Value comparison within valueWidth.
int VER_CmpFields(const char* pszImgType, const char* pszBoardType, const char* pszImgValue,
                  const char* pszBoardValue, int typeWidth, int valueWidth);

// Chooses the widths from the board's Value and both C flags.
void VER_ChooseWidths(const char* pszBoardValue, int imgC, int boardC, int* pTypeWidth, int* pValueWidth);
