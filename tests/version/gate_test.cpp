// Validity gate with the device's identity injected: order of the checks, head and list rules.
#include "version/gate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/report.h"
#include "runtime/text.h"

namespace {

// The device the gate sees.
struct FakeDevice {
    // The defaults describe a readable device that a package listing "X1" and carrying a version
    // newer than B0116 passes, so a test changes only the field it is about.
    bool bVersionsReadable = true;
    std::string pub = "B0116";
    std::string inn = "LOCAL-INN";
    bool bBoardReadable = true;
    std::string board = "X1";
    // An output, unlike the fields above: FakeGetBoardType sets it, and the tests read it to learn
    // whether the gate got as far as the board.
    bool bBoardAsked = false;
};

// The probes are plain function pointers with no context argument, so the device reaches them
// through this global. Check sets it before calling the gate and clears it afterwards; a probe
// called outside that span would dereference null.
FakeDevice* g_pDevice = nullptr;

int FakeGetCurrentVersion(char* pszPub, char* pszInn, char*, char*) {
    if (!g_pDevice->bVersionsReadable) {
        UPDATE_CopyText(pszPub, 128, "Unknown");
        UPDATE_CopyText(pszInn, 128, "Unknown");
        return -1;
    }
    UPDATE_CopyText(pszPub, 128, g_pDevice->pub.c_str());
    UPDATE_CopyText(pszInn, 128, g_pDevice->inn.c_str());
    return 0;
}

int FakeGetBoardType(char* pszBoard) {
    // Recorded before the readability test, so a failed board read counts as asked too.
    g_pDevice->bBoardAsked = true;
    if (!g_pDevice->bBoardReadable) {
        // The text matters as well as the -1: the case UnreadableBoardIsUnknown passes because its
        // list names "Unknown".
        UPDATE_CopyText(pszBoard, 128, "Unknown");
        return -1;
    }
    UPDATE_CopyText(pszBoard, 128, g_pDevice->board.c_str());
    return 0;
}

const UPDATE_GATE_PROBES_S kFakeProbes = {FakeGetCurrentVersion, FakeGetBoardType};

// Head and list buffers of the package's sizes, filled from texts (cut to the buffer, unterminated
// when a text fills it), with guard bytes behind them.
struct PackageFront {
    // The extra byte holds the guard, and the zero fill terminates a text shorter than the buffer.
    std::vector<char> head = std::vector<char>(UPDATE_PKG_HEAD_SIZE + 1, '\0');
    std::vector<char> list = std::vector<char>(UPDATE_PKG_COMPAT_SIZE + 1, '\0');
    PackageFront(const std::string& h, const std::string& l) {
        // A text of UPDATE_PKG_HEAD_SIZE characters or more leaves no NUL in front of the guard,
        // which is the state the full-buffer tests need.
        memcpy(head.data(), h.data(), std::min(h.size(), size_t{UPDATE_PKG_HEAD_SIZE}));
        memcpy(list.data(), l.data(), std::min(l.size(), size_t{UPDATE_PKG_COMPAT_SIZE}));
        head[UPDATE_PKG_HEAD_SIZE] = '#';
        list[UPDATE_PKG_COMPAT_SIZE] = '#';
    }
};

struct Outcome {
    int result;
    uint32_t crc;
    std::string log;
    std::string console;
};

Outcome Check(FakeDevice& device, unsigned force, PackageFront& front, uint32_t crc = 0) {
    g_pDevice = &device;
    FILE* log = tmpfile();
    FILE* saved = g_pLogFile;
    g_pLogFile = log;
    testing::internal::CaptureStdout();
    Outcome out;
    out.crc = crc;
    // The board is the fake device; the versions the gate keeps stay in the context for the test to read.
    const UPDATE_GATE_PROBES_S* pstBoard = g_stRunContext.pstIdentity;
    g_stRunContext.pstIdentity = &kFakeProbes;
    out.result = UPDATE_CheckUpdateValid(force, front.head.data(), front.list.data(), &out.crc);
    g_stRunContext.pstIdentity = pstBoard;
    out.console = testing::internal::GetCapturedStdout();
    g_pLogFile = saved;
    rewind(log);
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof(buf), log)) > 0) {
        out.log.append(buf, n);
    }
    fclose(log);
    g_pDevice = nullptr;
    return out;
}

// Builds a list whose last entry is at position count: Entries(64, "X1") gives OTHER1$ to OTHER63$
// and then X1 as the 64th entry. The cases Entry64 and Entry65 use it to pin how many entries are
// looked at.
std::string Entries(int count, const std::string& last) {
    std::string list;
    for (int i = 1; i < count; ++i) {
        list += "OTHER" + std::to_string(i) + "$";
    }
    return list + last;
}

struct GateCase {
    // Becomes the test's name suffix, so it must be unique in the table and consist of letters,
    // digits and underscores.
    const char* pszName;
    unsigned force;
    std::string head;
    std::string list;
    bool bVersionsReadable;
    std::string pub;
    bool bBoardReadable;
    std::string board;
    int result;
    bool bBoardAsked;
};

// The third head field is the image's version. Expected results are 0 for a pass, -2 when the
// versions are unreadable or the image does not count as newer, and -3 when the board is not
// accepted. Force 1 lifts only the order: ForcedOlder passes, ForcedIncompatible still gives -3.
// Names are compared on 19 characters, so a 25-character entry matches a board equal to its first
// 19, while an 18-character entry does not match a 19-character board.
const GateCase kGateCases[] = {
    {"Newer", 0, "I1$$B0117$0", "X1", true, "B0116", true, "X1", 0, true},
    {"Equal", 0, "I1$$B0116$0", "X1", true, "B0116", true, "X1", -2, true},
    {"Older", 0, "I1$$B0115$0", "X1", true, "B0116", true, "X1", -2, true},
    {"ForcedOlder", 1, "I1$$B0115$0", "X1", true, "B0116", true, "X1", 0, true},
    {"ForcedEqual", 1, "I1$$B0116$0", "X1", true, "B0116", true, "X1", 0, true},
    {"ForcedIncompatible", 1, "I1$$B0117$0", "X2", true, "B0116", true, "X1", -3, true},
    // Only the value 1 forces.
    {"ForceTwoIsNoForce", 2, "I1$$B0115$0", "X1", true, "B0116", true, "X1", -2, true},
    // Versions first: unreadable refuses forced packages without asking for the board.
    {"VersionsUnreadable", 1, "I1$$B0117$0", "X1", false, "", true, "X1", -2, false},
    {"VersionsUnreadableIncompatible", 0, "I1$$B0117$0", "X2", false, "", true, "X1", -2, false},
    // Board before the order.
    {"IncompatibleAndOlder", 0, "I1$$B0115$0", "X2", true, "B0116", true, "X1", -3, true},
    {"InvalidImageVersion", 0, "I1$$V0117$0", "X1", true, "B0116", true, "X1", -2, true},
    {"InvalidLocalVersion", 0, "I1$$B0117$0", "X1", true, "V0116", true, "X1", -2, true},
    {"ImageEndsInT", 0, "I1$$B0110T$0", "X1", true, "B0116", true, "X1", 0, true},
    {"NoPublicField", 0, "I1$$", "X1", true, "B0116", true, "X1", -2, true},
    // Compatibility list rules.
    {"Entry64", 0, "I1$$B0117$0", Entries(64, "X1"), true, "B0116", true, "X1", 0, true},
    {"Entry65", 0, "I1$$B0117$0", Entries(65, "X1"), true, "B0116", true, "X1", -3, true},
    {"LongerEntry", 0, "I1$$B0117$0", "X12", true, "B0116", true, "X1", -3, true},
    {"ShorterEntry", 0, "I1$$B0117$0", "X", true, "B0116", true, "X1", -3, true},
    {"EntryAfterLonger", 0, "I1$$B0117$0", "X12$X1", true, "B0116", true, "X1", 0, true},
    {"EmptyEntriesSkipped", 0, "I1$$B0117$0", "$$X1$", true, "B0116", true, "X1", 0, true},
    {"EntryOf25Chars", 0, "I1$$B0117$0", "ABCDEFGHIJKLMNOPQRSTUVWXY", true, "B0116", true,
     "ABCDEFGHIJKLMNOPQRS", 0, true},
    {"BoardOf25Chars", 0, "I1$$B0117$0", "ABCDEFGHIJKLMNOPQRS", true, "B0116", true,
     "ABCDEFGHIJKLMNOPQRSTUVWXY", 0, true},
    {"EntryOf18Chars", 0, "I1$$B0117$0", "ABCDEFGHIJKLMNOPQR", true, "B0116", true, "ABCDEFGHIJKLMNOPQRS", -3,
     true},
    {"UnreadableBoardIsUnknown", 0, "I1$$B0117$0", "X1$Unknown", true, "B0116", false, "", 0, true},
    {"UnreadableBoardNotListed", 0, "I1$$B0117$0", "X1$X2", true, "B0116", false, "", -3, true},
    {"EmptyList", 0, "I1$$B0117$0", "", true, "B0116", true, "X1", -3, true},
    // An empty board type is no board: empty entries of the list never accept it.
    {"EmptyBoardEmptyEntry", 0, "I1$$B0117$0", "$X1", true, "B0116", true, "", -3, true},
    {"EmptyBoardEmptyList", 1, "I1$$B0117$0", "", true, "B0116", true, "", -3, true},
    {"EmptyBoardTrailingEntry", 0, "I1$$B0117$0", "X1$", true, "B0116", true, "", -3, true},
    {"CaseMatters", 0, "I1$$B0117$0", "x1", true, "B0116", true, "X1", -3, true},
    // A list that fills its buffer without a NUL is one entry and is read no further.
    {"FullListOneEntry", 0, "I1$$B0117$0", "X1" + std::string(2000, 'z'), true, "B0116", true,
     "X1" + std::string(17, 'z'), 0, true},
};

class GateTest : public testing::TestWithParam<GateCase> {};

TEST_P(GateTest, Decides) {
    const GateCase& tc = GetParam();
    FakeDevice device;
    device.bVersionsReadable = tc.bVersionsReadable;
    device.pub = tc.pub;
    device.bBoardReadable = tc.bBoardReadable;
    device.board = tc.board;
    PackageFront front(tc.head, tc.list);
    Outcome out = Check(device, tc.force, front);
    EXPECT_EQ(out.result, tc.result);
    EXPECT_EQ(device.bBoardAsked, tc.bBoardAsked);
    // A changed guard would mean that splitting the head or the list wrote past the end of its
    // buffer.
    EXPECT_EQ(front.head[UPDATE_PKG_HEAD_SIZE], '#');
    EXPECT_EQ(front.list[UPDATE_PKG_COMPAT_SIZE], '#');
}

INSTANTIATE_TEST_SUITE_P(Packages, GateTest, testing::ValuesIn(kGateCases),
                         [](const testing::TestParamInfo<GateCase>& info) { return info.param.pszName; });

struct HeadCase {
    std::string head;
    // The value passed in, followed by the one expected back; they stay equal when the head has no
    // fourth field.
    uint32_t callerCrc;
    uint32_t crc;
    std::string firstField;
    std::string pub;
};

// The number is read as strtoul would: leading blanks and a sign are accepted and trailing letters
// end it. The result is then reduced to 32 bits, so 4294967296 (2 to the 32nd) becomes 0 and -1
// becomes 0xFFFFFFFF.
const HeadCase kHeadCases[] = {
    {"I1$$B0117$123", 0, 123, "I1", "B0117"},
    {"I1$note$B0117$4294967295", 0, 0xFFFFFFFFu, "I1", "B0117"},
    {"I1$$B0117$-1", 0, 0xFFFFFFFFu, "I1", "B0117"},
    {"I1$$B0117$  +42abc", 0, 42, "I1", "B0117"},
    {"I1$$B0117$abc", 7, 0, "I1", "B0117"},
    // The fourth field present but empty converts to 0.
    {"I1$$B0117$", 7, 0, "I1", "B0117"},
    // Cut to 16 characters before conversion.
    {"I1$$B0117$12345678901234567", 0, static_cast<uint32_t>(1234567890123456ULL), "I1", "B0117"},
    {"I1$$B0117$4294967296", 0, 0, "I1", "B0117"},
    // Fields after the fourth are skipped.
    {"I1$$B0117$5$6$7", 0, 5, "I1", "B0117"},
    // Without a fourth field the caller's value stays.
    {"I1$$B0117", 0, 0, "I1", "B0117"},
    {"I1$$B0117", 77, 77, "I1", "B0117"},
    {"I1", 77, 77, "I1", ""},
    {"", 77, 77, "", ""},
    {"$$B0117$9", 0, 9, "", "B0117"},
};

class HeadTest : public testing::TestWithParam<HeadCase> {};

TEST_P(HeadTest, SplitsInPlace) {
    const HeadCase& tc = GetParam();
    FakeDevice device;
    PackageFront front(tc.head, "X1");
    // Forced, because heads such as "I1" carry no public version and would be refused by the order
    // before their split could be judged as a pass.
    Outcome out = Check(device, 1, front, tc.callerCrc);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.crc, tc.crc);
    EXPECT_EQ(std::string(front.head.data()), tc.firstField);
    // This global outlives a test, so the rows expecting "" also prove that the gate replaces the
    // value an earlier head left behind.
    EXPECT_EQ(std::string(g_szImagePubVersion), tc.pub);
    // Every separator of the head is gone.
    EXPECT_EQ(memchr(front.head.data(), '$', UPDATE_PKG_HEAD_SIZE), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Heads, HeadTest, testing::ValuesIn(kHeadCases));

TEST(Gate, KeepsLocalInnerVersionAndImagePublicVersion) {
    FakeDevice device;
    device.inn = "INN-7.1";
    PackageFront front("I9$$B0117$1", "X1");
    // Cleared first so that a value left by another test cannot satisfy the check below.
    g_szLocalInnerVersion[0] = '\0';
    EXPECT_EQ(Check(device, 0, front).result, 0);
    EXPECT_STREQ(g_szLocalInnerVersion, "INN-7.1");
    EXPECT_STREQ(g_szImagePubVersion, "B0117");
}

TEST(Gate, LocalInnerVersionKeptEvenWhenRefused) {
    FakeDevice device;
    device.inn = "INN-8";
    PackageFront front("I9$$B0117$1", "X2");
    // The refusal comes from the board check, which runs after the versions were read, so the
    // inner version is already stored.
    EXPECT_EQ(Check(device, 0, front).result, -3);
    EXPECT_STREQ(g_szLocalInnerVersion, "INN-8");
}

TEST(Gate, HeadFullOfTextIsReadWithinItsBuffer) {
    FakeDevice device;
    // 256 characters, no NUL: field 1 is cut to 128, field 3 to what its buffers hold.
    std::string head = std::string(20, 'a') + "$n$" + "B0117" + std::string(300, 'p');
    PackageFront front(head, "X1");
    EXPECT_EQ(Check(device, 1, front).result, 0);
    // The bounded length returns the full buffer size if the terminator is missing, so this fails
    // cleanly instead of reading on.
    EXPECT_EQ(strnlen(g_szImagePubVersion, sizeof(g_szImagePubVersion)), sizeof(g_szImagePubVersion) - 1);
    EXPECT_EQ(std::string(g_szImagePubVersion, 5), "B0117");
    EXPECT_STREQ(front.head.data(), std::string(20, 'a').c_str());
}

TEST(Gate, LongFirstFieldIsCutAndTheRestStillSplit) {
    FakeDevice device;
    std::string head = std::string(150, 'a') + "$n$" + "B0117" + std::string(90, 'p') + "T$5";
    // The head is 150 + 3 + 96 + 2 = 251 characters, so it fits and its fourth field survives. The
    // unforced pass rests on the version's closing T, which skips the order.
    PackageFront front(head, "X1");
    Outcome out = Check(device, 0, front);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.crc, 5u);
    EXPECT_EQ(std::string(g_szImagePubVersion), "B0117" + std::string(90, 'p') + "T");
    // Only the copy used for the message is cut to 128 characters; the head buffer itself keeps
    // all 150, as the last check shows.
    EXPECT_NE(out.log.find("Image InnerVersion: " + std::string(128, 'a') + ", \n"), std::string::npos)
        << out.log;
    EXPECT_EQ(std::string(front.head.data()), std::string(150, 'a'));
}

TEST(Gate, MessagesOfARefusedOlderPackage) {
    FakeDevice device;
    // Two entries, with the match second, make the gate log one comparison line for each.
    PackageFront front("I1$$B0115$99", "X0$X1");
    Outcome out = Check(device, 0, front);
    EXPECT_EQ(out.result, -2);
    // Log-only lines stay off the console.
    EXPECT_EQ(out.console.find("crcSum"), std::string::npos);
    EXPECT_EQ(out.console.find("Get compatible board type"), std::string::npos);
    EXPECT_EQ(out.console.find("BoardType:"), std::string::npos);
    EXPECT_NE(out.console.find("Local version bigger than or equal as update version, not need update!"),
              std::string::npos);
    // Each message as its own text, with no line end of its own unless the text has one: the next
    // log line's prefix (its date) or the end of the log follows at once.
    for (const char* pszLine :
         {"]crcSum:99, *puCrcNum:99", "]Get compatible board type: X0, pszBoardType: X1",
          "]Get compatible board type: X1, pszBoardType: X1", "]Board Compatible",
          "]BoardType:X1, \nLocal InnerVersion: LOCAL-INN, \nImage InnerVersion: I1, \n"
          "Local PubVersion: B0116, \nImage PubVersion: B0115\n",
          "]Local version bigger than or equal as update version, not need update!"}) {
        // The leading bracket in each expected text closes the log line's prefix, so a match also
        // proves that the message starts right there.
        size_t at = out.log.find(pszLine);
        // Stops the test on a miss, because the position arithmetic below is meaningless with
        // npos.
        ASSERT_NE(at, std::string::npos) << pszLine << "\nin\n" << out.log;
        size_t after = at + strlen(pszLine);
        EXPECT_TRUE(after == out.log.size() || out.log.compare(after, 2, "20") == 0) << pszLine << "\nin\n"
                                                                                     << out.log;
    }
}

TEST(Gate, MessagesOfAnIncompatibleBoard) {
    FakeDevice device;
    PackageFront front("I1$$B0117$1", "X2");
    Outcome out = Check(device, 0, front);
    EXPECT_EQ(out.result, -3);
    // Compared as a whole, so the log-only comparison line for "X2" would be noticed here if it
    // reached the console.
    EXPECT_EQ(out.console, "Board type is not compatible.");
    EXPECT_NE(out.log.find("]Board type is not compatible."), std::string::npos);
    EXPECT_EQ(out.log.find("]BoardType:"), std::string::npos);
}

TEST(Gate, MessageOfUnreadableVersionsIsLogOnly) {
    FakeDevice device;
    device.bVersionsReadable = false;
    PackageFront front("I1$$B0117$1", "X1");
    Outcome out = Check(device, 0, front);
    EXPECT_EQ(out.result, -2);
    EXPECT_EQ(out.console, "");
    EXPECT_NE(out.log.find("]get Currentversion failed!"), std::string::npos);
}

TEST(Gate, ForcedPassSkipsTheOrderAndItsMessages) {
    FakeDevice device;
    PackageFront front("I1$$B0115$1", "X1");
    Outcome out = Check(device, 1, front);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.log.find("]BoardType:"), std::string::npos);
    // VER_CmpVersion prints this text once both versions parse, as these do, so its absence shows
    // that the comparison was not run.
    EXPECT_EQ(out.log.find("Image version"), std::string::npos);
}

TEST(BoardCompatible, SplitsTheEntriesItLooksAt) {
    PackageFront front("", "A$B$C$D");
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_CheckBoardCompatible(front.list.data(), "B"), 0);
    testing::internal::GetCapturedStdout();
    // The match on B ends the scan, so the separator behind C stays. The explicit length of 7
    // keeps the embedded NULs in the comparison.
    EXPECT_EQ(std::string(front.list.data(), 7), std::string("A\0B\0C$D", 7));
}

}  // namespace
