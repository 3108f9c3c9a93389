// Where a retrieved package lies: in a RAM file system or not, and the directory it was found in.
#pragma once

#include <cstddef>

// File-system types (statfs f_type) that hold their files in RAM.
#define UPDATE_FS_TMPFS_MAGIC 0x01021994UL
#define UPDATE_FS_RAMFS_MAGIC 0x858458f6UL

// The staging file of a fetched package, in RAM without asking the kernel.
#define UPDATE_STAGING_BIN_FILE "/tmp/Program.bin"
// The file name every package path must contain.
#define UPDATE_BIN_FILE_NAME "Program.bin"

// 1 when the file lies on tmpfs or ramfs; 0 otherwise, also when the query fails.
int UPDATE_IsFileInRam(const char* pszPath);

// 1 when the package must be copied into RAM before it is installed, else 0.
int UPDATE_NeedRelocateBin(const char* pszBinFile);

// Puts the part of pszBinFile in front of the first "Program.bin" (slash included; "." when nothing is in
// front) into pszDir of ulSize bytes. 0, or -1 when there is no "Program.bin" or the directory is too long.
int UPDATE_GetBinFileDir(const char* pszBinFile, char* pszDir, size_t ulSize);
