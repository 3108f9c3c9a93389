// The install plan: every write of a run, built from the request, the package's table and the board
// before anything is touched, checked whole (engine/plan_check.h) and then run (engine/plan_run.h).
#pragma once

#include <cstdint>

#include "engine/dispatch.h"
#include "flash/layout.h"
#include "runtime/request.h"

struct UPDATE_FILE_STRUCT_S;

// A step's rows: the six main components in their fixed order, then the three slave images.
#define UPDATE_PLAN_MAIN_ROWS 6
#define UPDATE_PLAN_ROWS 9
#define UPDATE_PLAN_MAX_STEPS (1 + UPDATE_FILE_NAME_COUNT)

// What a row of a step does.
enum UPDATE_PLAN_ROW_E {
    UPDATE_ROW_IDLE = 0,  // the step has no bit of the row (or no slave partition): only its progress value
    UPDATE_ROW_WRITE,     // the partition is written (the configuration partition: erased)
    UPDATE_ROW_NO_IMAGE,  // the package carries no image: the partition keeps what it holds
    UPDATE_ROW_NO_PART,   // the layout has no partition for a component the step names
};

// One row: a partition write with its device, the package's bytes, the way of writing.
struct UPDATE_PLAN_WRITE_S {
    int iRow;                 // UPDATE_PLAN_ROW_E
    uint32_t ulMask;          // the component bits that call for the row
    const char* pszAnnounce;  // the row's announcement
    const char* pszFailure;   // the row's failure line; null: its result does not end the step
    uint32_t ulRate;          // progress after the row, 0 for none
    bool bSlave;              // a slave image (its entry line is written as the slave update does)
    const char* pszDev;       // target node
    uint32_t ulImageIndex;    // its entry of the package's table
    const char* pszFileName;  // that entry's name (for the log)
    uint32_t ulPartSize;      // the geometry record's size
    uint32_t ulFileOffset;    // the package's bytes: offset and length in the package file
    uint32_t ulFileLength;
    uint32_t ulFlashOffset;  // the chip offset (NOR)
    int iWay;                // FLASH_WAY_E, or -1 when the root file system could not be told
};

// One installation step of the dispatch.
struct UPDATE_PLAN_STEP_S {
    uint32_t ulFlags;     // the installer's bits (with the updater bit when the request has it)
    const char* pszName;  // "All.bin" or the component's entry of g_apszUpdateFileName
    bool bRelaunch;       // the package's updater installs the step in a run of its own
    bool bCustom;         // applies the customisation archive and the neutral boot logo first
    UPDATE_PLAN_WRITE_S astWrites[UPDATE_PLAN_ROWS];
};

// The plan of one run.
struct UPDATE_PLAN_S {
    const char* pszBinFile;  // the one package file every step reads
    uint64_t ullFileSize;    // its size when the plan was made
    uint32_t ulRequest;      // the request's component bits, the updater bit left out
    bool bCheckOnly;         // a check: nothing is run
    bool bAskUboot;          // the operator is asked before anything: this process writes the boot loader
    bool bReseal;            // the environment is re-sealed after the boot loader is written and read back
    uint32_t ulImages;       // the entries the run reads (bit per table index): what CRC and signature cover
    uint32_t ulEntries;      // the entries the whole update reads, this run's and a relaunched updater's
    uint32_t ulStepCount;
    UPDATE_PLAN_STEP_S astSteps[UPDATE_PLAN_MAX_STEPS];
};

// Builds the plan of the request pstParam for the package pszBinFile of ullFileSize bytes with the table
// pstTable on a board with the layout pstLayout and the root file system iRootfs (FLASH_ROOTFS_E). Makes
// no decision: the checker refuses what cannot be run.
void UPDATE_BuildPlan(const UPDATE_PARAM_S* pstParam, const UPDATE_FILE_STRUCT_S* pstTable,
                      const FLASH_LAYOUT_S* pstLayout, int iRootfs, const char* pszBinFile,
                      uint64_t ullFileSize, UPDATE_PLAN_S* pstPlan);

// Fills the rows of one step whose installer bits pstStep->ulFlags are set (the rest of it is set here).
void UPDATE_BuildPlanStep(const UPDATE_FILE_STRUCT_S* pstTable, const FLASH_LAYOUT_S* pstLayout, int iRootfs,
                          UPDATE_PLAN_STEP_S* pstStep);
// The entries (bit per table index) a step reads from the package: in relaunch mode the updater alone,
// otherwise every image it writes, the customisation archive with its boot logo when it applies it,
// and the slave images. Nothing else of the package is read.
uint32_t UPDATE_PlanStepImages(const UPDATE_PLAN_STEP_S* pstStep, const UPDATE_FILE_STRUCT_S* pstTable,
                               const FLASH_LAYOUT_S* pstLayout);

// Whether a step of the plan writes the boot loader in this process.
bool UPDATE_PlanWritesUboot(const UPDATE_PLAN_S* pstPlan);
