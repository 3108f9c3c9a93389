// Files the run may trust: none that another user can change, or replace under its name.
#pragma once

#include <sys/stat.h>

// Whether an open file is one only this user may change: a regular file of this user that neither
// group nor others may write. 1 or 0.
int UPDATE_IsOwnFileStat(const struct stat& st);
// Whether no other user can change what the name pszPath leads to: every directory on its way up to
// "/" is no link and is root's or this user's, writable by nobody else unless it is sticky (where only
// a file's owner moves it). pszPath must be absolute. 1 or 0.
int UPDATE_IsTrustedPath(const char* pszPath);
// Opens pszPath for reading without following a link at the name (close-on-exec): the descriptor when
// the file and its way are trusted (checked on the open file with fstat, and on the way), or -1
// (errno EPERM when it is not trusted).
int UPDATE_OpenTrustedFile(const char* pszPath);
// Copies what the open descriptor fdIn reads, from where it stands to its end, into a new file at
// pszCopy (mode 0600; a name in the run's own directory, where nobody else can have put anything:
// what stood there goes first). 0, or -1 with errno set and the copy removed.
int UPDATE_CopyToNewFile(int fdIn, const char* pszCopy);
