// The run's private directory: what the run creates and then runs or reads back lies there, never at a
// fixed name in "/tmp" that another user could have made first.
#pragma once

#include <string>

// Where a run makes its directory (mkdtemp(3), mode 0700).
#define UPDATE_RUN_DIR_TEMPLATE "/tmp/update-run.XXXXXX"
// Hands the directory on to the updaters the run starts itself (its RAM copy, the package's updater);
// the second names the process that made it, the only one that removes it.
#define UPDATE_RUN_DIR_ENV "UPDATE_RUN_DIR"
#define UPDATE_RUN_DIR_OWNER_ENV "UPDATE_RUN_DIR_OWNER"
// Longest directory path taken over from the environment.
#define UPDATE_RUN_DIR_LEN 64

// Names of the run's own files inside the directory.
#define UPDATE_RUN_BUSYBOX "busybox"      // the staged updater, whose flash applets the writer runs
#define UPDATE_RUN_RAM_COPY "memupdate"   // the RAM copy the run continues from
#define UPDATE_RUN_PACKAGE "Program.bin"  // a copy of the package that the run writes from

// Takes over the directory that the run which started this process handed on, when it is one this
// user alone may change (a directory, no link, this user's, mode 0700); otherwise makes a new one and
// hands it on through the environment. 0, or -1 after a message.
int UPDATE_OpenRunDir();
// The run's directory; "" before UPDATE_OpenRunDir.
const char* UPDATE_GetRunDir();
// A file of the run: "DIR/NAME", or "" when the run has no directory.
std::string UPDATE_RunFile(const char* pszName);
// The staged updater and the RAM copy of the run ("" without a directory); the strings stay valid.
const char* UPDATE_StagedBusybox();
const char* UPDATE_RamCopy();
// Removes the directory with the files in it, when this process made it; later calls do nothing.
void UPDATE_RemoveRunDir();

// Whether the directory at pszPath is one this user alone may change: 1 or 0.
int UPDATE_IsPrivateDir(const char* pszPath);

// For the life of the scope the run's directory is pszDir (nothing made, nothing removed): for tests
// and tools that set the place of the run's files themselves.
class UPDATE_RunDirScope {
  public:
    explicit UPDATE_RunDirScope(const char* pszDir);
    ~UPDATE_RunDirScope();
    UPDATE_RunDirScope(const UPDATE_RunDirScope&) = delete;
    UPDATE_RunDirScope& operator=(const UPDATE_RunDirScope&) = delete;

  private:
    std::string m_strPrevious;
    bool m_bPreviousOwner;
};
