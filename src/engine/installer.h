// Component installer: carries out one installation step of the dispatcher.
#pragma once

#include "engine/dispatch.h"
#include "flash/layout.h"
#include "runtime/progress.h"
#include "slave/slave.h"

// A package that does not lie in RAM is copied before a relaunch into the run's directory
// (UPDATE_RUN_PACKAGE, runtime/run_dir.h).
// The neutral boot logo and the customisation archive, as extracted from the package into the run's
// directory (the OEM work directory there, oem/oem.h, is cleared at the start of every step).
#define UPDATE_LOGO_NON_NAME "bootlogo_non.gz"
#define UPDATE_CUSTOM_ARCHIVE_NAME "custom.zip"

// Installs the components of pstTask->ulFlags from the package. With the updater bit and a package that
// carries an updater, runs that updater on the package instead (relaunch mode) and fills pstLink with the
// hard link that keeps the package; otherwise writes the components itself (install mode).
// 0 on success; -4 after a CRC mismatch; -1 when the running executable cannot be named; otherwise the
// result of the step that failed, or of the slave update.
int UPDATE_UpdateProcess(UPDATE_TASK_S* pstTask, UPDATE_LINK_S* pstLink);

// Whether the package carries an updater that a step with the updater bit relaunches (1) or not (0).
int UPDATE_PackageHasUpdater(const UPDATE_FILE_STRUCT_S* pstFileStruct, const FLASH_LAYOUT_S* pstLayout);

// The sub-images (bit per table index) that one step with the bits ulFlags reads from the package: in
// relaunch mode the updater alone, otherwise every image the step writes, the customisation archive with
// its boot logo when the step applies it, and the slave images. Nothing else of the package is read.
uint32_t UPDATE_StepImages(uint32_t ulFlags, const UPDATE_FILE_STRUCT_S* pstFileStruct,
                           const FLASH_LAYOUT_S* pstLayout);
