// Stand-ins for the operating-system seams: processes, the clock and the fixed file names. Each one
// records what the code under test asked of it into one list of calls, so that a test sees the order
// of commands and pauses; each is put in place by its scope.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/clock.h"
#include "runtime/files.h"
#include "runtime/process.h"

// The calls in order: "system <line>", "exec [word] [word]...", "read <line>", "sleep <n>".
using FakeCalls = std::vector<std::string>;

// A directly started command as the fakes record it: "exec [word] [word]...".
inline std::string FakeExecLine(char* const argv[]) {
    std::string line = "exec";
    for (char* const* p = argv; p != nullptr && *p != nullptr; ++p) {
        line += std::string(" [") + *p + "]";
    }
    return line;
}

// Processes that start nothing: a command line or word list gets the answer of its hook (0 unless
// set); a reader gets the text given for its command line, or no pipe when none is given.
class FakeProcesses : public UPDATE_Processes {
  public:
    explicit FakeProcesses(FakeCalls* pCalls) : m_pCalls(pCalls), m_scope(*this) {}

    std::function<int(const std::string& line)> onSystem;
    std::function<int(const std::vector<std::string>& words)> onExec;
    std::map<std::string, std::string> outputs;

    int System(const char* pszCmd) override {
        m_pCalls->push_back(std::string("system ") + pszCmd);
        return onSystem ? onSystem(pszCmd) : 0;
    }
    int Exec(char* const argv[]) override {
        std::vector<std::string> words;
        for (char* const* p = argv; p != nullptr && *p != nullptr; ++p) {
            words.emplace_back(*p);
        }
        m_pCalls->push_back(FakeExecLine(argv));
        return onExec ? onExec(words) : 0;
    }
    UPDATE_Pipe Read(const char* pszCmd) override {
        m_pCalls->push_back(std::string("read ") + pszCmd);
        auto it = outputs.find(pszCmd);
        if (it == outputs.end()) {
            return UPDATE_Pipe();
        }
        // The stream reads its own copy of the text.
        m_texts.push_back(it->second);
        std::string& text = m_texts.back();
        FILE* fp = text.empty() ? fopen("/dev/null", "r") : fmemopen(&text[0], text.size(), "r");
        return UPDATE_Pipe(fp, UPDATE_PipeCloser{fclose});
    }

  private:
    FakeCalls* m_pCalls;
    std::list<std::string> m_texts;
    UPDATE_ProcessesScope m_scope;
};

// A clock whose pauses take no time.
class FakeClock : public UPDATE_Clock {
  public:
    explicit FakeClock(FakeCalls* pCalls) : m_pCalls(pCalls), m_scope(*this) {}
    void Sleep(unsigned int uSeconds) override { m_pCalls->push_back("sleep " + std::to_string(uSeconds)); }

  private:
    FakeCalls* m_pCalls;
    UPDATE_ClockScope m_scope;
};

// The fixed file names under a root directory of the test's: "/tmp/x" is "<root>/tmp/x"; a name that
// lies under the root already (one the code was handed, such as the run's directory) stays as it is.
class RootedFiles : public UPDATE_Files {
  public:
    explicit RootedFiles(std::string root) : m_root(std::move(root)), m_scope(*this) {}
    std::string Path(const char* pszPath) const {
        const std::string strPath = pszPath;
        return strPath.rfind(m_root + "/", 0) == 0 ? strPath : m_root + strPath;
    }
    int Open(const char* pszPath, int iFlags, mode_t mode) override {
        return open(Path(pszPath).c_str(), iFlags, mode);
    }
    int Stat(const char* pszPath, struct stat* pstStat) override {
        return stat(Path(pszPath).c_str(), pstStat);
    }
    int Lstat(const char* pszPath, struct stat* pstStat) override {
        return lstat(Path(pszPath).c_str(), pstStat);
    }
    int Unlink(const char* pszPath) override { return unlink(Path(pszPath).c_str()); }
    int Rename(const char* pszFrom, const char* pszTo) override {
        return rename(Path(pszFrom).c_str(), Path(pszTo).c_str());
    }
    std::string Where(const char* pszPath) override { return Path(pszPath); }

  private:
    std::string m_root;
    UPDATE_FilesScope m_scope;
};
