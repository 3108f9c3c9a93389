// Starting the device's programs: every process the updater starts is started through this one seam.
#pragma once

#include <functional>

#include "runtime/seam.h"
#include "runtime/unique_file.h"

// What a watched command returns when its watch ended it.
#define UPDATE_SYSTEM_STOPPED (-2)
// How often a watched command's watch is asked, in milliseconds.
#define UPDATE_WATCH_PERIOD_MS 20

class UPDATE_Processes {
  public:
    virtual ~UPDATE_Processes() = default;
    // Runs a whole command line through the shell: 0, the exit status 1..255, or -1.
    virtual int System(const char* pszCmd) = 0;
    // Starts argv[0] (a path, no search) with argv and waits for it: the exit status 0..255; 1 when the
    // program could not be started; -1 when it was ended by a signal or waiting failed; a negative
    // value when no child could be created.
    virtual int Exec(char* const argv[]) = 0;
    // Starts a command line through the shell with its output on a pipe; empty when it cannot start.
    virtual UPDATE_Pipe Read(const char* pszCmd) = 0;
    // Runs a whole command line through the shell as System does, asking goOn every
    // UPDATE_WATCH_PERIOD_MS while it runs; once goOn says no, the command and every process it
    // started are ended and the result is UPDATE_SYSTEM_STOPPED. A stand-in that cannot watch runs
    // System and asks once, when the command has ended.
    virtual int SystemWatched(const char* pszCmd, const std::function<bool()>& goOn) {
        int iRet = System(pszCmd);
        return goOn() ? iRet : UPDATE_SYSTEM_STOPPED;
    }
};

// The processes in force: the device's own unless a test has put its own in place.
UPDATE_Processes*& UPDATE_ProcessesSlot();
inline UPDATE_Processes& UPDATE_GetProcesses() {
    return *UPDATE_ProcessesSlot();
}

// Puts stFake in place of the processes for the life of the scope.
class UPDATE_ProcessesScope : public UPDATE_SeamScope<UPDATE_Processes> {
  public:
    explicit UPDATE_ProcessesScope(UPDATE_Processes& stFake)
        : UPDATE_SeamScope<UPDATE_Processes>(UPDATE_ProcessesSlot(), stFake) {}
};
