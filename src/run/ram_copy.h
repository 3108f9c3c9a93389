// Running from a RAM copy in the run's directory.
#pragma once

// Makes sure the process runs from the RAM copy in the run's directory (UPDATE_RamCopy, or as the
// staged updater UPDATE_StagedBusybox): 0 when it already does; otherwise copies itself there and
// replaces the process image with the copy (same arguments and environment), and returns only on
// failure: the copy's non-zero result, or -1 (also when the run has no directory).
int UPDATE_RunFromRam(char* argv[]);

// 1 when pszExePath names one of the run's RAM copies (UPDATE_RamCopy, UPDATE_StagedBusybox), else 0;
// never a name outside the run's directory.
int UPDATE_IsRunningFromRam(const char* pszExePath);
