// The board as the flash writer meets it in a test: its tools, its kernel command line, its files and
// the percentage file, every step recorded in flash_fixture::Events().
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/files.h"
#include "runtime/process.h"
#include "support/fake_seams.h"
#include "support/flash_fixture.h"
#include "support/test_files.h"

namespace flash_fixture {

// The board as the flash steps meet it: its tools (the erase of FailingDev() fails), the kernel
// command line of a JFFS2 root (or none when unread), MTD nodes with room for every image, and the
// percentage file, of which every new value is one "rate N" in the events.
class Board : public UPDATE_Processes, public UPDATE_Clock, public UPDATE_Files {
  public:
    explicit Board(const TempDir& dir) : m_dir(dir), m_rateFile(dir / "update_rate.log") {}
    const char* RateFile() const { return m_rateFile.c_str(); }
    bool unreadCmdline = false;

    int System(const char* cmd) override {
        Events().push_back(std::string("system ") + cmd);
        return 0;
    }
    int Exec(char* const argv[]) override {
        Events().push_back(FakeExecLine(argv));
        const bool erase = argv[1] != nullptr && strcmp(argv[1], "flash_eraseall") == 0 && argv[2] != nullptr;
        return erase && flash_fixture::FailingDev() == argv[2] ? flash_fixture::kWriteFailure : 0;
    }
    UPDATE_Pipe Read(const char* cmd) override {
        EXPECT_STREQ("cat /proc/cmdline", cmd);
        if (unreadCmdline) {
            return UPDATE_Pipe();
        }
        m_line = "console=ttyS0 root=/dev/mtdblock5 rootfstype=jffs2\n";
        return UPDATE_Pipe(fmemopen(&m_line[0], m_line.size(), "r"), UPDATE_PipeCloser{fclose});
    }
    void Sleep(unsigned s) override { Events().push_back("sleep " + std::to_string(s)); }
    int Open(const char* path, int flags, mode_t mode) override { return open(path, flags, mode); }
    // Each value of the percentage file takes the file's name whole: one "rate N" in the events.
    int Rename(const char* from, const char* to) override {
        if (m_rateFile == to) {
            Events().push_back("rate " + ReadFileText(from));
        }
        return rename(from, to);
    }
    int Stat(const char* path, struct stat* st) override { return stat(path, st); }
    int Lstat(const char* path, struct stat* st) override { return lstat(path, st); }
    int Unlink(const char* path) override { return unlink(path); }

    std::vector<std::string> Seen() const { return Events(); }

  private:
    const TempDir& m_dir;
    std::string m_rateFile;
    std::string m_line;
};

// The tools' lines of a write of entry i of the table into dev on the NAND board: the erase, then the
// page write (one text; Lines splits it).
inline std::string Erase(const char* dev) {
    return std::string("exec [/tmp/busybox] [flash_eraseall] [") + dev + "]";
}
inline std::string Written(const char* dev, uint32_t i) {
    return Erase(dev) + "\nexec [/usr/sbin/nandwrite] [-p] [" + dev + "] [-g] [" +
           std::to_string(4096 + 1000 * i) + "] [-l] [" + std::to_string(100 + i) +
           "] [-m] [/pkg/Program.bin]";
}
inline std::vector<std::string> Lines(const std::vector<std::string>& events) {
    std::vector<std::string> lines;
    for (const std::string& event : events) {
        size_t start = 0;
        for (size_t end; (end = event.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(event.substr(start, end - start));
        }
        lines.push_back(event.substr(start));
    }
    return lines;
}

}  // namespace flash_fixture
