// Starting the device's programs: every process the updater starts is started through this one seam.
#pragma once

#include "runtime/seam.h"
#include "runtime/unique_file.h"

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
