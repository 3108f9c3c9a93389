// Component dispatch: cuts a request into installation steps and runs the installer per step.
#pragma once

#include <cstdint>

#include "runtime/request.h"

struct FLASH_LAYOUT_S;
struct UPDATE_FILE_STRUCT_S;
struct UPDATE_PLAN_S;
struct UPDATE_PLAN_STEP_S;

// One installation task, shared by the worker, the dispatcher and the installer.
struct UPDATE_TASK_S {
    const UPDATE_PARAM_S* pstParam;       // the request; UpdateType and ForceFlag are read
    const FLASH_LAYOUT_S* pstLayout;      // the layout in force for the run
    uint32_t ulFlags;                     // component bits of the current step
    const char* pszName;                  // "All.bin" or an entry of g_apszUpdateFileName
    const char* pszBinFile;               // path of the package file
    UPDATE_FILE_STRUCT_S* pstFileStruct;  // the package's sub-image table
    uint32_t ulCrc;                       // expected CRC of the package's data region
    uint32_t ulCrcChecked;                // 1 when this run already found that CRC right
    const UPDATE_PLAN_S* pstPlan;         // the run's checked plan, or null
    const UPDATE_PLAN_STEP_S* pstStep;    // the plan's entry of the current step, or null
};

#define UPDATE_LINK_PATH_LEN 513

// The hard-link record of one step: a second name that keeps the package across a relaunch.
struct UPDATE_LINK_S {
    char szLinkPath[UPDATE_LINK_PATH_LEN];  // package directory, "/ln" and the step name
    char szBinPath[UPDATE_LINK_PATH_LEN];   // package directory, "/" and "Program.bin"
    int bLinked;                            // 1 when the installer created the link in this step
};

// Number of entries of g_apszUpdateFileName (component bits 0 to 11).
#define UPDATE_FILE_NAME_COUNT 12
// Package file name of each step, indexed by component bit number.
extern const char* const g_apszUpdateFileName[UPDATE_FILE_NAME_COUNT];
// Step name of the combined "all" step.
#define UPDATE_ALL_STEP_NAME "All.bin"

// One step of a request as the dispatch names it: its component bits and its name.
struct UPDATE_STEP_S {
    uint32_t ulFlags;
    const char* pszName;
};
// The steps of a request on a board that supports ulSupportMask, in the order they run: one "All.bin"
// step when the request's "all" bits equal the board's, then every further component bit as a step of
// its own. Fills pastSteps (room for 1 + UPDATE_FILE_NAME_COUNT) and returns the count.
uint32_t UPDATE_ListSteps(uint32_t ulUpdateType, uint32_t ulSupportMask, UPDATE_STEP_S* pastSteps);
// The bits the installer gets for a step: "all" becomes the board's components, and the request's
// updater bit goes with every step.
uint32_t UPDATE_InstallerFlags(uint32_t ulStepFlags, uint32_t ulUpdateType, uint32_t ulSupportMask);

// Runs every step of the task's request on the task's layout (the steps of its plan when it has one);
// 0, or the result of the first failing step. After one "All.bin" step (when the request's "all" bits
// equal the board's) every further component bit gets a step of its own, from bit 0 up to and including
// bit 11 (the TV configuration).
int UPDATE_DispatchComponents(UPDATE_TASK_S* pstTask);
// Runs one step (ulFlags and pszName set) through the installer, its flags made the installer's
// (UPDATE_InstallerFlags); after a relaunch the package gets its name back (UPDATE_RestorePackageName).
// The installer's result.
int UPDATE_UpdateComponent(UPDATE_TASK_S* pstTask);

// Whether every component that the dispatch of this request runs as a step of its own finds its
// sub-image in the package (the components of the "All.bin" step may be absent: that step skips them;
// the configuration step only erases and needs none). 0, or -1 after a message naming the first
// component whose sub-image has length 0; nothing has been touched then.
int UPDATE_CheckRequestedImages(uint32_t ulUpdateType, const UPDATE_FILE_STRUCT_S* pstFileStruct,
                                const FLASH_LAYOUT_S* pstLayout);

// The sub-images (bit per table index) that the steps of the request ulUpdateType read from the package on
// the layout pstLayout: what the run touches, and so what its signature check hashes.
uint32_t UPDATE_RequestImages(uint32_t ulUpdateType, const UPDATE_FILE_STRUCT_S* pstFileStruct,
                              const FLASH_LAYOUT_S* pstLayout);

// Makes szLinkPath a second name of szBinPath; 0 or -1.
int UPDATE_CreateHardLink(UPDATE_LINK_S* pstLink);
// After the step: gives the package its name szBinPath back from szLinkPath, and removes szLinkPath
// when it is still a second name of the package.
void UPDATE_RestorePackageName(const UPDATE_LINK_S* pstLink);
