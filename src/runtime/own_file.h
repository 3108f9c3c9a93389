// Files that the updater creates under fixed names in a directory others may write to ("/tmp").
#pragma once

#include <sys/types.h>

// Opens pszPath for writing (iFlags: O_WRONLY or O_RDWR, with O_TRUNC or O_APPEND as wanted), creating
// it with mode. Never through a symbolic link: a link found at the name is removed and a new file
// takes its place. Close-on-exec. The descriptor, or -1 with errno set.
int UPDATE_OpenOwnFile(const char* pszPath, int iFlags, mode_t mode);

// Removes a symbolic link found at pszPath, so that a tool which writes that name (a shell
// redirection, tftp, cp, mv, ln) writes a file of its own there. Anything else stays. 0 when no link
// is left at the name, -1 when one could not be removed.
int UPDATE_RemoveLink(const char* pszPath);
