// Running a checked plan's partition writes: the rows of one step in their order, the environment
// re-seal after the boot loader is written and read back.
#pragma once

#include "engine/dispatch.h"
#include "engine/plan.h"
#include "flash/layout.h"
#include "runtime/progress.h"

// Runs the rows of pstStep for the task's package on pstLayout: each row's announcement and entry
// line, its write in its planned way, its progress value (UPDATE_SetUpdateRate). A component whose image the
// package lacks is skipped (its partition untouched). After the boot loader is written, and when the plan
// re-seals the environment, the boot loader is read back and only then the environment re-sealed. The first
// failing write of a row with a failure line ends the step (no further erase): its result, or -1 for a failed
// re-seal. 0 when every row went through.
int UPDATE_RunStepWrites(const UPDATE_TASK_S* pstTask, const UPDATE_PLAN_STEP_S* pstStep,
                         const FLASH_LAYOUT_S* pstLayout);

// Remounts the configuration file system read-only for the root file system in use (result ignored).
void UPDATE_RemountConfigReadOnly();
