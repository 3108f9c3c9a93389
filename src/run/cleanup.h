// End-of-run helpers of the entry: temporary-file cleaners, reboot, instance count, start record.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "runtime/request.h"

// Where the instance count leaves the process ids that pidof found.
#define UPDATE_PS_RESULT_FILE "/tmp/psResult"
// Size of the instance count's command line; a longer one is refused.
#define UPDATE_COUNT_PID_CMD_LEN 256
// Size of the joined command line in the start record; a longer one is cut.
#define UPDATE_START_INFO_LEN 512
// The board's own reboot helper that a failed direct image load runs first, when it can be trusted.
#define UPDATE_BOARD_REBOOT_TOOL "/tmp/reboot"
// What a password is shown as in the log and on the console (it never appears in the clear).
#define UPDATE_PASSWORD_MASK "******"

// Removes the package and the instance count's file: "rm -rf /tmp/Program.bin /tmp/psResult".
void UPDATE_CleanPackage();
// UPDATE_CleanPackage, then removes the percentage file "/tmp/update_rate.log".
void UPDATE_CleanFiles();
// Asks the device to reboot: three rounds of sleep (6, 2, 1 s), sync and SIGTERM to process 1, then
// the board's last-resort reset request. Returns (normally while the device goes down).
void FUNC_Reboot();
// The number of running processes named pszName (the caller included), or -1. No instance guard: a
// count of names cannot be taken and acted on at once (the guard is the run lock of run/run_lock.h).
int FUNC_CountPid(const char* pszName);
// The reboot request after a failed direct image load, run through the shell at the end of the
// run; "/tmp/reboot" is only run when it is a regular file owned by root that no one else may write.
void UPDATE_RequestLoadFailedReboot();
// Logs the command line (password masked) and a summary of the request.
void UPDATE_LogStartInfo(int argc, char* argv[], const UPDATE_PARAM_S* pstParam);

// The pieces below take their inputs as arguments.

// Formats "pidof NAME > /tmp/psResult" with the name quoted for the shell into pszCmd (ulSize bytes).
// 0, or -1 when the name is null or the line does not fit (then nothing is to be run).
int UPDATE_FormatCountPidCmd(const char* pszName, char* pszCmd, size_t ulSize);
// The shell line of that reboot request for what lstat found at "/tmp/reboot" (null: nothing there):
// "sleep 3;/tmp/reboot;sleep 1;reboot;sleep 2;echo r > /proc/rmc/test" when it is a regular file owned
// by root and writable by its owner alone; otherwise the same line without the "/tmp/reboot;" word.
std::string UPDATE_FormatLoadFailedRebootCmd(const struct stat* pstReboot);
// The number of process ids in one line of pidof output: 1 for a non-empty line plus 1 per space.
int UPDATE_CountPidLine(const char* pszLine);
// Joins argv[0..argc-1], each followed by one space, into pszText (ulSize bytes, cut when longer);
// the word after "-password" or "-p" is replaced by UPDATE_PASSWORD_MASK.
void UPDATE_JoinStartArgs(int argc, char* argv[], char* pszText, size_t ulSize);
