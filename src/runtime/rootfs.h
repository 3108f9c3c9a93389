// The root file system in use, as the kernel command line names it.
#pragma once

#include <cstdio>

// Buffer for the first line of a probe's output (at most 255 characters).
#define UPDATE_PROBE_LINE_LEN 256

// 0 when the kernel command line ("cat /proc/cmdline") names the file system, -1 when not,
// DEVICE_PROBE_FAILED (-2) when it could not be read.
int UPDATE_IsRootfsYaffs2();
int UPDATE_IsRootfsJffs2();
int UPDATE_IsRootfsSquashfs();

// 0 when the first line of fp (at most 255 characters) contains pszWord, -1 when it does not,
// DEVICE_PROBE_FAILED when no line could be read.
int UPDATE_ProbeLineHasWord(FILE* fp, const char* pszWord);
