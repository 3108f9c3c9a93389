// Running the device's programs: through the shell, or directly from plain words.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Set once the recorder application has been stopped in this process.
extern int g_bDaemonKilled;

// Limits of a directly run command: its text, its number of words, the length of one word.
#define FUNC_EXEC_MAX_CMD_LEN 511
#define FUNC_EXEC_MAX_WORDS 30
#define FUNC_EXEC_MAX_WORD_LEN 63

// Runs a whole command line through the shell. 0, the exit status 1..255, or -1.
int FUNC_System(const char* pszCmd);
// The same, watched: goOn is asked every UPDATE_WATCH_PERIOD_MS (runtime/process.h) while the command
// runs; once it says no, the command with all it started is ended: UPDATE_SYSTEM_STOPPED.
int FUNC_SystemWatched(const char* pszCmd, const std::function<bool()>& goOn);
// Splits a plain command line at blanks (no quoting) and runs it without a shell.
// -1 when the line, a word or the number of words is over its limit; otherwise as FUNC_ExecArgv.
int FUNC_ExecCmd(const char* pszCmd);
// Starts argv[0] (a path, no search) with argv and waits for it, reporting stops and continuations.
// The exit status 0..255; 1 when the program could not be started; -1 when it was ended by a
// signal or waiting failed; a negative value when no child could be created.
int FUNC_ExecArgv(char* const argv[]);
// Stops the recorder application ("killall daemon core") and waits a second.
void FUNC_KillDaemon();

// Runs a command whose words are already separated, without a shell. Use this instead of
// formatting a line for FUNC_ExecCmd whenever a word comes from outside (a package path, a file
// name): such a word stays one argument even when it holds blanks. The words are handed to the
// program as they are, so no word length limit applies; the number of words and the length of
// FUNC_JoinWords(words) keep the limits of FUNC_ExecCmd. -1 when over a limit, else as FUNC_ExecArgv.
int FUNC_ExecWords(const std::vector<std::string>& words);
// Whether FUNC_ExecWords would run these words: true, or false after the refusal's message. Lets a
// caller refuse a command before it changes anything that the command was meant to follow.
bool FUNC_CheckWords(const std::vector<std::string>& words);
// The text of a word list for the log and the console: the words joined by single spaces, each
// one quoted for the shell when it holds characters that are not plain (so it reads as one word).
std::string FUNC_JoinWords(const std::vector<std::string>& words);
