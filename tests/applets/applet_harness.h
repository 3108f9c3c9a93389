// Runs an applet in a process of its own with a stand-in MTD driver and collects what it printed.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "applets/flash_eraseall.h"
#include "applets/flashcp.h"
#include "flash/mtd.h"
#include "support/test_files.h"

extern char** environ;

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
    std::set<uint32_t> weak;  // blocks whose erase fails with weakErrno (until they are marked bad)
    int weakErrno = EIO;
    int markErrno = 0;      // marking a block bad fails with this error
    int badBlockErrno = 0;  // the bad-block query fails with this error
    std::string eraseLog;
    int badQueries = 0;
    bool realIoctl = false;  // the system's own requests instead of these answers
    long fileSizeLimit = 0;  // RLIMIT_FSIZE of the applet's process (0: none)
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
            if (g_fake.weak.count(erase->start) != 0) {
                errno = g_fake.weakErrno;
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
        case MEMSETBADBLOCK: {
            long long offset = *static_cast<long long*>(arg);
            if (!g_fake.eraseLog.empty()) {
                std::ofstream(g_fake.eraseLog, std::ios::app) << "mark " << std::hex << offset << "\n";
            }
            if (g_fake.markErrno != 0) {
                errno = g_fake.markErrno;
                return -1;
            }
            g_fake.bad.insert(static_cast<uint32_t>(offset));
            g_fake.weak.erase(static_cast<uint32_t>(offset));
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
    }
}

// The applet's device nodes: its requests get the answers above, or the system's own with realIoctl.
class FakeNodes : public FLASH_DeviceNodes {
  public:
    int Open(const char* path, int flags) override { return FLASH_SystemDeviceNodes().Open(path, flags); }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        return g_fake.realIoctl ? FLASH_SystemDeviceNodes().Ioctl(fd, request, arg)
                                : FakeIoctl(fd, request, arg);
    }
};

struct Outcome {
    int status = -1;  // exit status, or -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// The applet runs in a fresh process of this test program (started again with posix_spawn,
// which also works under user-mode emulation), told by APPLET_HARNESS what to run and how the
// stand-in driver answers.
constexpr char kSep = '\x1f';

inline std::string Encode(const std::string& applet, const std::vector<std::string>& args) {
    const FakeMtd& f = g_fake;
    std::ostringstream o;
    o << applet << kSep << int{f.type} << kSep << f.size << kSep << f.erasesize << kSep << f.failInfo << kSep
      << f.eraseErrno << kSep << f.alignedOnly << kSep << f.fillOnErase << kSep << f.badBlockErrno << kSep
      << f.realIoctl << kSep << f.fileSizeLimit << kSep << f.eraseLog << kSep << f.weakErrno << kSep
      << f.markErrno << kSep << f.bad.size();
    for (uint32_t b : f.bad) {
        o << kSep << b;
    }
    o << kSep << f.weak.size();
    for (uint32_t b : f.weak) {
        o << kSep << b;
    }
    for (const std::string& a : args) {
        o << kSep << a;
    }
    return o.str();
}

// Runs the applet that APPLET_HARNESS names, when this process was started for that; never returns then.
inline void RunChildIfAsked() {
    const char* job = getenv("APPLET_HARNESS");
    if (job == nullptr) {
        return;
    }
    if (strcmp(job, "probe") == 0) {
        _exit(0);
    }
    std::vector<std::string> f;
    std::string item;
    std::istringstream in(job);
    while (std::getline(in, item, kSep)) {
        f.push_back(item);
    }
    size_t k = 0;
    std::string applet = f.at(k++);
    g_fake.type = static_cast<unsigned char>(std::stoi(f.at(k++)));
    g_fake.size = static_cast<uint32_t>(std::stoul(f.at(k++)));
    g_fake.erasesize = static_cast<uint32_t>(std::stoul(f.at(k++)));
    g_fake.failInfo = f.at(k++) == "1";
    g_fake.eraseErrno = std::stoi(f.at(k++));
    g_fake.alignedOnly = f.at(k++) == "1";
    g_fake.fillOnErase = f.at(k++) == "1";
    g_fake.badBlockErrno = std::stoi(f.at(k++));
    g_fake.realIoctl = f.at(k++) == "1";
    g_fake.fileSizeLimit = std::stol(f.at(k++));
    g_fake.eraseLog = f.at(k++);
    g_fake.weakErrno = std::stoi(f.at(k++));
    g_fake.markErrno = std::stoi(f.at(k++));
    size_t badCount = std::stoul(f.at(k++));
    for (size_t i = 0; i < badCount; ++i) {
        g_fake.bad.insert(static_cast<uint32_t>(std::stoul(f.at(k++))));
    }
    size_t weakCount = std::stoul(f.at(k++));
    for (size_t i = 0; i < weakCount; ++i) {
        g_fake.weak.insert(static_cast<uint32_t>(std::stoul(f.at(k++))));
    }
    std::vector<std::string> args(f.begin() + static_cast<long>(k), f.end());
    if (g_fake.fileSizeLimit > 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {static_cast<rlim_t>(g_fake.fileSizeLimit),
                             static_cast<rlim_t>(g_fake.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    // The applet's process ends with _exit: the stand-in lives as long as it does.
    static FakeNodes s_nodes;
    static FLASH_DeviceNodesScope s_scope(s_nodes);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    int rc = applet == "flashcp" ? flashcp_main(argc, argv.data()) : flash_eraseall_main(argc, argv.data());
    fflush(nullptr);
    _exit(rc);
}

// Before the test framework starts: the applet's process does nothing else.
inline const bool g_childChecked = (RunChildIfAsked(), true);

// Starts this program again with APPLET_HARNESS=job, standard output and error sent to the two
// files; its exit status, or -1 when it did not start or did not exit normally.
inline int Spawn(const std::string& jobText, const std::string& outPath, const std::string& errPath) {
    std::string job = "APPLET_HARNESS=" + jobText;
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (strncmp(*e, "APPLET_HARNESS=", 15) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back(&job[0]);
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words;
#ifdef UPDATE_TEST_EMULATOR
    // Under a user-mode emulator /proc/self/exe is the emulator for the kernel: the copy is started
    // through the emulator on this program's own file (which the emulator reports as /proc/self/exe).
    std::istringstream emulator(UPDATE_TEST_EMULATOR);
    for (std::string word; emulator >> word;) {
        words.push_back(word);
    }
    char exe[4096];
    ssize_t len = readlink("/proc/self/exe", exe, sizeof exe);
    if (len <= 0 || static_cast<size_t>(len) >= sizeof exe) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    words.emplace_back(exe, static_cast<size_t>(len));
#else
    words.emplace_back("/proc/self/exe");
#endif
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    int wstatus = 0;
    if (err == 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
        return WEXITSTATUS(wstatus);
    }
    return -1;
}

// Whether this program can start a copy of itself; the applet cases are skipped where it cannot.
inline bool CanStartSelf() {
    static const bool bCan = [] {
        char tmpl[] = "/tmp/applet_probe.XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) {
            return false;
        }
        close(fd);
        bool ok = Spawn("probe", tmpl, tmpl) == 0;
        unlink(tmpl);
        return ok;
    }();
    return bCan;
}

// Runs the applet (argument 0 of args is its name) in its own process with standard output and
// error sent to files; the exit status is the applet's result or its exit().
inline Outcome Run(const std::vector<std::string>& args, const TempDir& dir) {
    std::string outPath = dir / "stdout", errPath = dir / "stderr";
    Outcome r;
    r.status = Spawn(Encode(args.empty() ? "flashcp" : args[0], args), outPath, errPath);
    r.out = ReadFileText(outPath);
    r.err = ReadFileText(errPath);
    return r;
}

}  // namespace harness
