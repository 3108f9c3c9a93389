// Whole reads and writes over short transfers and interrupted calls.
#pragma once

#include <sys/types.h>

#include <cstddef>

// One read of at most ulSize bytes, repeated when a signal interrupts it; bytes read, 0 at the end, or -1.
ssize_t UPDATE_ReadSome(int fd, void* pBuf, size_t ulSize);

// Reads until ulSize bytes are in or the file ends; bytes read, or -1 on a read error.
ssize_t UPDATE_ReadFull(int fd, void* pBuf, size_t ulSize);

// Writes all ulSize bytes; 0, or -1 on a write error.
int UPDATE_WriteFull(int fd, const void* pBuf, size_t ulSize);
