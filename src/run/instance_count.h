// The count of running updaters by their name.
#pragma once

#include <cstddef>

// Where the instance count leaves the process ids that pidof found.
#define UPDATE_PS_RESULT_FILE "/tmp/psResult"
// Size of the instance count's command line; a longer one is refused.
#define UPDATE_COUNT_PID_CMD_LEN 256

// The number of running processes named pszName (the caller included), or -1. No instance guard: a
// count of names cannot be taken and acted on at once (the guard is the run lock of run/run_lock.h).
int FUNC_CountPid(const char* pszName);

// The pieces below take their inputs as arguments.

// Formats "pidof NAME > /tmp/psResult" with the name quoted for the shell into pszCmd (ulSize bytes).
// 0, or -1 when the name is null or the line does not fit (then nothing is to be run).
int UPDATE_FormatCountPidCmd(const char* pszName, char* pszCmd, size_t ulSize);
// The number of process ids in one line of pidof output: 1 for a non-empty line plus 1 per space.
int UPDATE_CountPidLine(const char* pszLine);
