// The bash completion of update-pkg, run by bash against the built tool: commands, a command's options as
// its help lists them, component names where a WHO is asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_fixture.h"

using pkgtest::Result;
using pkgtest::Tool;

namespace {

using Args = std::vector<std::string>;

class Completion : public Tool {
  protected:
    // The completions bash offers for the words typed, the last being the one completed. The words reach
    // bash as arguments, never as script text.
    Args Complete(const Args& words) {
        Args args = {"-c",
                     "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _update_pkg; "
                     "printf '%s\\n' \"${COMPREPLY[@]}\"",
                     "bash", UPDATE_PKG_COMPLETION};
        args.insert(args.end(), words.begin(), words.end());
        args.insert(args.begin(), "bash");
        Result r = RunProgram(args);
        EXPECT_EQ(0, r.status) << r.err;
        Args out;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) {
                out.push_back(line);
            }
        }
        return out;
    }
};

#ifndef UPDATE_PKG_EMULATOR
TEST_F(Completion, CommandsOptionsAndComponents) {
    if (RunProgram({"bash", "-c", "true"}).status != 0) {
        GTEST_SKIP() << "no bash here";
    }
    struct Case {
        Args words;  // after the program's name
        Args offered;
    } cases[] = {
        {{"ex"}, {"extract"}},
        {{"s"}, {"sign"}},
        {{"sign", "P.bin", "--r"}, {"--replace", "--rootfs"}},
        {{"sign", "P.bin", "--"},
         {"--key", "--output", "--trust", "--replace", "--layout", "--rootfs", "--help"}},
        {{"keygen", "--f"}, {"--force"}},
        {{"extract", "--a"}, {"--all"}},
        {{"create", "--image", "sl"}, {"slave-uboot=", "slave-kernel=", "slave-program="}},
        {{"create", "--image", "kernel", "=", "uIm"}, {"uImage"}},
        {{"extract", "Program.bin", "ker"}, {"kernel"}},
        {{"verify", "--rootfs", "s"}, {"squashfs"}},
        {{"help", "ver"}, {"verify"}},
        {{"info", "rootfs"}, {"rootfs.img"}},
    };
    for (const Case& c : cases) {
        Args words = {UPDATE_PKG_TOOL};
        words.insert(words.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(c.offered, Complete(words)) << c.words.back();
    }
}
#endif

}  // namespace
