// The one builder of a tool fetch: which transfer type takes which tool for each caller, and the
// command of each tool.
#include "fetch/fetch_cmd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The package takes type 4 like TFTP; a raw image is fetched for TFTP and FTP alone.
TEST(FetchCmdTest, EachCallerHasItsRuleOfWhichTypeTakesWhichTool) {
    // The rows run on past the types that have a tool, so a number that neither caller knows must
    // give UPDATE_FETCH_TOOL_NONE instead of falling through to some tool. Type 4 is the one row
    // where the two callers differ.
    struct Case {
        uint16_t type;
        int package;
        int image;
    } cases[] = {
        {0, UPDATE_FETCH_TOOL_TFTP, UPDATE_FETCH_TOOL_TFTP},
        {1, UPDATE_FETCH_TOOL_FTP, UPDATE_FETCH_TOOL_FTP},
        {2, UPDATE_FETCH_TOOL_NONE, UPDATE_FETCH_TOOL_NONE},
        {3, UPDATE_FETCH_TOOL_NONE, UPDATE_FETCH_TOOL_NONE},
        {4, UPDATE_FETCH_TOOL_TFTP, UPDATE_FETCH_TOOL_NONE},
        {5, UPDATE_FETCH_TOOL_NONE, UPDATE_FETCH_TOOL_NONE},
        {6, UPDATE_FETCH_TOOL_NONE, UPDATE_FETCH_TOOL_NONE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.package, UPDATE_PackageFetchTool(c.type)) << c.type;
        EXPECT_EQ(c.image, UPDATE_ImageFetchTool(c.type)) << c.type;
    }
}

// The block size matters to TFTP alone: the FTP rows pass one too and it leaves no trace in their
// command. With mask set, six bare asterisks stand in the password's place and every other word
// stays as it was.
TEST(FetchCmdTest, EachToolHasItsCommand) {
    struct Case {
        int tool;
        int blockSize;
        int mask;
        int result;
        const char* cmd;
    } cases[] = {
        {UPDATE_FETCH_TOOL_TFTP, UPDATE_TFTP_BLOCK_SIZE, 0, 0,
         "tftp -g -r 'fw dir/uImage' -l /tmp/uImage 10.0.0.2 -b 8192"},
        {UPDATE_FETCH_TOOL_TFTP, UPDATE_TFTP_NO_BLOCK_SIZE, 0, 0,
         "tftp -g -r 'fw dir/uImage' -l /tmp/uImage 10.0.0.2"},
        {UPDATE_FETCH_TOOL_FTP, UPDATE_TFTP_BLOCK_SIZE, 0, 0,
         "ftpget -u admin -p 'p w' 10.0.0.2 /tmp/uImage 'fw dir/uImage'"},
        {UPDATE_FETCH_TOOL_FTP, UPDATE_TFTP_BLOCK_SIZE, 1, 0,
         "ftpget -u admin -p ****** 10.0.0.2 /tmp/uImage 'fw dir/uImage'"},
        {UPDATE_FETCH_TOOL_NONE, UPDATE_TFTP_BLOCK_SIZE, 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tool) + " " + c.cmd);
        // The buffer starts as "x", so the empty string expected for UPDATE_FETCH_TOOL_NONE proves
        // that the builder cleared it and did not merely leave it alone.
        char szCmd[512] = "x";
        EXPECT_EQ(c.result, UPDATE_FormatFetchCmd(c.tool, "10.0.0.2", "admin", "p w", "fw dir/uImage",
                                                  "/tmp/uImage", c.blockSize, c.mask, szCmd, sizeof(szCmd)));
        EXPECT_STREQ(c.cmd, szCmd);
    }
}

TEST(FetchCmdTest, OutsideWordsAreQuotedForTheShell) {
    char szCmd[512];
    ASSERT_EQ(0, UPDATE_FormatFetchCmd(UPDATE_FETCH_TOOL_FTP, "$(id)", "a b", "p'w;reboot", "dir x/uImage",
                                       "/tmp/uImage", UPDATE_TFTP_BLOCK_SIZE, 0, szCmd, sizeof(szCmd)));
    // A quote inside a quoted word is written by closing the quotes, adding an escaped quote and
    // opening them again: p'w;reboot becomes 'p'\''w;reboot', which the shell reads back as the
    // one word it was.
    EXPECT_STREQ("ftpget -u 'a b' -p 'p'\\''w;reboot' '$(id)' /tmp/uImage 'dir x/uImage'", szCmd);
    ASSERT_EQ(0, UPDATE_FormatFetchCmd(UPDATE_FETCH_TOOL_TFTP, "$(id)", "", "", "dir x/uImage", "/tmp/a b",
                                       UPDATE_TFTP_BLOCK_SIZE, 0, szCmd, sizeof(szCmd)));
    EXPECT_STREQ("tftp -g -r 'dir x/uImage' -l '/tmp/a b' '$(id)' -b 8192", szCmd);
}

// An operand that begins with "-" never becomes an option of the tool.
TEST(FetchCmdTest, WordsBeginningWithADashNeverBecomeOptions) {
    char szCmd[128];
    ASSERT_EQ(0, UPDATE_FormatFetchCmd(UPDATE_FETCH_TOOL_FTP, "h", "u", "p", "-P", "/tmp/uImage", 8192, 0,
                                       szCmd, sizeof(szCmd)));
    // The "--" ends ftpget's options and appears only when one of the file operands begins with a
    // dash; here it is the remote name, below the local one. The commands in the tests above have
    // no such operand and no "--".
    EXPECT_STREQ("ftpget -u u -p p -- h /tmp/uImage -P", szCmd);
    ASSERT_EQ(0, UPDATE_FormatFetchCmd(UPDATE_FETCH_TOOL_FTP, "h", "u", "p", "d/uImage", "-l", 8192, 0, szCmd,
                                       sizeof(szCmd)));
    EXPECT_STREQ("ftpget -u u -p p -- h -l d/uImage", szCmd);
    // tftp takes the values of -r and -l as they are.
    ASSERT_EQ(0, UPDATE_FormatFetchCmd(UPDATE_FETCH_TOOL_TFTP, "h", "", "", "-P/uImage", "/tmp/uImage", 8192,
                                       0, szCmd, sizeof(szCmd)));
    EXPECT_STREQ("tftp -g -r -P/uImage -l /tmp/uImage h -b 8192", szCmd);
    // A host that begins with a dash is refused for both tools with a code of its own, and the
    // buffer is emptied so that no half-built command can be run.
    for (int tool : {UPDATE_FETCH_TOOL_TFTP, UPDATE_FETCH_TOOL_FTP}) {
        char szRefused[64] = "x";
        EXPECT_EQ(UPDATE_LOAD_CMD_BAD_ADDR, UPDATE_FormatFetchCmd(tool, "-b", "", "", "uImage", "/tmp/uImage",
                                                                  8192, 0, szRefused, sizeof(szRefused)));
        EXPECT_STREQ("", szRefused);
    }
}

// A command that does not fit is not built at all, never cut.
TEST(FetchCmdTest, ACommandThatDoesNotFitIsNotBuilt) {
    const std::string prefix = "tftp -g -r ";
    const std::string suffix = " -l /tmp/uImage h -b 8192";
    char szCmd[64] = "x";
    // The prefix has 11 characters and the suffix 25, so 64 - 1 - 11 - 25 leaves a name of 27 that
    // fills the buffer exactly, terminator included. The name is all letters, so no quotes add to
    // its length.
    const std::string fits(sizeof(szCmd) - 1 - prefix.size() - suffix.size(), 'r');
    ASSERT_EQ(0, UPDATE_FormatFetchCmd(UPDATE_FETCH_TOOL_TFTP, "h", "", "", fits.c_str(), "/tmp/uImage", 8192,
                                       0, szCmd, sizeof(szCmd)));
    EXPECT_EQ(prefix + fits + suffix, szCmd);
    const std::string longer = fits + "r";
    // One character more would need 65 bytes. The buffer still holds the command built above, so
    // the empty string below also shows that a refusal does not leave an older command behind.
    EXPECT_EQ(-1, UPDATE_FormatFetchCmd(UPDATE_FETCH_TOOL_TFTP, "h", "", "", longer.c_str(), "/tmp/uImage",
                                        8192, 0, szCmd, sizeof(szCmd)));
    EXPECT_STREQ("", szCmd);
}

}  // namespace
