// The option strings of a relaunch: never cut, never past the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/relaunch_para.h"
#include "runtime/report.h"

namespace {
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
        char para[UPDATE_PARA_LEN] = "x ";
        EXPECT_EQ(0, UPDATE_AppendTypePara(c.mask, c.sw, para));
        EXPECT_EQ(std::string("x ") + c.appended, para) << std::hex << c.mask << " switch " << c.sw;
    }
}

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

TEST(RelaunchPara, Build) {
    struct Case {
        uint16_t type;
        uint16_t force;
        uint16_t reboot;
        const char* words;
        const char* text;
        uint16_t check = 0;
    } cases[] = {
        {0xe3, 1, 0, "-web ", "all -f -w -web "},
        {0xa3, 0, 1, "", "all "},
        {0x43, 0, 1, "", ""},
        {0x41, 0, 0, "", "uImage -w "},
        {0x40, 1, 1, "-x -y ", "-f -x -y "},
        {0x204, 0, 1, "", ""},
        // A check stays a check in the package's updater, and never reboots.
        {0xe3, 0, 1, "-x ", "all -w -check -x ", 1},
        {0x41, 1, 0, "", "uImage -f -w -check ", 1},
    };
    for (const auto& c : cases) {
        UPDATE_PARAM_S param{};
        param.UpdateType = c.type;
        param.ForceFlag = c.force;
        param.RebootFlag = c.reboot;
        param.CheckFlag = c.check;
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
    const size_t size = 17;
    para[0] = '\0';
    EXPECT_EQ(0, UPDATE_AppendTypePara(0x400, 1, para, size));  // "slaveprogram " is 13
    EXPECT_EQ(-1, UPDATE_AppendTypePara(0x2, 1, para, size));   // "program " does not fit whole
    EXPECT_STREQ("slaveprogram ", para);
    EXPECT_EQ(0, UPDATE_AppendTypePara(0x3, 1, para, size));  // nothing to append
    EXPECT_EQ(-1, UPDATE_AppendFlagPara(1, 0, para, size));   // " -f -w" does not fit whole
    EXPECT_STREQ("slaveprogram ", para);
    EXPECT_EQ(0, UPDATE_AppendFlagPara(0, 1, para, size));  // " -r" fills it to 16 characters
    EXPECT_STREQ("slaveprogram  -r", para);
    EXPECT_EQ(std::string(sizeof(mem) - size, 'G'), std::string(mem + size, sizeof(mem) - size));

    // The whole relaunch string or nothing of it.
    UPDATE_PARAM_S param{};
    param.UpdateType = 0xe3;
    param.RebootFlag = 0;
    std::string words(500, 'w');
    words += ' ';
    char full[UPDATE_PARA_LEN];
    strcpy(full, "keep");
    EXPECT_EQ(-1, UPDATE_BuildRelaunchPara(&param, words.c_str(), full));
    EXPECT_STREQ("keep", full);
    std::string fits(UPDATE_PARA_LEN - 1 - strlen("all -w "), 'v');
    full[0] = '\0';
    EXPECT_EQ(0, UPDATE_BuildRelaunchPara(&param, fits.c_str(), full));
    EXPECT_EQ("all -w " + fits, full);
}

}  // namespace
