// Running the device's programs: through the shell, or directly from plain words.
#include "runtime/exec.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "runtime/clock.h"
#include "runtime/device.h"
#include "runtime/process.h"
#include "runtime/report.h"
#include "runtime/shell_quote.h"
#include "runtime/text.h"
#include "runtime/unique_fd.h"

extern char** environ;

int g_bDaemonKilled = 0;

namespace {

// The word block of a directly run command: one slot per word and the closing null entry.
constexpr int kWordSlots = FUNC_EXEC_MAX_WORDS + 1;
constexpr int kWordSlotSize = FUNC_EXEC_MAX_WORD_LEN + 1;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Checks one word against the limits; logs the refusal with the number of words stored before it.
bool WordFits(int stored, size_t len) {
    if (stored >= FUNC_EXEC_MAX_WORDS || len > FUNC_EXEC_MAX_WORD_LEN) {
        UPDATE_LOG(MOD_UPDATE, "Invalid argument: arg num %d arg len %d\n", stored, static_cast<int>(len));
        return false;
    }
    return true;
}

bool LineFits(size_t len) {
    if (len > FUNC_EXEC_MAX_CMD_LEN) {
        UPDATE_LOG(MOD_UPDATE, "Invalid argument: cmd len %d\n", static_cast<int>(len));
        return false;
    }
    return true;
}

// Copies the words of a split command line into a fresh slot block and runs them.
int RunInBlock(const std::vector<std::string>& words) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[kWordSlots * kWordSlotSize]);
    if (!block) {
        return ENOMEM;
    }
    char* argv[kWordSlots];
    int count = 0;
    for (const std::string& word : words) {
        if (!WordFits(count, word.size())) {
            return -1;
        }
        char* slot = block.get() + count * kWordSlotSize;
        UPDATE_CopyText(slot, kWordSlotSize, word.c_str());
        argv[count++] = slot;
    }
    argv[count] = nullptr;
    return FUNC_ExecArgv(argv);
}

// The device's processes: the shell, a direct start, a pipe.
class DeviceProcesses : public UPDATE_Processes {
  public:
    int System(const char* pszCmd) override {
        int status = system(pszCmd);
        if (status == 0) {
            return 0;
        }
        if (status > 0 && WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
        return -1;
    }

    UPDATE_Pipe Read(const char* pszCmd) override { return UPDATE_Pipe(popen(pszCmd, "r")); }

    int SystemWatched(const char* pszCmd, const std::function<bool()>& goOn) override {
        // The shell leads a process group of its own, so that a stop reaches the tools it started.
        posix_spawnattr_t stAttr;
        if (posix_spawnattr_init(&stAttr) != 0) {
            return -1;
        }
        (void)posix_spawnattr_setflags(&stAttr, POSIX_SPAWN_SETPGROUP);
        (void)posix_spawnattr_setpgroup(&stAttr, 0);
        char szSh[] = "sh";
        char szC[] = "-c";
        std::string strCmd = pszCmd;
        char* argv[] = {szSh, szC, &strCmd[0], nullptr};
        pid_t pid = -1;
        int err = posix_spawn(&pid, DEVICE_SHELL, nullptr, &stAttr, argv, environ);
        posix_spawnattr_destroy(&stAttr);
        if (err != 0) {
            UPDATE_LOG(MOD_UPDATE, "Failed to start %s: %s\n", DEVICE_SHELL, strerror(err));
            return -1;
        }
        bool bStopped = false;
        for (;;) {
            int status = 0;
            pid_t waited = waitpid(pid, &status, bStopped ? 0 : WNOHANG);
            if (waited < 0 && errno == EINTR) {
                continue;
            }
            if (waited == pid) {
                if (bStopped) {
                    // The tools of the group may still be on their way out, holding what they wrote
                    // open (a removed part keeps its room until then): their end is awaited too.
                    for (int i = 0; i < 200 && kill(-pid, 0) == 0; i++) {
                        struct timespec stTick = {0, 10 * 1000000L};
                        (void)nanosleep(&stTick, nullptr);
                    }
                    return UPDATE_SYSTEM_STOPPED;
                }
                if (status == 0) {
                    return 0;
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (waited < 0) {
                UPDATE_LOG(MOD_UPDATE, "Failed to waitpid %s\n", strerror(errno));
                return -1;
            }
            if (!goOn()) {
                (void)kill(-pid, SIGKILL);
                bStopped = true;
                continue;
            }
            struct timespec stPause = {0, UPDATE_WATCH_PERIOD_MS * 1000000L};
            while (nanosleep(&stPause, &stPause) != 0 && errno == EINTR) {
            }
        }
    }

    int Exec(char* const argv[]) override {
        if (argv == nullptr || argv[0] == nullptr) {
            // Nothing to start: the same outcome as a program that cannot be started.
            UPDATE_LOG(MOD_UPDATE, "Failed to exe cmd %s\n", strerror(ENOENT));
            return 1;
        }
        // The child reports a failed start through this pipe; the parent writes the message, so the
        // child touches none of the parent's streams or exit handlers.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            int err = errno;
            UPDATE_LOG(MOD_UPDATE, "Failed to vfork %s\n", strerror(err));
            return -err;
        }
        UPDATE_Fd readEnd(fds[0]);
        UPDATE_Fd writeEnd(fds[1]);
        int writeFd = writeEnd.Get();

        pid_t pid = vfork();
        if (pid == 0) {
            execv(argv[0], argv);
            int err = errno;
            ssize_t ignored = write(writeFd, &err, sizeof(err));
            (void)ignored;
            _exit(1);
        }
        if (pid < 0) {
            int err = errno;
            UPDATE_LOG(MOD_UPDATE, "Failed to vfork %s\n", strerror(err));
            return pid;
        }
        writeEnd.Close();
        int childErr = 0;
        ssize_t got;
        do {
            got = read(readEnd.Get(), &childErr, sizeof(childErr));
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof(childErr))) {
            UPDATE_LOG(MOD_UPDATE, "Failed to exe cmd %s\n", strerror(childErr));
        }
        readEnd.Close();

        for (;;) {
            int status = 0;
            pid_t waited = waitpid(pid, &status, WUNTRACED | WCONTINUED);
            if (waited < 0 && errno == EINTR) {
                continue;
            }
            if (waited != pid) {
                UPDATE_LOG(MOD_UPDATE, "Failed to waitpid %s\n", strerror(errno));
                return -1;
            }
            if (WIFSIGNALED(status)) {
                UPDATE_LOG(MOD_UPDATE, "%d killed by signal %d\n", static_cast<int>(pid), WTERMSIG(status));
                return -1;
            }
            if (WIFSTOPPED(status)) {
                UPDATE_LOG(MOD_UPDATE, "%d stopped by signal %d\n", static_cast<int>(pid), WSTOPSIG(status));
            } else if (WIFCONTINUED(status)) {
                UPDATE_LOG(MOD_UPDATE, "%d continued by signal\n", static_cast<int>(pid));
            } else if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
        }
    }
};

DeviceProcesses s_stDeviceProcesses;

}  // namespace

UPDATE_Processes*& UPDATE_ProcessesSlot() {
    static UPDATE_Processes* s_pstProcesses = &s_stDeviceProcesses;
    return s_pstProcesses;
}

int FUNC_System(const char* pszCmd) {
    return UPDATE_GetProcesses().System(pszCmd);
}

int FUNC_SystemWatched(const char* pszCmd, const std::function<bool()>& goOn) {
    return UPDATE_GetProcesses().SystemWatched(pszCmd, goOn);
}

int FUNC_ExecCmd(const char* pszCmd) {
    // The whole length goes into the refusal, however long the line is.
    size_t len = strlen(pszCmd);
    if (!LineFits(len)) {
        return -1;
    }
    std::vector<std::string> words;
    const char* p = pszCmd;
    while (*p != '\0') {
        while (IsBlank(*p)) {
            ++p;
        }
        const char* start = p;
        while (*p != '\0' && !IsBlank(*p)) {
            ++p;
        }
        if (p > start) {
            words.emplace_back(start, p);
        }
    }
    return RunInBlock(words);
}

bool FUNC_CheckWords(const std::vector<std::string>& words) {
    if (!LineFits(FUNC_JoinWords(words).size())) {
        return false;
    }
    if (words.size() > FUNC_EXEC_MAX_WORDS) {
        const std::string& extra = words[FUNC_EXEC_MAX_WORDS];
        UPDATE_LOG(MOD_UPDATE, "Invalid argument: arg num %d arg len %d\n", FUNC_EXEC_MAX_WORDS,
                   static_cast<int>(extra.size()));
        return false;
    }
    return true;
}

int FUNC_ExecWords(const std::vector<std::string>& words) {
    if (!FUNC_CheckWords(words)) {
        return -1;
    }
    // The words were never one line: they go to the program as they are, without word slots.
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    return FUNC_ExecArgv(argv.data());
}

std::string FUNC_JoinWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) {
            text += ' ';
        }
        text += FUNC_QuoteShellWord(word.c_str());
    }
    return text;
}

int FUNC_ExecArgv(char* const argv[]) {
    return UPDATE_GetProcesses().Exec(argv);
}

void FUNC_KillDaemon() {
    g_bDaemonKilled = 1;
    FUNC_System("killall daemon core");
    UPDATE_Sleep(1);
}
