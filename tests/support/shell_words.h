// Test helpers for command lines: the words the shell makes of one, and words that would leave a
// marker file behind if the shell ever ran them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_files.h"

// The words the shell makes of a command line (after its first command when it holds "; ").
inline std::vector<std::string> ShellWords(const std::string& cmd) {
    std::string args = cmd;
    size_t semi = args.find("; ");
    if (semi != std::string::npos) {
        args = args.substr(semi + 2);
    }
    std::string probe = "printf '%s\\n' " + args;
    FILE* fp = popen(probe.c_str(), "r");
    std::vector<std::string> words;
    if (fp == nullptr) {
        return words;
    }
    char buf[1024];
    while (fgets(buf, sizeof(buf), fp) != nullptr) {
        std::string w(buf);
        if (!w.empty() && w.back() == '\n') {
            w.pop_back();
        }
        words.push_back(w);
    }
    pclose(fp);
    return words;
}

// Words that would create a marker file if the shell ever ran them: their absence afterwards shows
// that the quoting held, without a real command ever being at stake.
class Injection {
  public:
    Injection() : marker_(dir_ / "injected") { EXPECT_TRUE(dir_.ok()); }
    // Without blanks, so that each stays one word of an option string.
    std::string Subst() const { return "$(>" + marker_ + ")"; }
    std::string Backquoted() const { return "`>" + marker_ + "`"; }
    std::string Joined() const { return ";>" + marker_; }
    bool Happened() const { return access(marker_.c_str(), F_OK) == 0; }

  private:
    TempDir dir_{"relocate_injection"};
    std::string marker_;
};
