// Component names of the layout in force (layout 7) and the package entries they are read from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PKG_COMPONENT_S {
    std::string strName;     // "kernel", "program", ...
    uint32_t ulIndex;        // entry of the sub-image table
    uint32_t ulFlashOffset;  // start of the component's partition on the chip, 0 when it has none
};

// The components of layout 7 that the updater reads from a package, in table order.
const std::vector<PKG_COMPONENT_S>& PKG_Components();

// The component of that name, or null.
const PKG_COMPONENT_S* PKG_FindComponent(const std::string& strName);

// Names of the components fed by entry ulIndex, joined by ", " ("" when none).
std::string PKG_ComponentsOfIndex(uint32_t ulIndex);
