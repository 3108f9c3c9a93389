// Component installer: carries out one installation step of the dispatcher.
#pragma once

#include "engine/dispatch.h"

// OEM work directory, cleared at the start of every step.
#define UPDATE_OEM_DIR "/tmp/oem"
// Where a package that does not lie in RAM is copied before a relaunch.
#define UPDATE_STAGED_PACKAGE "/tmp/Program.bin"
// The flash tool file: the updater whose built-in flash applets the flash writer runs.
#define UPDATE_TOOL_FILE "/tmp/busybox"
// A relocated updater that can stand in for the flash tool file.
#define UPDATE_RELOCATED_FILE "/tmp/update"
// The neutral boot logo and the customisation archive, as extracted from the package.
#define UPDATE_LOGO_NON_DIR "/tmp"
#define UPDATE_LOGO_NON_NAME "bootlogo_non.gz"
#define UPDATE_CUSTOM_ARCHIVE "/tmp/custom.zip"

// Installs the components of pstTask->ulFlags from the package. With the updater bit and a package that
// carries an updater, runs that updater on the package instead (relaunch mode) and fills pstLink with the
// hard link that keeps the package; otherwise writes the components itself (install mode).
// 0 on success; -4 after a CRC mismatch; -1 when the running executable cannot be named; otherwise the
// result of the step that failed, or of the slave update.
int UPDATE_UpdateProcess(UPDATE_TASK_S* pstTask, UPDATE_LINK_S* pstLink);
