// The fixture of the update-pkg tests: a temporary folder with three images, and the tool run in it as a
// program with its standard output and error caught.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace pkgtest {

struct Result {
    int status;
    std::string out;
    std::string err;
};

// The command line that runs the tool with args: its path, behind the emulator of a cross build.
inline std::vector<std::string> ToolCommand(std::vector<std::string> args) {
    args.insert(args.begin(), UPDATE_PKG_TOOL);
#ifdef UPDATE_PKG_EMULATOR
    std::istringstream emulator(UPDATE_PKG_EMULATOR);
    std::vector<std::string> words;
    for (std::string word; emulator >> word;) {
        words.push_back(word);
    }
    args.insert(args.begin(), words.begin(), words.end());
#endif
    return args;
}
class Tool : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/update_pkg_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        kernel_ = Pattern(300000, 1);
        program_ = Pattern(2112 * 400, 2);  // whole pages with their out-of-band bytes
        updater_ = "#!/bin/sh\necho new updater\n";
        Write("uImage", kernel_);
        Write("rootfs.img", program_);
        Write("busybox", updater_);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) {
            ADD_FAILURE() << "cannot remove " << dir_;
        }
    }
    std::string P(const std::string& name) const { return dir_ + "/" + name; }
    static std::string Pattern(size_t n, unsigned seed) {
        std::string s(n, '\0');
        uint32_t x = seed;
        for (char& c : s) {
            x = x * 1103515245U + 12345U;
            c = static_cast<char>(x >> 23);
        }
        return s;
    }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(P(name), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(P(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        DIR* d = opendir(dir_.c_str());
        while (struct dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }
    Result Run(std::vector<std::string> args) const { return RunProgram(ToolCommand(args)); }
    // Runs the program args[0] (found on PATH) with the rest as its arguments, in the folder.
    Result RunProgram(std::vector<std::string> args) const {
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
    std::vector<std::string> CreateArgs(const std::string& out) const {
        return {"create",
                "-o",
                out,
                "--inner-version",
                "I1",
                "--public-version",
                "B0117",
                "--board",
                "NVR-A",
                "--board",
                "NVR-B",
                "--image",
                "kernel=uImage",
                "--image",
                "program=rootfs.img",
                "--image",
                "updater=busybox",
                "--name",
                "kernel=kernel"};
    }

    std::string dir_;
    std::string kernel_, program_, updater_;
};

}  // namespace pkgtest
