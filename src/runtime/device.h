// What the updater relies on of the device: its tools, kernel files and drivers, named once here.
#pragma once

// Device tools. Busybox applets and the board's own tools are named without a path (the shell finds
// them); the NAND and UBI writers are called by their full path.
#define DEVICE_TOOL_TFTP "tftp"
#define DEVICE_TOOL_FTPGET "ftpget"
#define DEVICE_TOOL_CAT "cat"
#define DEVICE_TOOL_GREP "grep"
#define DEVICE_TOOL_NANDWRITE "/usr/sbin/nandwrite"
#define DEVICE_TOOL_NANDWRITE_MBOOT "/usr/sbin/nandwrite_mboot"
#define DEVICE_TOOL_UBIUPDATEVOL "/usr/sbin/ubiupdatevol"
#define DEVICE_TOOL_FLASH_TOOL "flash_tool"
#define DEVICE_TOOL_LOADTOOLS "loadtools"
// The device's busybox, which also carries the flashcp and flash_eraseall applets of this program.
#define DEVICE_TOOL_BUSYBOX "/bin/busybox"
// The shell that runs a command line.
#define DEVICE_SHELL "/bin/sh"
// The updater that a package carries, staged in RAM, is a busybox that also carries this program's
// applets ("update", flashcp, flash_eraseall): it lies in the run's own directory (runtime/run_dir.h).

// Kernel files of the board (the first line is what is read, unless noted).
#define DEVICE_PROC_BOARD_TYPE "/proc/board_type"
#define DEVICE_PROC_UBOOT_REV "/proc/uboot_rev"
#define DEVICE_PROC_CMDLINE "/proc/cmdline"
#define DEVICE_PROC_NVRAM "/proc/nvram"
#define DEVICE_PROC_MTD "/proc/mtd"
#define DEVICE_PROC_SELF_EXE "/proc/self/exe"
// The kernel's account of the memory ("MemAvailable:" is what a download into RAM may take).
#define DEVICE_PROC_MEMINFO "/proc/meminfo"
// How readily the kernel's out-of-memory killer ends this process: -1000 never, 0 by its size alone.
#define DEVICE_PROC_OOM_SCORE_ADJ "/proc/self/oom_score_adj"
#define DEVICE_OOM_NEVER (-1000)
// The board's last-resort reset request: writing "r" into it resets the board.
#define DEVICE_PROC_RMC_TEST "/proc/rmc/test"
// What a probe of a kernel file answers when the file could not be read: it tells nothing, so no
// caller may take it for either answer.
#define DEVICE_PROBE_FAILED (-2)

// The nvram driver: ioctl DEVICE_HAL_NVRAM_SET with a name-and-value record sets one variable.
#define DEVICE_HAL_NVRAM "/dev/hal_nvram"
#define DEVICE_HAL_NVRAM_SET 0x40615

// Flash devices and file systems of the board.
#define DEVICE_MTDBLOCK_CONFIG "/dev/mtdblock3"
#define DEVICE_UBI_VOLUME "/dev/ubi0_0"
#define DEVICE_RUNTIME_DIR "/var/runtime"

// Process 1, which takes SIGTERM as the device's reboot request.
#define DEVICE_INIT_PID 1

// Folder of the board's trusted package keys, one PEM "NAME.pub" each (a build setting, UPDATE_KEYS_DIR).
#ifndef UPDATE_TRUSTED_KEYS_DIR
#error "UPDATE_TRUSTED_KEYS_DIR must be set by the build"
#endif
