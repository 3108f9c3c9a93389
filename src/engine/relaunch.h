// Starting the updater that a package carries, and staging the flash tools of the run's own updater.
#pragma once

#include <string>

// Makes sure the staged updater of the run (UPDATE_StagedBusybox), whose flash applets the writer runs,
// is there: a link to the run's RAM copy, or a copy of the running executable. 0, or the failure.
int UPDATE_StageToolBox();

// Runs the package's updater on the package in pszDir with the options pszPara and waits for its whole
// run. 0 on success, otherwise the shell's result.
int UPDATE_RelaunchUpdate(const char* pszDir, const char* pszPara);

// "chmod +x PROGRAM; PROGRAM update -local DIR WORD... -loop" with PROGRAM the staged updater: the
// program, the directory and every word of the option string (words separated by blanks) quoted for
// the shell, one word each.
std::string UPDATE_BuildRelaunchCmd(const char* pszDir, const char* pszPara);
