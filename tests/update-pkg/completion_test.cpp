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
        Result r = RunProgram("bash", args);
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
    Result RunProgram(const std::string& program, Args args) const {
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        std::string outPath = dir_ + "/.stdout", errPath = dir_ + "/.stderr";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
        pid_t pid = 0;
        Result r{-1, "", ""};
        if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
            int ws = 0;
            waitpid(pid, &ws, 0);
            r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        r.out = Read(".stdout");
        r.err = Read(".stderr");
        return r;
    }
};

#ifndef UPDATE_PKG_EMULATOR
TEST_F(Completion, CommandsOptionsAndComponents) {
    if (RunProgram("bash", {"-c", "true"}).status != 0) {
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
