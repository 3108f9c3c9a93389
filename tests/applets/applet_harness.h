// Runs an applet entry in a child process with a stand-in MTD driver and collects what it printed.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "flash/mtd.h"

namespace harness {

// What the stand-in driver answers. Erases of a regular file fill the range with 0xff; every
// accepted erase start is appended, one hex number a line, to eraseLog.
struct FakeMtd {
    unsigned char type = MTD_NANDFLASH;
    uint32_t size = 0x40000;
    uint32_t erasesize = 0x10000;
    bool failInfo = false;
    int eraseErrno = 0;       // every erase fails with this error
    bool alignedOnly = true;  // refuse erases that do not start on a block
    bool fillOnErase = true;  // erases of a regular file write 0xff
    std::set<uint32_t> bad;
    int badBlockErrno = 0;  // the bad-block query fails with this error
    std::string eraseLog;
    int badQueries = 0;
};

inline FakeMtd g_fake;

inline int FakeIoctl(int fd, unsigned long request, void* arg) {
    switch (request) {
        case MEMGETINFO: {
            if (g_fake.failInfo) {
                errno = ENOTTY;
                return -1;
            }
            auto* info = static_cast<mtd_info_user*>(arg);
            memset(info, 0, sizeof *info);
            info->type = g_fake.type;
            info->size = g_fake.size;
            info->erasesize = g_fake.erasesize;
            info->writesize = 1;
            return 0;
        }
        case MEMERASE: {
            auto* erase = static_cast<erase_info_user*>(arg);
            if (g_fake.eraseErrno != 0) {
                errno = g_fake.eraseErrno;
                return -1;
            }
            if ((g_fake.alignedOnly && erase->start % g_fake.erasesize != 0) ||
                uint64_t{erase->start} + erase->length > g_fake.size) {
                errno = EINVAL;
                return -1;
            }
            struct stat st;
            if (g_fake.fillOnErase && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                std::vector<char> ff(erase->length, '\xff');
                if (pwrite(fd, ff.data(), ff.size(), erase->start) != static_cast<ssize_t>(ff.size())) {
                    return -1;
                }
            }
            if (!g_fake.eraseLog.empty()) {
                std::ofstream(g_fake.eraseLog, std::ios::app) << std::hex << erase->start << "\n";
            }
            return 0;
        }
        case MEMGETBADBLOCK: {
            ++g_fake.badQueries;
            if (!g_fake.eraseLog.empty()) {
                std::ofstream(g_fake.eraseLog, std::ios::app) << "query\n";
            }
            if (g_fake.badBlockErrno != 0) {
                errno = g_fake.badBlockErrno;
                return -1;
            }
            long long offset = *static_cast<long long*>(arg);
            return g_fake.bad.count(static_cast<uint32_t>(offset)) ? 1 : 0;
        }
        default:
            errno = ENOTTY;
            return -1;
    }
}

struct Outcome {
    int status = -1;  // exit status, or -1 when the child did not exit normally
    std::string out;
    std::string err;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A fresh temporary directory, removed with its files at the end of the test.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/applet_test.XXXXXX";
        char* made = mkdtemp(tmpl);
        path_ = made == nullptr ? std::string() : made;
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            if (system(cmd.c_str()) != 0) {
                perror("rm");
            }
        }
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Runs entry(args) in a child with the stand-in driver installed (unless realIoctl), with standard
// output and error sent to files; the child's exit status is the entry's result or its exit().
inline Outcome Run(int (*entry)(int, char**), std::vector<std::string> args, const TempDir& dir,
                   const std::function<void()>& inChild = nullptr, bool realIoctl = false) {
    std::string outPath = dir.File("stdout"), errPath = dir.File("stderr");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        g_pfnMtdIoctl = realIoctl ? MTD_SystemIoctl : FakeIoctl;
        if (inChild) {
            inChild();
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        int rc = entry(static_cast<int>(args.size()), argv.data());
        fflush(nullptr);
        _exit(rc);
    }
    Outcome r;
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    }
    r.out = ReadAll(outPath);
    r.err = ReadAll(errPath);
    return r;
}

}  // namespace harness
