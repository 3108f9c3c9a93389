// Temporary files and folders that SIGINT, SIGTERM or SIGHUP ending the tool removes before it ends.
#pragma once

#include <signal.h>

#include <string>

// Holds a path for removal while in scope: on one of those signals the path is removed (a folder with
// rmdir, after every file) and the signal then ends the tool as it would have. Up to
// PKG_CLEANUP_SLOTS paths at once; beyond them a path is not removed on a signal.
#define PKG_CLEANUP_SLOTS 4

class PKG_RemoveOnSignal {
  public:
    PKG_RemoveOnSignal() = default;
    ~PKG_RemoveOnSignal() { Release(); }
    PKG_RemoveOnSignal(const PKG_RemoveOnSignal&) = delete;
    PKG_RemoveOnSignal& operator=(const PKG_RemoveOnSignal&) = delete;
    // Takes strPath (bFolder: an empty folder at the time of removal). The first call installs the handlers.
    void Hold(const std::string& strPath, bool bFolder = false);
    // Gives the path up: it was renamed or removed by its owner.
    void Release();

  private:
    int m_iSlot = -1;
};

// Blocks the three signals while in scope, so that a file is created and held as one step.
class PKG_SignalsHeld {
  public:
    PKG_SignalsHeld();
    ~PKG_SignalsHeld();
    PKG_SignalsHeld(const PKG_SignalsHeld&) = delete;
    PKG_SignalsHeld& operator=(const PKG_SignalsHeld&) = delete;

  private:
    sigset_t m_stOld;  // the mask to restore
};
