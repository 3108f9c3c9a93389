// Version grammar and order: parse results and comparisons as tables of cases.
#include "version/ver_cmp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/report.h"

namespace {

struct ParseCase {
    const char* pszVersion;
    int valid;
    const char* pszType;
    const char* pszValue;
    int c;
};

const ParseCase kParseCases[] = {
    {"B0116", 1, "01000", "416000000", 0},
    {"B0116P03", 1, "01000", "416030000", 0},
    {"B0115P02L01", 1, "01000", "415020100", 0},
    {"B0116L02", 1, "01000", "416000200", 0},
    {"B0116C00101", 1, "01001", "416000001", 1},
    {"B0116P03C00205", 1, "01002", "416030005", 1},
    // A C segment behind an L segment fills Type and Value but leaves the flag alone.
    {"B0116L02C00101", 1, "01001", "416000201", 0},
    {"B0116P03L01C00205", 1, "01002", "416030105", 0},
    {"D2233", 1, "22000", "033000000", 0},
    {"A0116", 1, "01000", "116000000", 0},
    {"T0116", 1, "01000", "216000000", 0},
    {"C0116", 1, "01000", "316000000", 0},
    {"R0116", 1, "01000", "416000000", 0},
    {"E0116", 1, "01000", "516000000", 0},
    {"F0116", 1, "01000", "516000000", 0},
    // Characters are taken by position without a digit check.
    {"Bxy9z", 1, "xy000", "49z000000", 0},
    // Positions past the end read as NUL and end the texts early.
    {"B", 1, "", "4", 0},
    {"B01", 1, "01000", "4", 0},
    {"B0116P", 1, "01000", "416", 0},
    {"B0116C001", 1, "01001", "4160000", 1},
    {"B0116C0", 1, "010", "4160000", 1},
    {"B0116L0", 1, "01000", "416000", 0},
    // Anything after the C segment is not looked at.
    {"B0116C00101XYZ", 1, "01001", "416000001", 1},
    // Invalid texts.
    {"", 0, "00000", "000000000", 0},
    {"V0116", 0, "00000", "000000000", 0},
    {"b0116", 0, "00000", "000000000", 0},
    {"B0116X", 0, nullptr, nullptr, 0},
    {"B0116P03X", 0, nullptr, nullptr, 0},
    {"B0116P03L01X", 0, nullptr, nullptr, 0},
    {"B0116L01X", 0, nullptr, nullptr, 0},
    {"B0116P03P01", 0, nullptr, nullptr, 0},
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, FillsTypeValueAndFlag) {
    const ParseCase& tc = GetParam();
    // Guard bytes behind both buffers show any write past their ends.
    char szValue[VER_VALUE_LEN + 1];
    char szType[VER_TYPE_LEN + 1];
    szValue[VER_VALUE_LEN] = '#';
    szType[VER_TYPE_LEN] = '#';
    int c = 0;
    EXPECT_EQ(VER_ParseVersion(tc.pszVersion, szValue, szType, &c), tc.valid);
    if (tc.pszType != nullptr) {
        EXPECT_STREQ(szType, tc.pszType);
        EXPECT_STREQ(szValue, tc.pszValue);
    }
    EXPECT_EQ(c, tc.c);
    EXPECT_EQ(szValue[VER_VALUE_LEN], '#');
    EXPECT_EQ(szType[VER_TYPE_LEN], '#');
}

INSTANTIATE_TEST_SUITE_P(Versions, ParseTest, testing::ValuesIn(kParseCases));

struct CmpCase {
    const char* pszImg;
    const char* pszBoard;
    int result;
};

const CmpCase kCmpCases[] = {
    // Full widths (board Value not below 41600): C segment types must agree.
    {"B0117", "B0116", 1},
    {"B0116", "B0117", -1},
    {"B0116P03", "B0116P02", 1},
    {"B0116P02", "B0116P03", -1},
    {"B0116P03", "B0116P03", 0},
    {"B0116C00101", "B0116", -1},
    {"B0116C00102", "B0116C00101", 1},
    {"B0116C00101", "B0116C00102", -1},
    {"B0116C00201", "B0116C00101", -1},
    // Short widths: board Value below 41600.
    {"B0115P02L01", "B0115P02", 1},
    {"B0115C00101", "B0115", 0},
    {"B0115", "B0115C00101", 0},
    {"B0116", "B0115", 1},
    // Short widths: the flags differ and the board's is 1.
    {"B0116", "B0116C00101", 0},
    {"B0117", "B0116C00101", 1},
    // A C segment behind an L segment leaves the flag at 0, so full widths apply.
    {"B0116L02C00101", "B0116L02", -1},
    {"B0116L02C00102", "B0116L02C00101", 1},
    // Release letters and the type characters.
    {"R0116", "B0116", 0},
    {"B0116", "R0116", 0},
    {"R0117", "B0116", 1},
    {"F0116", "E0116", 0},
    {"E0116", "B0116", 1},
    {"D0116", "A0116", -1},
    {"B0216", "B0116", -1},
    {"B0116", "B0216", -1},
    // A text ending in 'T', on either side, lets the update through without parsing.
    {"B0110T", "B0116", 1},
    {"B0116", "B0120T", 1},
    {"T", "", 1},
    {"", "VT", 1},
    {"T0116", "T0116", 0},
    // Invalid texts compare as not newer.
    {"V0117", "B0116", 0},
    {"B0117", "V0116", 0},
    {"", "B0116", 0},
    {"B0116", "", 0},
    {"", "", 0},
    {"B0117X", "B0116", 0},
    // One character, and a release letter alone.
    {"B", "B", 0},
    {"B", "B0116", -1},
    {"B0116", "B", -1},
    {"D", "B", -1},
    // A C segment cut short.
    {"B0116C001", "B0116C00101", -1},
    {"B0116C00101", "B0116C001", 1},
    {"B0116C0", "B0116C00101", -1},
};

class CmpTest : public testing::TestWithParam<CmpCase> {};

TEST_P(CmpTest, OrdersImageAgainstBoard) {
    const CmpCase& tc = GetParam();
    testing::internal::CaptureStdout();
    int result = VER_CmpVersion(tc.pszImg, tc.pszBoard);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, tc.result) << tc.pszImg << " against " << tc.pszBoard;
}

INSTANTIATE_TEST_SUITE_P(Versions, CmpTest, testing::ValuesIn(kCmpCases));

struct FieldsCase {
    const char* pszImgType;
    const char* pszBoardType;
    const char* pszImgValue;
    const char* pszBoardValue;
    int typeWidth;
    int valueWidth;
    int result;
};

const FieldsCase kFieldsCases[] = {
    {"01001", "01000", "416000001", "416000000", 5, 9, -1},
    {"01001", "01000", "416000001", "416000000", 2, 7, 0},
    {"01001", "01000", "417000001", "416000000", 2, 7, 1},
    // The sign only, whatever the distance of the characters.
    {"01000", "01000", "916000000", "116000000", 5, 9, 1},
    {"01000", "01000", "116000000", "916000000", 5, 9, -1},
    // Texts ended early compare as text does.
    {"", "01000", "4", "4", 2, 7, -1},
    {"01", "01000", "4160000", "416000001", 2, 7, 0},
};

class FieldsTest : public testing::TestWithParam<FieldsCase> {};

TEST_P(FieldsTest, ComparesWithinWidths) {
    const FieldsCase& tc = GetParam();
    EXPECT_EQ(VER_CmpFields(tc.pszImgType, tc.pszBoardType, tc.pszImgValue, tc.pszBoardValue, tc.typeWidth,
                            tc.valueWidth),
              tc.result);
}

INSTANTIATE_TEST_SUITE_P(Versions, FieldsTest, testing::ValuesIn(kFieldsCases));

struct WidthCase {
    const char* pszBoardValue;
    int imgC;
    int boardC;
    int typeWidth;
    int valueWidth;
};

const WidthCase kWidthCases[] = {
    {"416000000", 0, 0, 5, 9}, {"415999999", 0, 0, 2, 7}, {"416000000", 1, 0, 5, 9},
    {"416000000", 0, 1, 2, 7}, {"416000000", 1, 1, 5, 9}, {"41600", 0, 0, 5, 9},
    {"4160", 0, 0, 2, 7},      {"4", 0, 0, 2, 7},         {"516000000", 0, 0, 5, 9},
};

class WidthTest : public testing::TestWithParam<WidthCase> {};

TEST_P(WidthTest, ChoosesShortOrFull) {
    const WidthCase& tc = GetParam();
    int typeWidth = 0;
    int valueWidth = 0;
    VER_ChooseWidths(tc.pszBoardValue, tc.imgC, tc.boardC, &typeWidth, &valueWidth);
    EXPECT_EQ(typeWidth, tc.typeWidth);
    EXPECT_EQ(valueWidth, tc.valueWidth);
}

INSTANTIATE_TEST_SUITE_P(Versions, WidthTest, testing::ValuesIn(kWidthCases));

// Runs one comparison with the log in a temporary file; returns log and console text.
struct Reported {
    int result;
    std::string log;
    std::string console;
};

Reported CmpReported(const char* pszImg, const char* pszBoard) {
    FILE* log = tmpfile();
    FILE* saved = g_pLogFile;
    g_pLogFile = log;
    testing::internal::CaptureStdout();
    Reported out;
    out.result = VER_CmpVersion(pszImg, pszBoard);
    out.console = testing::internal::GetCapturedStdout();
    g_pLogFile = saved;
    rewind(log);
    char buf[1024];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof(buf), log)) > 0) {
        out.log.append(buf, n);
    }
    fclose(log);
    return out;
}

TEST(VerCmpReport, InvalidImageIsReportedInVerCmpModule) {
    Reported r = CmpReported("V0117", "B0116");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.console, "Invalid img version V0117");
    EXPECT_NE(r.log.find("[ver_cmp "), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("]Invalid img version V0117"), std::string::npos) << r.log;
}

TEST(VerCmpReport, InvalidBoardIsReported) {
    Reported r = CmpReported("B0117", "");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.console, "Invalid board version ");
}

TEST(VerCmpReport, ParsedVersionsAreReportedBeforeTheOrder) {
    Reported r = CmpReported("B0116", "B0116C00101");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.console,
              "Image version B0116 (Type 01000, Value 416000000, C 0), "
              "Board version B0116C00101 (Type 01001, Value 416000001, C 1)");
    EXPECT_NE(r.log.find("[ver_cmp "), std::string::npos) << r.log;
}

TEST(VerCmpReport, TrailingTSkipsParsingAndReporting) {
    Reported r = CmpReported("V0117T", "B0116");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(r.log, "");
}

}  // namespace
