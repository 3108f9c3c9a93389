// The checks of a whole install plan, all before its first erase: a refusal writes and stops nothing.
#pragma once

#include <cstdint>

#include "engine/plan.h"
#include "flash/layout.h"

struct UPDATE_FILE_STRUCT_S;

// 0 when every entry the plan reads lies inside the package's data region (from byte 4096 to the end
// of the file, which the CRC covers); -1 after a message naming the first that does not.
int UPDATE_CheckPlanEntries(const UPDATE_PLAN_S* pstPlan, const UPDATE_FILE_STRUCT_S* pstTable);
// 0 when the board's layout serves every component of the request: the request names at least one,
// and each component a step writes has a partition in the layout; -1 after a message naming the first
// that has none.
int UPDATE_CheckPlanServed(const UPDATE_PLAN_S* pstPlan);
// 0 when every write of the steps this process installs can run in its planned way: the root file
// system is known, the image fits its partition in the way's form (on NOR: lies inside it), and the
// commands are built and within the runner's limits (FLASH_CheckWay on pstLayout); otherwise the first
// refusal (DEVICE_PROBE_FAILED for an unknown root file system, else -1) after its message and the row's
// failure line.
int UPDATE_CheckPlanWrites(const UPDATE_PLAN_S* pstPlan, const FLASH_LAYOUT_S* pstLayout);

// The whole check, in this order: served, entries, every component the steps name found in the package
// (not for a check, as before), writes. 0, or the first refusal's result.
int UPDATE_CheckPlan(const UPDATE_PLAN_S* pstPlan, uint32_t ulUpdateType,
                     const UPDATE_FILE_STRUCT_S* pstTable, const FLASH_LAYOUT_S* pstLayout);
