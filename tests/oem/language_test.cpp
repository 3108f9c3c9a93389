// Language selection: capability files read with Mini-XML, the mask, the table and the file for the tool.
#include "oem/language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/report.h"
#include "support/test_files.h"

namespace {

// Runs capability XML through the language reader and the resulting mask and default through the
// writer of the tool's text file, comparing results, log text and exact bytes. The fixture gives
// each test its own directory and an open log, because failures are recognised by the messages
// found there. Tables of cases feed the two parameterised tests, while plain tests cover the mask,
// the code table and console output. A language identifier selects bit id % 32 of word id / 32
// throughout, so a mask of four words covers identifiers 0 to 127.
class LanguageTest : public ::testing::Test {
  protected:
    // A fatal failure here makes googletest skip the test body, so no test runs without a
    // directory and an open log.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ASSERT_NE(nullptr, UPDATE_OpenLog((dir_ / "update.log").c_str()));
    }
    // TearDown runs before the fixture's members are destroyed, so the log is closed while dir_
    // still exists.
    void TearDown() override { UPDATE_CloseLog(); }
    std::string Write(const std::string& name, const std::string& body) {
        std::string path = dir_ / name;
        WriteFileText(path, body);
        return path;
    }
    std::string Log() { return ReadFileText(dir_ / "update.log"); }
    TempDir dir_{"language_test"};
};

// Rows with iResult -1 leave au32Mask and uDefault at zero; those fields are not compared, as the
// test then checks that its own start values survived.
struct XmlCase {
    const char* pszName;
    const char* pszXml;
    int iResult;
    uint32_t au32Mask[4];
    unsigned uDefault;
    const char* pszLog;  // a message the log must hold, or null
};

// The default must be a member of the set: 35 is binary 100011, so it holds 0, 1 and 5, and 5
// passes; 40 is bit 8 of word 1, hence the 256. 257 is reduced to its low byte, 1. An absent or
// unreadable default becomes 255, which lies outside the 128 bits and fails the membership check,
// as the log texts show. An unreadable word of the set becomes 0 but keeps its place, so "x2,2"
// still puts 2 into word 1, where it stands for 33.
const XmlCase kXmlCases[] = {
    {"set_of_one",
     "<Dev><ACustomCfg SupportLanguage=\"2\"/><CurLanguage>1</CurLanguage></Dev>",
     0,
     {2, 0, 0, 0},
     1,
     nullptr},
    {"declaration_and_deep_nodes",
     "<?xml version=\"1.0\"?>\n<Dev><A><B><ACustomCfg Other=\"x\" SupportLanguage=\"35,0,0,0\"/></B></A>\n"
     "<C><CurLanguage>5</CurLanguage></C></Dev>\n",
     0,
     {35, 0, 0, 0},
     5,
     nullptr},
    {"default_without_row",
     "<Dev><ACustomCfg SupportLanguage=\"0,256\"/><CurLanguage>40</CurLanguage></Dev>",
     0,
     {0, 256, 0, 0},
     40,
     nullptr},
    {"only_low_byte_of_default",
     "<Dev><ACustomCfg SupportLanguage=\"2\"/><CurLanguage>257</CurLanguage></Dev>",
     0,
     {2, 0, 0, 0},
     1,
     nullptr},
    {"six_words_first_four_count",
     "<Dev><ACustomCfg SupportLanguage=\"1,2,3,4,5,6\"/><CurLanguage>0</CurLanguage></Dev>",
     0,
     {1, 2, 3, 4},
     0,
     nullptr},
    {"first_occurrence_counts",
     "<Dev><ACustomCfg SupportLanguage=\"2\"/><ACustomCfg SupportLanguage=\"1\"/>"
     "<CurLanguage>1</CurLanguage><CurLanguage>0</CurLanguage></Dev>",
     0,
     {2, 0, 0, 0},
     1,
     nullptr},
    {"no_default",
     "<Dev><ACustomCfg SupportLanguage=\"2\"/></Dev>",
     -1,
     {},
     0,
     "Default language(255) is not in support language(2/0/0/0).\n"},
    {"default_not_in_set",
     "<Dev><ACustomCfg SupportLanguage=\"2\"/><CurLanguage>0</CurLanguage></Dev>",
     -1,
     {},
     0,
     "Default language(0) is not in support language(2/0/0/0).\n"},
    {"nothing_given", "<Dev><Other/></Dev>", -1, {}, 0, "]Default and support language are inexistence."},
    {"no_set_element", "<Dev><CurLanguage>1</CurLanguage></Dev>", -1, {}, 0, "]A custom node is NULL."},
    {"no_default_element",
     "<Dev><ACustomCfg SupportLanguage=\"2\"/></Dev>",
     -1,
     {},
     0,
     "]Current language node is NULL."},
    {"empty_file", "", -1, {}, 0, "]XmlNode is NULL."},
    // A value that is not a whole decimal number of at most 32 bits counts as absent, on every target.
    {"set_word_not_a_number",
     "<Dev><ACustomCfg SupportLanguage=\"x2,2\"/><CurLanguage>33</CurLanguage></Dev>",
     0,
     {0, 2, 0, 0},
     33,
     nullptr},
    {"set_words_empty_negative_trailing_text",
     "<Dev><ACustomCfg SupportLanguage=\",-2,2x,6\"/><CurLanguage>1</CurLanguage></Dev>",
     -1,
     {},
     0,
     "Default language(1) is not in support language(0/0/0/6).\n"},
    {"set_word_beyond_32_bits",
     "<Dev><ACustomCfg SupportLanguage=\"4294967298,2\"/><CurLanguage>33</CurLanguage></Dev>",
     0,
     {0, 2, 0, 0},
     33,
     nullptr},
    {"set_word_of_32_bits",
     "<Dev><ACustomCfg SupportLanguage=\"4294967295\"/><CurLanguage>31</CurLanguage></Dev>",
     0,
     {0xffffffffu, 0, 0, 0},
     31,
     nullptr},
    {"default_negative",
     "<Dev><ACustomCfg SupportLanguage=\"2\"/><CurLanguage>-255</CurLanguage></Dev>",
     -1,
     {},
     0,
     "Default language(255) is not in support language(2/0/0/0).\n"},
    {"default_text",
     "<Dev><ACustomCfg SupportLanguage=\"1\"/><CurLanguage>zero</CurLanguage></Dev>",
     -1,
     {},
     0,
     "Default language(255) is not in support language(1/0/0/0).\n"},
    {"default_with_trailing_text",
     "<Dev><ACustomCfg SupportLanguage=\"1\"/><CurLanguage>0x</CurLanguage></Dev>",
     -1,
     {},
     0,
     "Default language(255) is not in support language(1/0/0/0).\n"},
    // 2^32 + 1 would be 1 where the conversion keeps 64 bits and 255 where it saturates at 32.
    {"default_beyond_32_bits",
     "<Dev><ACustomCfg SupportLanguage=\"2\"/><CurLanguage>4294967297</CurLanguage></Dev>",
     -1,
     {},
     0,
     "Default language(255) is not in support language(2/0/0/0).\n"},
    {"default_empty",
     "<Dev><ACustomCfg SupportLanguage=\"1\"/><CurLanguage></CurLanguage></Dev>",
     -1,
     {},
     0,
     "Default language(255) is not in support language(1/0/0/0).\n"},
};

// googletest finds this overload by argument type; without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const XmlCase& c, std::ostream* os) {
    *os << c.pszName;
}

// WithParamInterface adds GetParam to the fixture, so LanguageTest itself stays usable for tests
// without parameters.
class XmlLanguageTest : public LanguageTest, public ::testing::WithParamInterface<XmlCase> {};

TEST_P(XmlLanguageTest, ReadsSetAndDefault) {
    const XmlCase& c = GetParam();
    std::string path = Write("devcap.xml", c.pszXml);
    // No successful row expects 7 or 99, so a value the call failed to write shows up. This
    // includes zero words: for "2" the reader must deliver 2,0,0,0, although
    // UPDATE_ParseLanguageMask alone leaves the unnamed words as they were.
    uint32_t au32Mask[4] = {7, 7, 7, 7};
    uint8_t u8Default = 99;
    ASSERT_EQ(c.iResult, UPDATE_GetXmlLanguageFrom(path.c_str(), au32Mask, &u8Default));
    if (c.iResult == 0) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(c.au32Mask[i], au32Mask[i]) << "word " << i;
        }
        EXPECT_EQ(c.uDefault, u8Default);
    } else {
        // A failure hands out nothing.
        for (uint32_t u : au32Mask) {
            EXPECT_EQ(7u, u);
        }
        EXPECT_EQ(99, u8Default);
    }
    // The log is read back while it is still open, so a message has to be in the file by the time
    // the call returns.
    if (c.pszLog != nullptr) {
        EXPECT_NE(std::string::npos, Log().find(c.pszLog)) << Log();
    }
}

// pszName becomes part of the test's name, so it has to be unique within the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, XmlLanguageTest, ::testing::ValuesIn(kXmlCases),
                         [](const ::testing::TestParamInfo<XmlCase>& info) { return info.param.pszName; });

// The console shows these as lines; the log carries them as they are, the next prefix right after.
TEST_F(LanguageTest, MissingNodesShowAsLinesOnTheConsole) {
    // In the log texts "]" is the end of the entry's prefix and a final "20" the start of the next
    // one, which proves that no line end lies between them. Rows whose message is the last entry
    // have nothing to follow it.
    struct Case {
        const char* xml;
        const char* console;
        const char* log;
    } cases[] = {
        {"", "XmlNode is NULL.\n", "]XmlNode is NULL."},
        {"<Dev><CurLanguage>1</CurLanguage></Dev>",
         "A custom node is NULL.\nDefault language(1) is not in support language(0/0/0/0).\n",
         "]A custom node is NULL.20"},
        {"<Dev><ACustomCfg SupportLanguage=\"2\"/></Dev>",
         "Current language node is NULL.\nDefault language(255) is not in support language(2/0/0/0).\n",
         "]Current language node is NULL.20"},
        {"<Dev/>",
         "A custom node is NULL.\nCurrent language node is NULL.\n"
         "Default and support language are inexistence.\n",
         "]Default and support language are inexistence."},
    };
    // The log is opened once in SetUp and grows over the four cases, so each search also sees the
    // entries of the cases before it.
    for (const Case& c : cases) {
        std::string path = Write("devcap.xml", c.xml);
        uint32_t au32Mask[4] = {};
        uint8_t u8Default = 0;
        // googletest allows one stdout capture at a time, so each must be fetched before the loop
        // comes round again.
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, UPDATE_GetXmlLanguageFrom(path.c_str(), au32Mask, &u8Default));
        EXPECT_EQ(c.console, testing::internal::GetCapturedStdout()) << c.xml;
        std::string log = Log();
        EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        EXPECT_EQ(std::string::npos, log.find(std::string(c.log) + "\n")) << log;
    }
}

// ACustomCfg is never closed, so </Dev> does not match the open element and the library reports a
// parse error.
TEST_F(LanguageTest, MiniXmlErrorsGoToTheLog) {
    std::string path = Write("devcap.xml", "<Dev><ACustomCfg SupportLanguage=\"2\"></Dev>");
    uint32_t au32Mask[4] = {};
    uint8_t u8Default = 0;
    // Mini-XML prints errors to stderr unless an error callback is set, so an empty capture shows
    // that the message was diverted.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_GetXmlLanguageFrom(path.c_str(), au32Mask, &u8Default));
    // The console text does not matter here; fetching it ends the capture.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_NE(std::string::npos, Log().find("[update_comm ")) << Log();
    EXPECT_NE(std::string::npos, Log().find("]Mini-XML: ")) << Log();
}

TEST_F(LanguageTest, MissingCapabilityFileIsReported) {
    std::string path = dir_ / "devcap.xml";
    uint32_t au32Mask[4] = {};
    uint8_t u8Default = 0;
    EXPECT_EQ(-1, UPDATE_GetXmlLanguageFrom(path.c_str(), au32Mask, &u8Default));
    // Unlike the messages about missing nodes, this one carries its line end into the log.
    EXPECT_NE(std::string::npos, Log().find(path + " inexistence\n"));
}

struct MaskCase {
    const char* pszText;
    uint32_t au32Expected[4];
};

TEST(LanguageMask, SplitsAtCommasIntoUpToFourWords) {
    // Words the text does not reach keep the 9. "1,,3" has an empty second field, which counts as
    // 0, and leaves word 3 alone; "" is a single empty field, so just word 0 is cleared. A fifth
    // number is dropped, and blanks around a number do not spoil it.
    const MaskCase kCases[] = {
        {"2", {2, 9, 9, 9}},      {"1,,3", {1, 0, 3, 9}}, {"10,20,30,40,50", {10, 20, 30, 40}},
        {"x,5", {0, 5, 9, 9}},    {"", {0, 9, 9, 9}},     {"4294967295,1", {0xffffffffu, 1, 9, 9}},
        {" 7 , 8", {7, 8, 9, 9}},
    };
    for (const MaskCase& c : kCases) {
        uint32_t au32Mask[4] = {9, 9, 9, 9};
        UPDATE_ParseLanguageMask(c.pszText, 4, au32Mask);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(c.au32Expected[i], au32Mask[i]) << "'" << c.pszText << "' word " << i;
        }
    }
    uint32_t au32Mask[4] = {9, 9, 9, 9};
    // A null text leaves the words untouched, in contrast to "", which clears word 0.
    UPDATE_ParseLanguageMask(nullptr, 4, au32Mask);
    EXPECT_EQ(9u, au32Mask[0]);
    // Nothing can be compared with a null target; the check is that the call returns.
    UPDATE_ParseLanguageMask("1", 4, nullptr);
}

TEST(LanguageMask, MembershipAndEmptiness) {
    // The bits set stand for 1, for 32 + 8 = 40 and for 96 + 31 = 127, the highest identifier that
    // four words can hold. 128 would need a fifth word and has to be answered without reading past
    // the array.
    const uint32_t au32Mask[4] = {0x2, 0x100, 0, 0x80000000u};
    EXPECT_NE(0u, UPDATE_IsLanguageSupported(au32Mask, 1));
    EXPECT_EQ(0u, UPDATE_IsLanguageSupported(au32Mask, 0));
    EXPECT_NE(0u, UPDATE_IsLanguageSupported(au32Mask, 40));
    EXPECT_NE(0u, UPDATE_IsLanguageSupported(au32Mask, 127));
    EXPECT_EQ(0u, UPDATE_IsLanguageSupported(au32Mask, 128));
    EXPECT_EQ(0u, UPDATE_IsLanguageSupported(au32Mask, 255));
    const uint32_t au32Empty[4] = {};
    EXPECT_EQ(1, UPDATE_IsLanguageMaskEmpty(au32Empty, 4));
    EXPECT_EQ(0, UPDATE_IsLanguageMaskEmpty(au32Mask, 4));
    // The only bit sits in the last word, so a scan that stops early would call this mask empty.
    const uint32_t au32LastOnly[4] = {0, 0, 0, 1};
    EXPECT_EQ(0, UPDATE_IsLanguageMaskEmpty(au32LastOnly, 4));
}

TEST(LanguageTable, CodesByIdentifier) {
    // 257 is 0x101 and gives the code of 1, the same reduction to the low byte as for the default
    // in the XML.
    const struct {
        uint32_t u32Id;
        const char* pszCode;
    } kCases[] = {
        {0, "ZH"},   {1, "EN"},  {2, "ZH_TW"}, {15, "IW"},  {23, "DU"},
        {26, "BUL"}, {29, "UK"}, {31, "VN"},   {257, "EN"},
    };
    for (const auto& c : kCases) {
        ASSERT_NE(nullptr, UPDATE_GetLanguageCode(c.u32Id)) << c.u32Id;
        EXPECT_STREQ(c.pszCode, UPDATE_GetLanguageCode(c.u32Id)) << c.u32Id;
    }
    // 30 is a gap between two identifiers that have codes, and the others lie above 31, the
    // highest one tested with a code. A mask can still hold these, so callers must expect null.
    for (uint32_t u32Id : {30u, 32u, 40u, 127u}) {
        EXPECT_EQ(nullptr, UPDATE_GetLanguageCode(u32Id)) << u32Id;
    }
}

struct CfgCase {
    const char* pszName;
    uint32_t au32Mask[4];
    unsigned uDefault;
    const char* pszBytes;
};

// The mask is read as decimal but written as lower-case hexadecimal without prefix or padding, so
// 35 appears as 23. Lines end in CR LF between the "@@" and "$$" marks. A default without a code,
// 255 included, costs only its own line and the call still succeeds.
const CfgCase kCfgCases[] = {
    {"english_chinese_french",
     {0x23, 0, 0, 0},
     1,
     "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:23,0,0,0\r\n$$\r\n"},
    {"english_only",
     {2, 0, 0, 0},
     1,
     "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:2,0,0,0\r\n$$\r\n"},
    {"hex_words",
     {0xdeadbeefu, 0x10, 0, 0xffffffffu},
     31,
     "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:VN\r\nSUPPORT_LANGUAGE:deadbeef,10,0,ffffffff\r\n$$\r\n"},
    // A supported default without a code: the set goes over, the default line is left out.
    {"default_without_row",
     {0, 0x100, 0, 0},
     40,
     "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:0,100,0,0\r\n$$\r\n"},
    {"identifier_30",
     {0x40000000u, 0, 0, 0},
     30,
     "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:40000000,0,0,0\r\n$$\r\n"},
    {"no_default", {2, 0, 0, 0}, 255, "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:2,0,0,0\r\n$$\r\n"},
};

void PrintTo(const CfgCase& c, std::ostream* os) {
    *os << c.pszName;
}

class CfgFileTest : public LanguageTest, public ::testing::WithParamInterface<CfgCase> {};

TEST_P(CfgFileTest, ExactBytes) {
    const CfgCase& c = GetParam();
    // The file exists beforehand with 66 bytes. The no_default row writes 53, so opening without
    // truncation would leave a tail of the old text and break the comparison.
    std::string path =
        Write("cfginfo.txt", "old content that must go away, longer than the new one............");
    ASSERT_EQ(0, UPDATE_WriteLanguageCfg(path.c_str(), c.au32Mask, static_cast<uint8_t>(c.uDefault)));
    EXPECT_EQ(c.pszBytes, ReadFileText(path));
}

INSTANTIATE_TEST_SUITE_P(Files, CfgFileTest, ::testing::ValuesIn(kCfgCases),
                         [](const ::testing::TestParamInfo<CfgCase>& info) { return info.param.pszName; });

TEST_F(LanguageTest, CfgFileThatCannotBeOpenedIsReported) {
    const uint32_t au32Mask[4] = {2, 0, 0, 0};
    // The directory "missing" is never created, so opening the file for writing fails.
    std::string path = dir_ / "missing/cfginfo.txt";
    EXPECT_EQ(-1, UPDATE_WriteLanguageCfg(path.c_str(), au32Mask, 1));
    EXPECT_NE(std::string::npos, Log().find("Failed to open " + path + ".\n"));
}

TEST_F(LanguageTest, CapabilityFileToCfgFile) {
    // The default stands on a line of its own, so the reader has to cope with line breaks and
    // blanks around the number, and with white space between elements.
    std::string xml =
        Write("devcap.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DevCap>\n  <ACustomCfg SupportLanguage=\"35\" "
              "Other=\"1\"/>\n  <CurLanguage>\n    1\n  </CurLanguage>\n</DevCap>\n");
    uint32_t au32Mask[4] = {};
    uint8_t u8Default = 0;
    // The writer below uses these results, so a failed read ends the test here.
    ASSERT_EQ(0, UPDATE_GetXmlLanguageFrom(xml.c_str(), au32Mask, &u8Default));
    std::string cfg = dir_ / "cfginfo.txt";
    ASSERT_EQ(0, UPDATE_WriteLanguageCfg(cfg.c_str(), au32Mask, u8Default));
    EXPECT_EQ("@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:23,0,0,0\r\n$$\r\n",
              ReadFileText(cfg));
}

}  // namespace
