// Usage text, server address check and relaunch option strings of a request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "run/request_parse.h"
#include "runtime/report.h"

namespace {

// Holds the expected usage text in pieces and checks it together with the address check and the
// option strings of a relaunch. The head and tail are always printed, and the slave lines between
// them depend on the support mask. The address tests capture the console and compare message and
// result, and one of them reuses the formatted usage text for requests without an address. The
// relaunch tests go from the single append helpers to the function that joins them, and end with
// buffers filled to the limit.
const char kUsageHead[] =
    "Update v2.01\n"
    "update software of device.\n\n"
    "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n\n"
    "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n\n"
    "PROTOCOL:\n"
    "        -tftp           load remote file with tftp protocol\n"
    "        -ftp            load remote file with  ftp protocol\n"
    "        -local          load file from local path\n"
    "        -mycloud        load file from cloud\n"
    "FILE:\n"
    "        all             update uImage, program and webctrl of device\n"
    "        uImage          update uImage  of device\n"
    "        program         update program of device\n"
    "        config          update config of device\n"
    "        u-boot          update u-boot  of device\n"
    "        activex         update activex and logo of device\n";
// The three slave lines are kept apart because each has its own mask bit: 0x100 for this one,
// 0x200 for the kernel and 0x400 for the program.
const char kUsageSlaveUboot[] = "        slaveuboot      update slave uboot of device\n";
const char kUsageSlaveKernel[] = "        slavekernel     update slave kernel of device\n";
const char kUsageSlaveProgram[] = "        slaveprogram    update slave program of device\n";
const char kUsageTail[] =
    "OPTION:\n"
    "        -username ftp username to be used\n"
    "        -password ftp password to be used\n"
    "        -reboot   reboot  device after update\n"
    "        -wait     not reboot device after update\n"
    "        -force    force update and ignore version\n"
    "        -path     path of files in tftp or ftp server\n"
    "        -help     print help\n";

// Compares the text exactly, double blanks included. 0x7ff has all three slave bits and 0xff none
// of them; 0x2a3 is 0x200 + 0xa3, so just the kernel line appears between head and tail.
TEST(Usage, ByteForByte) {
    std::string head = kUsageHead;
    std::string tail = kUsageTail;
    EXPECT_EQ(head + kUsageSlaveUboot + kUsageSlaveKernel + kUsageSlaveProgram + tail,
              UPDATE_FormatUsage(0x7ff));
    EXPECT_EQ(head + tail, UPDATE_FormatUsage(0xff));
    EXPECT_EQ(head + kUsageSlaveKernel + tail, UPDATE_FormatUsage(0x2a3));

    testing::internal::CaptureStdout();
    // Printing must give the same text as formatting with the mask of the running build, with
    // nothing added.
    UPDATE_PrintUsage();
    EXPECT_EQ(UPDATE_FormatUsage(UPDATE_SupportMask()), testing::internal::GetCapturedStdout());
}

// An address needs four parts of one to three digits. The value is not limited, so 300 and 999
// pass. The letter in the message tells where it failed: (j) for a part before the last dot, (i)
// for the number of parts or the last part. Characters after a complete address are refused
// without a message.
TEST(RemoteAddr, IpFormat) {
    struct Case {
        const char* addr;
        int result;
        const char* shown;
    } cases[] = {
        {"192.168.1.1", 0, ""},
        {"192.168.1.300", 0, ""},
        {"999.1.1.1", 0, ""},
        {"0.0.0.0", 0, ""},
        {"192.168.1", -1, "ip address  error(i)"},
        {"192..1.1", -1, "ip address  error(j)"},
        {".1.1.1", -1, "ip address  error(j)"},
        {"1234.1.1.1", -1, "ip address  error(j)"},
        {"1.2.3.4.5", -1, "ip address  error(i)"},
        {"1.2.3.", -1, "ip address  error(i)"},
        {"1.2.3.1234", -1, "ip address  error(i)"},
        {"", -1, "ip address  error(i)"},
        {"192.168.1.1a", -1, ""},
        {"1.2.3.4 ", -1, ""},
        {"1.2.3.4;reboot", -1, ""},
    };
    UPDATE_CloseLog();
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, UPDATE_CheckIpFormat(c.addr)) << c.addr;
        EXPECT_EQ(c.shown, testing::internal::GetCapturedStdout()) << c.addr;
    }
}

// Only TFTP and FTP requests need an address, so the others return 0 without looking at it. A
// missing address is answered with the usage text, and a bad one is named in the error line, after
// the format message if there was one.
TEST(RemoteAddr, Check) {
    struct Case {
        uint16_t trans;
        const char* addr;
        int result;
        const char* shown;  // null: the usage text
    } cases[] = {
        {UPDATE_TRANS_TFTP, "10.0.0.1", 0, ""},
        {UPDATE_TRANS_FTP, "10.0.0.1", 0, ""},
        {UPDATE_TRANS_LOCAL, "", 0, ""},
        {UPDATE_TRANS_MYCLOUD, "", 0, ""},
        {UPDATE_TRANS_LOCAL, "garbage", 0, ""},
        {UPDATE_TRANS_TFTP, "", -1, nullptr},
        {UPDATE_TRANS_FTP, "", -1, nullptr},
        {UPDATE_TRANS_FTP, "10.0.0", -1, "ip address  error(i)invalid remote address: 10.0.0\n"},
        {UPDATE_TRANS_TFTP, "host.example", -1, "invalid remote address: host.example\n"},
    };
    UPDATE_CloseLog();
    for (const auto& c : cases) {
        // Zeroed for each case, so no field carries over from the one before.
        UPDATE_PARAM_S param{};
        param.TransType = c.trans;
        strcpy(param.RemoteAddr, c.addr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, UPDATE_CheckRemoteAddr(&param)) << c.addr;
        std::string shown = testing::internal::GetCapturedStdout();
        // Null in the table picks the usage text for the current support mask, which cannot be
        // written down as a constant.
        EXPECT_EQ(c.shown != nullptr ? std::string(c.shown) : UPDATE_FormatUsage(UPDATE_SupportMask()), shown)
            << c.addr;
    }
}

// A single known bit gives its own word with either switch value, as 0x1 and 0x800 show. The
// switch decides about the rest: 0x3 or 0 becomes "all " with the switch at 0 and adds nothing
// with 1. The mask 0xa3 is "all " both ways.
TEST(RelaunchPara, TypeWords) {
    struct Case {
        uint32_t mask;
        int sw;
        const char* appended;
    } cases[] = {
        {0x1, 1, "uImage "},
        {0x2, 1, "program "},
        {0x4, 1, "uboot "},
        {0x8, 1, "config "},
        {0x20, 1, "activex "},
        {0x100, 1, "slaveuboot "},
        {0x200, 1, "slavekernel "},
        {0x400, 1, "slaveprogram "},
        {0xa3, 1, "all "},
        {0xa3, 0, "all "},
        {0x3, 0, "all "},
        {0x3, 1, ""},
        {0x10, 1, ""},
        {0x80, 0, "all "},
        {0x800, 1, "tvconfig "},
        {0x800, 0, "tvconfig "},
        {0, 1, ""},
        {0, 0, "all "},
        {0x1, 0, "uImage "},
    };
    for (const auto& c : cases) {
        // Text already in the buffer must stay in front of the appended word.
        char para[UPDATE_PARA_LEN] = "x ";
        EXPECT_EQ(0, UPDATE_AppendTypePara(c.mask, c.sw, para));
        EXPECT_EQ(std::string("x ") + c.appended, para) << std::hex << c.mask << " switch " << c.sw;
    }
}

// The helper puts a blank before each word, so it can follow "all" directly. Force comes first,
// then -r or -w. The case with 2 for both flags shows that only 1 switches them on.
TEST(RelaunchPara, FlagWords) {
    struct Case {
        uint16_t force;
        uint16_t reboot;
        const char* text;
    } cases[] = {
        {0, 0, "all -w"}, {0, 1, "all -r"}, {1, 0, "all -f -w"}, {1, 1, "all -f -r"}, {2, 2, "all -w"},
    };
    for (const auto& c : cases) {
        char para[UPDATE_PARA_LEN] = "all";
        EXPECT_EQ(0, UPDATE_AppendFlagPara(c.force, c.reboot, para));
        EXPECT_STREQ(c.text, para);
    }
}

// The order is type word, flags, then the caller's words. Type 0x204 has two bits and no common
// word, so nothing is written, yet the result is 0. With 0x40 alone the type word is missing too,
// but -f and the caller's words still follow. A reboot flag of 1 adds nothing, and 0 adds -w.
TEST(RelaunchPara, Build) {
    struct Case {
        uint16_t type;
        uint16_t force;
        uint16_t reboot;
        const char* words;
        const char* text;
    } cases[] = {
        {0xe3, 1, 0, "-web ", "all -f -w -web "},
        {0xa3, 0, 1, "", "all "},
        {0x43, 0, 1, "", ""},
        {0x41, 0, 0, "", "uImage -w "},
        {0x40, 1, 1, "-x -y ", "-f -x -y "},
        {0x204, 0, 1, "", ""},
    };
    for (const auto& c : cases) {
        UPDATE_PARAM_S param{};
        param.UpdateType = c.type;
        param.ForceFlag = c.force;
        param.RebootFlag = c.reboot;
        char para[UPDATE_PARA_LEN] = {};
        EXPECT_EQ(0, UPDATE_BuildRelaunchPara(&param, c.words, para));
        EXPECT_STREQ(c.text, para);
    }
}

TEST(RelaunchPara, NeverPastTheBuffer) {
    // A buffer with guard bytes behind its usable part.
    char mem[24];
    memset(mem, 'G', sizeof(mem));
    char* para = mem;
    // 16 characters can be used and the 17th byte is the terminator; the remaining 7 bytes of the
    // array are guards.
    const size_t size = 17;
    para[0] = '\0';
    EXPECT_EQ(0, UPDATE_AppendTypePara(0x400, 1, para, size));  // "slaveprogram " is 13
    // Would need 13 + 8 = 21 characters. The refusal must not leave a part of the word behind.
    EXPECT_EQ(-1, UPDATE_AppendTypePara(0x2, 1, para, size));   // "program " does not fit whole
    EXPECT_STREQ("slaveprogram ", para);
    EXPECT_EQ(0, UPDATE_AppendTypePara(0x3, 1, para, size));  // nothing to append
    EXPECT_EQ(-1, UPDATE_AppendFlagPara(1, 0, para, size));   // " -f -w" does not fit whole
    EXPECT_STREQ("slaveprogram ", para);
    // 13 + 3 is exactly 16, the largest length that is accepted. The two blanks in the result come
    // from the end of the type word and the start of the flag word.
    EXPECT_EQ(0, UPDATE_AppendFlagPara(0, 1, para, size));  // " -r" fills it to 16 characters
    EXPECT_STREQ("slaveprogram  -r", para);
    EXPECT_EQ(std::string(sizeof(mem) - size, 'G'), std::string(mem + size, sizeof(mem) - size));

    // The whole relaunch string or nothing of it.
    UPDATE_PARAM_S param{};
    param.UpdateType = 0xe3;
    param.RebootFlag = 0;
    // One long word with a closing blank, more than fits behind "all -w ".
    std::string words(500, 'w');
    words += ' ';
    char full[UPDATE_PARA_LEN];
    // A known content, to show that a refused build does not touch the buffer.
    strcpy(full, "keep");
    EXPECT_EQ(-1, UPDATE_BuildRelaunchPara(&param, words.c_str(), full));
    EXPECT_STREQ("keep", full);
    // The limit from the other side: the longest words that fit must be accepted and arrive uncut.
    std::string fits(UPDATE_PARA_LEN - 1 - strlen("all -w "), 'v');
    full[0] = '\0';
    EXPECT_EQ(0, UPDATE_BuildRelaunchPara(&param, fits.c_str(), full));
    EXPECT_EQ("all -w " + fits, full);
}

}  // namespace
