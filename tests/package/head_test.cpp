// Splitting the head into its four fields and the compatibility list into board types.
#include "package/head.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds literal heads and board lists to UPDATE_ParseHead and UPDATE_ParseCompatList and compares
// the structures they fill. Both parsers take a pointer and a size and split at "$". The cases fix
// what happens to missing, empty, surplus and overlong fields, and how the checksum text becomes a
// 32-bit number: "-1" gives 0xFFFFFFFF, 4294967296 wraps to 0, and text without leading digits
// gives 0.
TEST(Head, Fields) {
    struct Case {
        std::string head;
        const char *inner, *note, *pub, *crcSum;
        uint32_t fields, crc;
    } cases[] = {
        {"I1$$B0117$123", "I1", "", "B0117", "123", 4, 123},
        {"I1$n$B0117$-1", "I1", "n", "B0117", "-1", 4, 0xFFFFFFFFU},
        {"I1$n$B0117$4294967295", "I1", "n", "B0117", "4294967295", 4, 0xFFFFFFFFU},
        {"I1$n$B0117$4294967296", "I1", "n", "B0117", "4294967296", 4, 0},
        {"no separator at all", "no separator at all", "", "", "", 1, 0},
        {"I1$n$B0117", "I1", "n", "B0117", "", 3, 0},
        {"I1$n$B0117$", "I1", "n", "B0117", "", 4, 0},
        {"a$b$c$77$junk$more", "a", "b", "c", "77", 4, 77},
        {"a$b$c$  +42x", "a", "b", "c", "  +42x", 4, 42},
        {"a$b$c$abc", "a", "b", "c", "abc", 4, 0},
        {"a$b$c$12345678901234567", "a", "b", "c", "1234567890123456", 4,
         static_cast<uint32_t>(1234567890123456ULL)},
        {"$$$", "", "", "", "", 4, 0},
        {"", "", "", "", "", 1, 0},
    };
    for (const Case& c : cases) {
        UPDATE_PKG_HEAD_S head;
        // The copy below adds no NUL, so the zeroed buffer supplies the end of the text and the
        // padding.
        char buf[UPDATE_PKG_HEAD_SIZE] = {};
        c.head.copy(buf, sizeof(buf));
        UPDATE_ParseHead(buf, sizeof(buf), &head);
        EXPECT_STREQ(c.inner, head.szInnerVersion) << c.head;
        EXPECT_STREQ(c.note, head.szNote) << c.head;
        EXPECT_STREQ(c.pub, head.szPubVersion) << c.head;
        // The text is kept as written but holds at most 16 characters. The 17-digit case loses its
        // last digit, and the number is made from the 16 that remain.
        EXPECT_STREQ(c.crcSum, head.szCrcSum) << c.head;
        EXPECT_EQ(c.fields, head.ulFieldCount) << c.head;
        EXPECT_EQ(c.crc, head.ulCrc) << c.head;
    }
}

TEST(Head, LongFieldsAreCutAndAnUnterminatedHeadStopsAtItsSize) {
    std::string head = std::string(200, 'i') + "$" + std::string(55, 'n');  // 256 bytes, no NUL
    // A parser that ran past the 256 bytes would find "pub" as a third field and "1" as a fourth.
    std::string storage = head + "$pub$1";                                  // beyond the head's size
    UPDATE_PKG_HEAD_S parsed;
    UPDATE_ParseHead(storage.data(), UPDATE_PKG_HEAD_SIZE, &parsed);
    // Cutting a field does not end it: the other 72 letters are skipped up to the separator, so
    // the note still starts at its own first letter.
    EXPECT_EQ(std::string(128, 'i'), parsed.szInnerVersion);
    EXPECT_EQ(std::string(32, 'n'), parsed.szNote);
    EXPECT_STREQ("", parsed.szPubVersion);
    EXPECT_EQ(2U, parsed.ulFieldCount);
}

TEST(CompatList, Boards) {
    std::string list;
    // Seventy names, B0 to B69, exceed the 64 that are kept, so the last one stored is B63.
    for (int i = 0; i < 70; i++) {
        list += (i ? "$" : "") + std::string("B") + std::to_string(i);
    }
    struct Case {
        std::string list;
        uint32_t count;
        const char *first, *last;
    } cases[] = {
        {"A$B", 2, "A", "B"},
        {"ONE", 1, "ONE", "ONE"},
        {"", 1, "", ""},
        {"A$", 2, "A", ""},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ$x", 2, "ABCDEFGHIJKLMNOPQRS", "x"},
        {list, 64, "B0", "B63"},
    };
    for (const Case& c : cases) {
        UPDATE_PKG_COMPAT_S compat;
        UPDATE_ParseCompatList(c.list.data(), c.list.size(), &compat);
        // An empty list still counts as one board with an empty name, so count - 1 below is a
        // valid index in every case.
        ASSERT_EQ(c.count, compat.ulCount) << c.list;
        EXPECT_STREQ(c.first, compat.aszBoard[0]) << c.list;
        EXPECT_STREQ(c.last, compat.aszBoard[c.count - 1]) << c.list;
    }
}

}  // namespace
