// Where update-pkg writes: a device, FIFO or symbolic link at the output path is never replaced by a regular
// file, an output that is an input is refused, and a signal during create leaves no temporary file behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tool_fixture.h"

using pkgtest::Result;
using pkgtest::Tool;

namespace {

using Args = std::vector<std::string>;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Output : public Tool {
  protected:
    void SetUp() override {
        Tool::SetUp();
        ASSERT_EQ(0, Run(CreateArgs("Program.bin")).status);
        package_ = Read("Program.bin");
    }
    // The bytes a command writes to the FIFO "fifo" while it runs, and its result.
    Result RunIntoFifo(const Args& args, std::string* pBytes) {
        EXPECT_EQ(0, mkfifo(P("fifo").c_str(), 0600));
        // Opened before the tool runs (without waiting for a writer), read until the tool has ended.
        int fd = open(P("fifo").c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(fd, 0);
        std::atomic<bool> done{false};
        std::thread reader([fd, pBytes, &done] {
            char buf[65536];
            for (;;) {
                ssize_t n = read(fd, buf, sizeof(buf));
                if (n > 0) {
                    pBytes->append(buf, static_cast<size_t>(n));
                } else if (n == 0 && done) {
                    break;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
        });
        Result r = Run(args);
        done = true;
        reader.join();
        close(fd);
        return r;
    }
    std::string package_;
};

mode_t Kind(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

TEST_F(Output, AFifoIsWrittenAsItIs) {
    struct Case {
        Args args;
        std::string expected;
    } cases[] = {
        {{"extract", "Program.bin", "kernel", "-o", "fifo"}, kernel_},
        {CreateArgs("fifo"), package_},
    };
    for (const Case& c : cases) {
        std::string bytes;
        Result r = RunIntoFifo(c.args, &bytes);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_TRUE(bytes == c.expected) << c.args[0] << ": " << bytes.size() << " bytes";
        EXPECT_EQ(static_cast<mode_t>(S_IFIFO), Kind(P("fifo"))) << c.args[0];
        unlink(P("fifo").c_str());
    }
}

TEST_F(Output, ALinkToARegularFileHasItsTargetReplaced) {
    Write("target.img", "old");
    ASSERT_EQ(0, symlink("target.img", P("link.img").c_str()));
    Result r = Run({"extract", "Program.bin", "kernel", "-o", "link.img"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(static_cast<mode_t>(S_IFLNK), Kind(P("link.img")));
    EXPECT_TRUE(Read("target.img") == kernel_);
    Result c = Run(CreateArgs("link.img"));
    EXPECT_EQ(0, c.status) << c.err;
    EXPECT_EQ(static_cast<mode_t>(S_IFLNK), Kind(P("link.img")));
    EXPECT_TRUE(Read("target.img") == package_);
}

TEST_F(Output, WhatIsNeitherARegularFileNorAStreamIsRefused) {
    ASSERT_EQ(0, mkfifo(P("fifo").c_str(), 0600));
    ASSERT_EQ(0, mkdir(P("folder").c_str(), 0700));
    ASSERT_EQ(0, symlink("fifo", P("to-fifo").c_str()));
    ASSERT_EQ(0, symlink("folder", P("to-folder").c_str()));
    ASSERT_EQ(0, symlink("nowhere", P("dangling").c_str()));
    struct Case {
        const char* out;
        mode_t kind;
        const char* reason;
    } cases[] = {
        {"folder", S_IFDIR, "is a folder; nothing written"},
        {"to-fifo", S_IFLNK, "is a symbolic link to something other than a regular file; nothing written"},
        {"to-folder", S_IFLNK, "is a symbolic link to something other than a regular file; nothing written"},
        {"dangling", S_IFLNK, "is a symbolic link to something other than a regular file; nothing written"},
    };
    for (const Case& c : cases) {
        for (const Args& args : {Args{"extract", "Program.bin", "kernel", "-o", c.out}, CreateArgs(c.out)}) {
            Result r = Run(args);
            EXPECT_EQ(1, r.status) << c.out;
            EXPECT_TRUE(Has(r.err, std::string("update-pkg: error: ") + c.out + " " + c.reason + "\n"))
                << r.err;
            EXPECT_EQ(c.kind, Kind(P(c.out))) << c.out;
        }
    }
    EXPECT_EQ(static_cast<mode_t>(S_IFIFO), Kind(P("fifo")));
    EXPECT_EQ((Args{"Program.bin", "busybox", "dangling", "fifo", "folder", "rootfs.img", "to-fifo",
                    "to-folder", "uImage"}),
              Files());
}

// A character device made in the test's own folder (root only): written through, never replaced.
TEST_F(Output, ACharacterDeviceStaysADevice) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "making a device node needs root";
    }
    // The numbers of the memory device that discards what is written to it.
    ASSERT_EQ(0, mknod(P("null").c_str(), S_IFCHR | 0600, makedev(1, 3)));
    for (const Args& args : {Args{"extract", "Program.bin", "kernel", "-o", "null"}, CreateArgs("null")}) {
        Result r = Run(args);
        struct stat st {};
        ASSERT_EQ(0, lstat(P("null").c_str(), &st));
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << args[0];
        EXPECT_EQ(makedev(1, 3), st.st_rdev);
        // A folder mounted nodev refuses the open; either way the node stays.
        EXPECT_TRUE(r.status == 0 || Has(r.err, "cannot open null")) << r.err;
    }
}

TEST_F(Output, AnOutputThatIsAnInputIsRefused) {
    ASSERT_EQ(0, symlink("Program.bin", P("alias.bin").c_str()));
    ASSERT_EQ(0, link(P("uImage").c_str(), P("hard.img").c_str()));
    struct Case {
        Args args;
        const char* text;
    } cases[] = {
        {{"extract", "Program.bin", "kernel", "-o", "Program.bin"},
         "output Program.bin is the input Program.bin"},
        {{"extract", "Program.bin", "kernel", "-o", "alias.bin"},
         "output alias.bin is the input Program.bin"},
        {{"create", "-o", "uImage", "--inner-version", "I1", "--public-version", "B0117", "--board", "NVR-A",
          "--image", "kernel=uImage"},
         "output uImage is the input uImage"},
        {{"create", "-o", "hard.img", "--inner-version", "I1", "--public-version", "B0117", "--board",
          "NVR-A", "--image", "kernel=uImage"},
         "output hard.img is the input uImage"},
    };
    for (const Case& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(2, r.status) << c.text;
        EXPECT_TRUE(Has(r.err, std::string("update-pkg: error: ") + c.text + "; nothing written\n")) << r.err;
    }
    EXPECT_TRUE(Read("Program.bin") == package_);
    EXPECT_TRUE(Read("uImage") == kernel_);
    EXPECT_EQ((Args{"Program.bin", "alias.bin", "busybox", "hard.img", "rootfs.img", "uImage"}), Files());
}

// The tool started with its standard output on fdOut, its standard error in dir/.stderr and TMPDIR set; its
// process id.
pid_t Start(Args args, const std::string& dir, const std::string& tmpdir, int fdOut) {
    args = pkgtest::ToolCommand(args);
    pid_t pid = fork();
    if (pid == 0) {
        int fdErr = open((dir + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fdErr < 0 || dup2(fdErr, STDERR_FILENO) < 0 || chdir(dir.c_str()) != 0 ||
            dup2(fdOut, STDOUT_FILENO) < 0 || setenv("TMPDIR", tmpdir.c_str(), 1) != 0) {
            _exit(127);
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits up to ten seconds for a file whose name starts with prefix in dir.
bool AwaitFile(const std::string& dir, const std::string& prefix) {
    for (int i = 0; i < 5000; i++) {
        DIR* d = opendir(dir.c_str());
        bool found = false;
        while (struct dirent* e = d != nullptr ? readdir(d) : nullptr) {
            found = found || std::string(e->d_name).compare(0, prefix.size(), prefix) == 0;
        }
        if (d != nullptr) {
            closedir(d);
        }
        if (found) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST_F(Output, ASignalDuringCreateRemovesTheTemporaryFile) {
    ASSERT_EQ(0, mkdir(P("tmp").c_str(), 0700));
    // An image of 3 GiB (a hole: nothing on disk) takes long enough to be interrupted.
    int fd = open(P("huge.img").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, 3LL << 30));
    close(fd);
    Args huge = {"create",  "--inner-version", "I1",      "--public-version", "B0117",
                 "--board", "NVR-A",           "--image", "kernel=huge.img",  "--unchecked"};
    struct Case {
        const char* out;
        int sig;
        std::string dir;     // where the temporary file appears
        const char* prefix;  // its name
    } cases[] = {
        {"out.bin", SIGINT, dir_, "out.bin.tmp"},
        {"out.bin", SIGTERM, dir_, "out.bin.tmp"},
        {"-", SIGTERM, P("tmp"), "update-pkg."},
    };
    for (const Case& c : cases) {
        // Standard output a pipe that nobody reads: a package written there waits on it.
        int pipefd[2];
        ASSERT_EQ(0, pipe(pipefd));
        Args args = huge;
        args.insert(args.end(), {"-o", c.out});
        pid_t pid = Start(args, dir_, P("tmp"), pipefd[1]);
        ASSERT_GT(pid, 0);
        close(pipefd[1]);
        EXPECT_TRUE(AwaitFile(c.dir, c.prefix)) << c.out;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid, c.sig);
        int ws = 0;
        ASSERT_EQ(pid, waitpid(pid, &ws, 0));
        close(pipefd[0]);
        EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == c.sig) << c.out << " " << ws;
        EXPECT_EQ((Args{"Program.bin", "busybox", "huge.img", "rootfs.img", "tmp", "uImage"}), Files())
            << c.out;
        DIR* d = opendir(P("tmp").c_str());
        int left = 0;
        while (struct dirent* e = readdir(d)) {
            left += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
        EXPECT_EQ(0, left) << c.out;
    }
}

}  // namespace
