// One updater at a time: the lock that a run holds from its start to its end.
#pragma once

#include "runtime/lock_hand_on.h"

// The run's lock file, in the RAM directory every run writes into.
#define UPDATE_LOCK_FILE "/tmp/update.lock"
// Names the descriptor of the lock for the updaters that a run starts itself (its RAM copy, the
// package's updater): they belong to the run and hold its lock through that descriptor.
#define UPDATE_LOCK_FD_ENV "UPDATE_LOCK_FD"

// Results of the lock besides 0 (held).
#define UPDATE_LOCK_BUSY (-1)      // another run holds it
#define UPDATE_LOCK_UNUSABLE (-2)  // the lock file cannot be made or opened

// Takes the run's lock for this process, or takes over the one that the run that started this process
// passed on. 0 when held (the descriptor stays open to the process's end, close-on-exec: only a
// UPDATE_LockHandOn passes it on), UPDATE_LOCK_BUSY, or UPDATE_LOCK_UNUSABLE after a message.
int UPDATE_LockRun();

// The pieces below take their inputs as arguments.

// What UPDATE_OpenLockFile answers for a run's lock file that holds its lock under a second name.
#define UPDATE_LOCK_FILE_HELD (-2)

// Opens the lock file at pszPath: created when missing, never through a symbolic link, and only a
// regular file of this user with no other name and no write right for others is used (anything else
// found at the name is removed and the file made anew, except a file of this user that holds a lock:
// that is another run's, with a second name, and stays). The descriptor (close-on-exec),
// UPDATE_LOCK_FILE_HELD, or -1.
int UPDATE_OpenLockFile(const char* pszPath);
// The lock at pszPath for this process. pszPassedOn, when not null, is the text of a descriptor
// number that the starting run passed on: it is used when it is open on that very file and holds its
// lock. Otherwise the file is opened and locked anew without waiting. On 0, *pfd is the descriptor
// that holds the lock (close-on-exec still set). UPDATE_LOCK_BUSY or UPDATE_LOCK_UNUSABLE otherwise.
int UPDATE_TakeFileLock(const char* pszPath, const char* pszPassedOn, int* pfd);
