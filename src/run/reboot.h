// The reboot of the device at the end of a run, and the reboot request after a failed direct image load.
#pragma once

#include <sys/stat.h>

#include <string>

// The board's own reboot helper that a failed direct image load runs first, when it can be trusted.
#define UPDATE_BOARD_REBOOT_TOOL "/tmp/reboot"

// Asks the device to reboot: three rounds of sleep (6, 2, 1 s), sync and SIGTERM to process 1, then
// the board's last-resort reset request. Returns (normally while the device goes down).
void FUNC_Reboot();
// The reboot request after a failed direct image load, run through the shell at the end of the
// run; "/tmp/reboot" is only run when it is a regular file owned by root that no one else may write.
void UPDATE_RequestLoadFailedReboot();

// The piece below takes its input as an argument.

// The shell line of that reboot request for what lstat found at "/tmp/reboot" (null: nothing there):
// "sleep 3;/tmp/reboot;sleep 1;reboot;sleep 2;echo r > /proc/rmc/test" when it is a regular file owned
// by root and writable by its owner alone; otherwise the same line without the "/tmp/reboot;" word.
std::string UPDATE_FormatLoadFailedRebootCmd(const struct stat* pstReboot);
