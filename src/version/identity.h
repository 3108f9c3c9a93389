// What the device is and runs: board type, boot loader, root file system, installed versions.
#pragma once

#include <cstddef>
#include <cstdio>

#include "runtime/rootfs.h"

// Buffer for the first line of a probe's output (at most 255 characters).
#define UPDATE_PROBE_LINE_LEN 256

// The installed software's version file.
#define UPDATE_VERSION_FILE "/.version"

// Sizes of the callers' buffers, and so the longest values (size minus one).
#define UPDATE_BOARD_TYPE_LEN 128
#define UPDATE_UBOOT_VERSION_LEN 128
#define UPDATE_VERSION_LEN 128
#define UPDATE_BUILD_DATE_LEN 11
#define UPDATE_BUILD_TIME_LEN 9
// Buffer for one line of the version file (at most 127 characters).
#define UPDATE_VERSION_LINE_LEN 128

// Board type from "cat /proc/board_type" into a 128-byte buffer: 0, or -1 and "Unknown".
int UPDATE_GetBoardType(char* pszBoardType);
// Boot loader revision from "cat /proc/uboot_rev" into a 128-byte buffer: 0, or -1 and "Unknown".
int UPDATE_GetUbootVersion(char* pszUbootVersion);

// Reads "/.version" into the public version, inner version (128 bytes each), build date
// (11 bytes) and build time (9 bytes). Values the file lacks keep what the caller put there.
// 0 when the file was read; -1 when it did not open (both versions "Unknown").
int UPDATE_GetCurrentVersion(char* pszPubVersion, char* pszInnVersion, char* pszBuildDate,
                             char* pszBuildTime);

// Prints the version block on standard output: mode UPDATE_INFO_INNER_VERSION (0) the inner
// version alone, mode UPDATE_INFO_VERSION (20) all of it.
void UPDATE_ShowVersion(int mode);

// The pieces below take their input as arguments.

// Reads the first line of a probe's output from fp (at most 255 characters) and stores it
// less its last character (the newline, or the last character of a line without one) in
// out, cut to size - 1 characters. 0, or -1 when nothing could be read (out untouched).
int UPDATE_ReadProbeLine(FILE* fp, char* out, size_t size);

// Examines one line of the version file. A line starting "PUB:", "INN:" or "BUILD:" sets
// the public version, the inner version, or the build date and time from the first word(s)
// after the key; a key without a word, and every other line, changes nothing.
void UPDATE_ParseVersionLine(const char* pszLine, char* pszPubVersion, char* pszInnVersion,
                             char* pszBuildDate, char* pszBuildTime);

// Reads a version file at pszPath line by line (the last occurrence of a key wins).
// 0 when it was read; -1 when it did not open ("open version file error", both versions "Unknown").
int UPDATE_ReadVersionFile(const char* pszPath, char* pszPubVersion, char* pszInnVersion, char* pszBuildDate,
                           char* pszBuildTime);

// Writes the version block for the given mode and values to out.
void UPDATE_PrintVersion(FILE* out, int mode, const char* pszPubVersion, const char* pszInnVersion,
                         const char* pszBoardType, const char* pszUbootVersion, const char* pszBuildDate,
                         const char* pszBuildTime);
