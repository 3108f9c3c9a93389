// Component names of layout 7, taken from the updater's own partition maps.
#include "components.h"

#include <algorithm>

#include "flash/layout.h"
#include "package/package.h"

namespace {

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

std::vector<PKG_COMPONENT_S> MakeComponents() {
    std::vector<PKG_COMPONENT_S> vec;
    const FLASH_LAYOUT_DIR_S* pstDir = FLASH_GetLayout(FLASH_LAYOUT_IN_FORCE);
    const PART_INFO_DIR_S* pstInfo = FLASH_GetPartInfo(FLASH_LAYOUT_IN_FORCE);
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
        int iRecord = FLASH_SlotPartInfo(stSlot.ulSlot);
        uint32_t ulFlash = iRecord >= 0 ? pstInfo->pstPartInfo[iRecord].ulOffset : 0;
        vec.push_back({stSlot.pszName, stPart.ulImageIndex, ulFlash});
    }
    uint32_t ulActiveX = pstLayout->astPart[PART_SLOT_ACTIVEX].ulImageIndex;
    vec.push_back({"updater", ulActiveX + UPDATE_PKG_UPDATER_FROM_ACTIVEX, 0});
    vec.push_back({"custom", ulActiveX + UPDATE_PKG_CUSTOM_FROM_ACTIVEX, 0});
    std::stable_sort(vec.begin(), vec.end(), [](const PKG_COMPONENT_S& a, const PKG_COMPONENT_S& b) {
        return a.ulIndex < b.ulIndex;
    });
    return vec;
}

}  // namespace

const std::vector<PKG_COMPONENT_S>& PKG_Components() {
    static const std::vector<PKG_COMPONENT_S> kComponents = MakeComponents();
    return kComponents;
}

const PKG_COMPONENT_S* PKG_FindComponent(const std::string& strName) {
    for (const PKG_COMPONENT_S& stComp : PKG_Components()) {
        if (stComp.strName == strName) {
            return &stComp;
        }
    }
    return nullptr;
}

std::string PKG_ComponentsOfIndex(uint32_t ulIndex) {
    std::string str;
    for (const PKG_COMPONENT_S& stComp : PKG_Components()) {
        if (stComp.ulIndex == ulIndex) {
            str += (str.empty() ? "" : ", ") + stComp.strName;
        }
    }
    return str;
}
