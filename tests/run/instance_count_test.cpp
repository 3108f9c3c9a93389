// The instance count's pieces that take their inputs as arguments.
#include "run/instance_count.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks the two pure steps of counting running instances: building the pidof command that writes
// to a file, and counting the process ids in a line of its output. Names the shell would split or
// interpret must come out quoted as one word, and a command that does not fit is refused whole.
// Neither step runs a command here.
TEST(CountPid, CommandLine) {
    struct Case {
        const char* name;
        int result;
        const char* cmd;
    } cases[] = {
        {"/tmp/memupdate", 0, "pidof /tmp/memupdate > /tmp/psResult"},
        {"update", 0, "pidof update > /tmp/psResult"},
        {"a b;reboot", 0, "pidof 'a b;reboot' > /tmp/psResult"},
        {"it's", 0, "pidof 'it'\\''s' > /tmp/psResult"},
        {"", 0, "pidof '' > /tmp/psResult"},
        {nullptr, -1, ""},
    };
    for (const auto& c : cases) {
        char cmd[UPDATE_COUNT_PID_CMD_LEN] = "x";
        EXPECT_EQ(c.result, UPDATE_FormatCountPidCmd(c.name, cmd, sizeof(cmd)));
        if (c.result == 0) {
            EXPECT_STREQ(c.cmd, cmd);
        }
    }
    // "pidof " + name + " > /tmp/psResult" is 22 characters around the name.
    char cmd[UPDATE_COUNT_PID_CMD_LEN + 8];
    // Guard bytes: the 8 behind the size passed below must survive both calls.
    memset(cmd, 'G', sizeof(cmd));
    std::string fits(UPDATE_COUNT_PID_CMD_LEN - 1 - 22, 'n');
    EXPECT_EQ(0, UPDATE_FormatCountPidCmd(fits.c_str(), cmd, UPDATE_COUNT_PID_CMD_LEN));
    EXPECT_EQ(UPDATE_COUNT_PID_CMD_LEN - 1u, strlen(cmd));
    // One character past the longest name that fits, so the result is -1 and an empty string
    // instead of a shortened command.
    std::string longer = fits + "n";
    EXPECT_EQ(-1, UPDATE_FormatCountPidCmd(longer.c_str(), cmd, UPDATE_COUNT_PID_CMD_LEN));
    EXPECT_STREQ("", cmd);
    EXPECT_EQ(std::string(8, 'G'), std::string(cmd + UPDATE_COUNT_PID_CMD_LEN, 8));
}

TEST(CountPid, Line) {
    struct Case {
        const char* line;
        int count;
    } cases[] = {
        {"", 0}, {"\n", 1}, {"812\n", 1}, {"812 640\n", 2}, {"812 640 77", 3},
    };
    // Blanks separate the ids, so "812 640" has one blank and counts 2. The empty text is the one
    // case that gives 0.
    for (const auto& c : cases) {
        EXPECT_EQ(c.count, UPDATE_CountPidLine(c.line)) << c.line;
    }
}

}  // namespace
