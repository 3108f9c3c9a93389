// The root file system in use, as the kernel command line names it.
#pragma once

#include <cstddef>

// Most bytes of the kernel command line that are read (the kernel's own limit is lower).
#define UPDATE_CMDLINE_MAX 65536

// What the kernel command line says of the root file system.
enum UPDATE_ROOTFS_E {
    UPDATE_ROOTFS_UNKNOWN = 0,  // it cannot be told: no usable "rootfstype=" and no UBI "root="
    UPDATE_ROOTFS_YAFFS2,
    UPDATE_ROOTFS_JFFS2,
    UPDATE_ROOTFS_SQUASHFS,
    UPDATE_ROOTFS_UBI,  // "rootfstype=ubifs", or no "rootfstype=" and a UBI volume as "root="
};

// 0 when the kernel command line ("cat /proc/cmdline", read whole) names the file system, -1 when it
// names another, DEVICE_PROBE_FAILED (-2) when it could not be read or does not tell.
int UPDATE_IsRootfsYaffs2();
int UPDATE_IsRootfsJffs2();
int UPDATE_IsRootfsSquashfs();

// The root file system of a kernel command line of ulLen bytes, from its words as the kernel splits
// them (blanks outside double quotes; the last "rootfstype=" and the last "root=" count).
UPDATE_ROOTFS_E UPDATE_RootfsOfCmdline(const char* pszLine, size_t ulLen);
