// The running program's own path, and the command line that copies a program into the run's directory.
#pragma once

#include <string>

// Size of the buffer the own executable's path is read into; a path of this length or more is refused.
#define UPDATE_EXE_PATH_LEN 64

// Reads the link pszLink into pszPath (UPDATE_EXE_PATH_LEN bytes): 0, or -1 with errno set when the link
// cannot be read or its target has UPDATE_EXE_PATH_LEN characters or more (ENAMETOOLONG).
int UPDATE_ReadExeLink(const char* pszLink, char* pszPath);

// "cp  -f SRC DST" with both words quoted for the shell.
std::string UPDATE_BuildCopyCmd(const char* pszSrc, const char* pszDst);
