// The one builder of a tool fetch: which transfer type takes which tool, and the command of each.
#include "fetch/fetch_cmd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    uint16_t type;
    int blockSize;
    int mask;
    int result;
    const char* cmd;
};

TEST(FetchCmdTest, EachTypeTakesItsTool) {
    const Case cases[] = {
        {0, UPDATE_TFTP_BLOCK_SIZE, 0, 0, "tftp -g -r 'fw dir/uImage' -l /tmp/uImage 10.0.0.2 -b 8192"},
        // 4 comes from no command line but is fetched like TFTP
        {4, UPDATE_TFTP_BLOCK_SIZE, 0, 0, "tftp -g -r 'fw dir/uImage' -l /tmp/uImage 10.0.0.2 -b 8192"},
        {0, UPDATE_TFTP_NO_BLOCK_SIZE, 0, 0, "tftp -g -r 'fw dir/uImage' -l /tmp/uImage 10.0.0.2"},
        {1, UPDATE_TFTP_BLOCK_SIZE, 0, 0, "ftpget -u admin -p 'p w' 10.0.0.2 /tmp/uImage 'fw dir/uImage'"},
        {1, UPDATE_TFTP_BLOCK_SIZE, 1, 0, "ftpget -u admin -p ****** 10.0.0.2 /tmp/uImage 'fw dir/uImage'"},
        {2, UPDATE_TFTP_BLOCK_SIZE, 0, 1, ""},
        {3, UPDATE_TFTP_BLOCK_SIZE, 0, 1, ""},
        {5, UPDATE_TFTP_BLOCK_SIZE, 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.cmd);
        char szCmd[512] = "x";
        EXPECT_EQ(c.result, UPDATE_FormatFetchCmd(c.type, "10.0.0.2", "admin", "p w", "fw dir/uImage",
                                                  "/tmp/uImage", c.blockSize, c.mask, szCmd, sizeof(szCmd)));
        EXPECT_STREQ(c.cmd, szCmd);
        EXPECT_EQ(c.result == 0 ? 1 : 0, UPDATE_IsToolFetch(c.type));
    }
}

TEST(FetchCmdTest, RefusedCommandsLeaveTheBufferEmpty) {
    char szCmd[64] = "x";
    EXPECT_EQ(UPDATE_LOAD_CMD_BAD_ADDR,
              UPDATE_FormatFetchCmd(4, "-b", "", "", "uImage", "/tmp/uImage", 8192, 0, szCmd, sizeof(szCmd)));
    EXPECT_STREQ("", szCmd);
    const std::string remote(64, 'r');
    EXPECT_EQ(-1, UPDATE_FormatFetchCmd(0, "h", "", "", remote.c_str(), "/tmp/uImage", 8192, 0, szCmd,
                                        sizeof(szCmd)));
    EXPECT_STREQ("", szCmd);
    // A remote name that begins with "-" follows "--" for ftpget.
    char szFtp[128];
    ASSERT_EQ(0, UPDATE_FormatFetchCmd(1, "h", "u", "p", "-P", "/tmp/uImage", 8192, 0, szFtp, sizeof(szFtp)));
    EXPECT_STREQ("ftpget -u u -p p -- h /tmp/uImage -P", szFtp);
}

}  // namespace
