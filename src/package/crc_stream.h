// The CRC of the rest of an open file, read through one caller-owned buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Advances *pulCrc over every byte from the file position of fd to its end, reading through the ulSize
// bytes at pBuf. On a large regular file the two halves are read and folded in at the same time, each on its
// own thread through its own half of the buffer, and their CRCs joined; the CRC then costs little beyond the
// read itself. 0, or -1 on a read error (then *pulCrc is untouched).
int PKG_CrcStream(int fd, unsigned char* pBuf, size_t ulSize, uint32_t* pulCrc);
