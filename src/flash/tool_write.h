// The writes of the board's own flash tools (flash_tool, loadtools): flash writes like the partition
// writes, so a decided reboot holds them off and waits for the one under way.
#pragma once

// Runs the command line pszCmd through the shell as a flash write: its result, or -1 without running it
// (after a log line) when a reboot has been decided.
int FLASH_RunToolWrite(const char* pszCmd);
