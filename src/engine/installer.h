// Component installer: carries out one installation step of the dispatcher.
#pragma once

#include "engine/dispatch.h"
#include "flash/layout.h"
#include "runtime/progress.h"
#include "slave/slave.h"

// OEM work directory, cleared at the start of every step.
#define UPDATE_OEM_DIR "/tmp/oem"
// A package that does not lie in RAM is copied before a relaunch into the run's directory
// (UPDATE_RUN_PACKAGE, runtime/run_dir.h).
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

// Whether the package carries an updater that a step with the updater bit relaunches (1) or not (0).
int UPDATE_PackageHasUpdater(const UPDATE_FILE_STRUCT_S* pstFileStruct, const FLASH_LAYOUT_S* pstLayout);
// The same for the layout in force.
int UPDATE_PackageHasUpdaterInForce(const UPDATE_FILE_STRUCT_S* pstFileStruct);

// The sub-images (bit per table index) that one step with the bits ulFlags reads from the package: in
// relaunch mode the updater alone, otherwise every image the step writes, the customisation archive with
// its boot logo when the step applies it, and the slave images. Nothing else of the package is read.
uint32_t UPDATE_StepImages(uint32_t ulFlags, const UPDATE_FILE_STRUCT_S* pstFileStruct,
                           const FLASH_LAYOUT_S* pstLayout);

// The pieces below take the layout and the progress files as arguments.

// Runs the six flash steps (kernel, program, TV configuration, web plug-in, boot loader, configuration)
// for the bits of pstTask->ulFlags in that order, with their progress values. A component whose
// sub-image is absent (length 0) is skipped with a log line and its partition is not touched; the
// configuration step, which only erases, runs all the same, after the remount of the configuration
// file system (UPDATE_RemountConfigReadOnly). Each component is written by UPDATE_WriteFlash (the
// layout in force), each progress value goes into stProgress. 0, or the writer's result of the first
// failing kernel, program, TV configuration or boot-loader write.
int UPDATE_WriteComponentsWith(const UPDATE_TASK_S* pstTask, const FLASH_LAYOUT_S* pstLayout,
                               const UPDATE_PROGRESS_FILES_S& stProgress);

// Before anything of a step is written: whether each write of the step whose failure would end it
// (kernel, program, TV configuration, boot loader, and the slave images) can follow, by pfnCheck with the
// writer's arguments. 0, or -1 after the writer's refusal and the row's failure line.
int UPDATE_CheckComponentsWith(const UPDATE_TASK_S* pstTask, const FLASH_LAYOUT_S* pstLayout,
                               UPDATE_WRITE_FLASH_F pfnCheck);

// Remounts the configuration file system read-only for the root file system in use (result ignored).
void UPDATE_RemountConfigReadOnly();
