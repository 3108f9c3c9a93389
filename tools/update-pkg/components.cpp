// Component names of each partition layout, taken from the updater's own partition maps.
#include "components.h"

#include <algorithm>

#include "package/package.h"

namespace {

// Builds, for each partition layout, the list of named package entries by joining a fixed table of
// names and slots with the flash map and its geometry records. The lists for all layouts are made
// together on the first lookup and kept until the process ends, so the references and pointers
// handed out stay valid. Searches by name and by index walk the same list, and for an unknown
// layout that list is empty, so they find nothing.
struct SlotName {
    const char* pszName;
    uint32_t ulSlot;
};

// The slots whose image index some installation step reads.
constexpr SlotName kSlots[] = {
    {"uboot", PART_SLOT_UBOOT},
    {"config", PART_SLOT_CONFIG},
    {"kernel", PART_SLOT_KERNEL},
    {"program", PART_SLOT_PROGRAM},
    {"activex", PART_SLOT_ACTIVEX},
    {"logo-non", PART_SLOT_LOGO_NON},
    {"slave-uboot", PART_SLOT_SLAVE_UBOOT},
    {"slave-kernel", PART_SLOT_SLAVE_KERNEL},
    {"slave-program", PART_SLOT_SLAVE_PROGRAM},
    {"tvconfig", PART_SLOT_TVCONFIG},
};

std::vector<PKG_COMPONENT_S> MakeComponents(uint32_t ulLayout) {
    std::vector<PKG_COMPONENT_S> vec;
    const FLASH_LAYOUT_DIR_S* pstDir = FLASH_GetLayout(ulLayout);
    const PART_INFO_DIR_S* pstInfo = FLASH_GetPartInfo(ulLayout);
    if (pstDir == nullptr || pstInfo == nullptr) {
        return vec;
    }
    const FLASH_LAYOUT_S* pstLayout = pstDir->pstLayout;
    for (const SlotName& stSlot : kSlots) {
        const FLASH_PART_S& stPart = pstLayout->astPart[stSlot.ulSlot];
        // A slot without a device node is not on this board (its index 0 belongs to another component).
        if (stPart.pszDev == nullptr) {
            continue;
        }
        // A negative record number means the slot has no geometry; the component is still listed,
        // with offset and size 0.
        int iRecord = FLASH_SlotPartInfo(stSlot.ulSlot);
        uint32_t ulFlash = iRecord >= 0 ? pstInfo->pstPartInfo[iRecord].ulOffset : 0;
        uint32_t ulSize = iRecord >= 0 ? pstInfo->pstPartInfo[iRecord].ulSize : 0;
        vec.push_back({stSlot.pszName, stPart.ulImageIndex, ulFlash, stSlot.ulSlot, ulSize, stPart.pszDev});
    }
    // These two have no slot: their entries lie at fixed distances from the activex index of the
    // same layout and move with it.
    uint32_t ulActiveX = pstLayout->astPart[PART_SLOT_ACTIVEX].ulImageIndex;
    vec.push_back({"updater", ulActiveX + UPDATE_PKG_UPDATER_FROM_ACTIVEX, 0, PKG_NO_SLOT, 0, nullptr});
    vec.push_back({"custom", ulActiveX + UPDATE_PKG_CUSTOM_FROM_ACTIVEX, 0, PKG_NO_SLOT, 0, nullptr});
    // Components may share an entry; a stable sort keeps such ties in kSlots order, with the fixed
    // roles after them.
    std::stable_sort(vec.begin(), vec.end(), [](const PKG_COMPONENT_S& a, const PKG_COMPONENT_S& b) {
        return a.ulIndex < b.ulIndex;
    });
    return vec;
}

std::vector<std::vector<PKG_COMPONENT_S>> MakeAll() {
    std::vector<std::vector<PKG_COMPONENT_S>> vec;
    for (uint32_t i = 0; i < FLASH_LAYOUT_COUNT; i++) {
        // The position in the outer vector is the layout number, so a layout without components
        // must still add its empty list.
        vec.push_back(MakeComponents(i));
    }
    return vec;
}

}  // namespace

const std::vector<PKG_COMPONENT_S>& PKG_Components(uint32_t ulLayout) {
    static const std::vector<std::vector<PKG_COMPONENT_S>> kAll = MakeAll();
    static const std::vector<PKG_COMPONENT_S> kNone;
    return ulLayout < kAll.size() ? kAll[ulLayout] : kNone;
}

const PKG_COMPONENT_S* PKG_FindComponent(const std::string& strName, uint32_t ulLayout) {
    for (const PKG_COMPONENT_S& stComp : PKG_Components(ulLayout)) {
        if (stComp.strName == strName) {
            return &stComp;
        }
    }
    return nullptr;
}

std::string PKG_ComponentsOfIndex(uint32_t ulIndex, uint32_t ulLayout) {
    std::string str;
    for (const PKG_COMPONENT_S& stComp : PKG_Components(ulLayout)) {
        if (stComp.ulIndex == ulIndex) {
            // The separator goes in only once there is text: kernel and slave-kernel on one entry
            // give "kernel, slave-kernel".
            str += (str.empty() ? "" : ", ") + stComp.strName;
        }
    }
    return str;
}
