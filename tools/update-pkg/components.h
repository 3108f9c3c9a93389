// Component names of a partition layout (the one in force unless told) and the package entries they are
// read from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash/layout.h"

// A component with no flash slot of its own: the updater image and the customisation archive.
#define PKG_NO_SLOT PART_SLOT_COUNT

struct PKG_COMPONENT_S {
    std::string strName;     // "kernel", "program", ...
    uint32_t ulIndex;        // entry of the sub-image table
    uint32_t ulFlashOffset;  // start of the component's partition on the chip, 0 when it has none
    uint32_t ulSlot;         // slot of the partition map, PKG_NO_SLOT for the fixed roles
    uint32_t ulPartSize;     // size of the partition written, 0 when the slot has no geometry record
    const char* pszDev;      // device node written, null for the fixed roles
};

// The components of the layout that the updater reads from a package, in table order; empty for an
// unknown layout.
const std::vector<PKG_COMPONENT_S>& PKG_Components(uint32_t ulLayout = FLASH_LAYOUT_IN_FORCE);

// The component of that name, or null.
const PKG_COMPONENT_S* PKG_FindComponent(const std::string& strName,
                                         uint32_t ulLayout = FLASH_LAYOUT_IN_FORCE);

// Names of the components fed by entry ulIndex, joined by ", " ("" when none).
std::string PKG_ComponentsOfIndex(uint32_t ulIndex, uint32_t ulLayout = FLASH_LAYOUT_IN_FORCE);
