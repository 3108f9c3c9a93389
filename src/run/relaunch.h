// Running from a RAM copy, and starting the updater that a package carries.
#pragma once

#include <string>

#include "runtime/request.h"

// Size of the buffer the own executable's path is read into; a path of this length or more is refused.
#define UPDATE_EXE_PATH_LEN 64
// Makes sure the process runs from the RAM copy in the run's directory (UPDATE_RamCopy, or as the
// staged updater UPDATE_StagedBusybox): 0 when it already does; otherwise copies itself there and
// replaces the process image with the copy (same arguments and environment), and returns only on
// failure: the copy's non-zero result, or -1 (also when the run has no directory).
int UPDATE_RunFromRam(char* argv[]);

// Makes sure the staged updater of the run (UPDATE_StagedBusybox), whose flash applets the writer runs,
// is there: a link to the run's RAM copy, or a copy of the running executable. 0, or the failure.
int UPDATE_StageToolBox();

// Runs the package's updater on the package in pszDir with the options pszPara and waits for its whole
// run. 0 on success, otherwise the shell's result.
int UPDATE_RelaunchUpdate(const char* pszDir, const char* pszPara);

// The pieces below take their inputs as arguments.

// 1 when pszExePath names one of the run's RAM copies (UPDATE_RamCopy, UPDATE_StagedBusybox), else 0;
// never a name outside the run's directory.
int UPDATE_IsRunningFromRam(const char* pszExePath);

// Reads the link pszLink into pszPath (UPDATE_EXE_PATH_LEN bytes): 0, or -1 with errno set when the link
// cannot be read or its target has UPDATE_EXE_PATH_LEN characters or more (ENAMETOOLONG).
int UPDATE_ReadExeLink(const char* pszLink, char* pszPath);

// "cp  -f SRC DST" with both words quoted for the shell.
std::string UPDATE_BuildCopyCmd(const char* pszSrc, const char* pszDst);

// "chmod +x PROGRAM; PROGRAM update -local DIR WORD... -loop" with PROGRAM the staged updater: the
// program, the directory and every word of the option string (words separated by blanks) quoted for
// the shell, one word each.
std::string UPDATE_BuildRelaunchCmd(const char* pszDir, const char* pszPara);
