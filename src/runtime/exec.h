// Running the device's programs: through the shell, or directly from plain words.
#pragma once

// Set once the recorder application has been stopped in this process.
extern int g_bDaemonKilled;

// Runs a whole command line through the shell. 0, the exit status 1..255, or -1.
int FUNC_System(const char* pszCmd);
// Splits a plain command line at blanks (no quoting) and runs it without a shell.
int FUNC_ExecCmd(const char* pszCmd);
// Starts argv[0] (a path, no search) with argv and waits for it; exit status, or -1.
int FUNC_ExecArgv(char* const argv[]);
// Stops the recorder application ("killall daemon core") and waits a second.
void FUNC_KillDaemon();
