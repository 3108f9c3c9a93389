// Built-in partition maps and geometry tables, and the one map bound for the run.
#pragma once

#include <cstdint>

#define FLASH_TYPE_NOR 1
#define FLASH_TYPE_NAND 2

#define FLASH_LAYOUT_COUNT 9
#define FLASH_LAYOUT_IN_FORCE 7
#define PART_SLOT_COUNT 14
#define PART_INFO_COUNT 18
#define PART_NAME_LEN 16

// Slot numbers of a partition map: the slot number is the component's role.
enum PART_SLOT_E : uint32_t {
    PART_SLOT_DEVICE = 0,
    PART_SLOT_UBOOT = 1,
    PART_SLOT_ENV = 2,
    PART_SLOT_CONFIG = 3,
    PART_SLOT_KERNEL = 4,
    PART_SLOT_PROGRAM = 5,
    PART_SLOT_ACTIVEX = 6,
    PART_SLOT_CUSTOM = 7,
    PART_SLOT_LOGO_EN = 8,
    PART_SLOT_LOGO_NON = 9,
    PART_SLOT_SLAVE_UBOOT = 10,
    PART_SLOT_SLAVE_KERNEL = 11,
    PART_SLOT_SLAVE_PROGRAM = 12,
    PART_SLOT_TVCONFIG = 13,
};

// Fixed places of the records of a geometry table.
enum PART_INFO_E : uint32_t {
    PART_INFO_CHIP = 0,
    PART_INFO_UBOOT = 1,
    PART_INFO_ENV = 2,
    PART_INFO_CONFIG = 3,
    PART_INFO_KERNEL = 4,
    PART_INFO_PROGRAM = 5,
    PART_INFO_ACTIVEX = 6,
    PART_INFO_BACKENV = 7,
    PART_INFO_CUSTOM = 8,
    PART_INFO_SLAVE_UBOOT = 9,
    PART_INFO_SLAVE_KERNEL = 10,
    PART_INFO_SLAVE_PROGRAM = 11,
    PART_INFO_LOGO_ZH = 12,
    PART_INFO_LOGO_EN = 13,
    PART_INFO_LOGO_NON = 14,
    PART_INFO_ENV2 = 15,
    PART_INFO_TVCONFIG = 16,
    PART_INFO_ERASECNT = 17,
};

// One slot: the component's record in the package's sub-image table and its device node (or null).
struct FLASH_PART_S {
    uint32_t ulImageIndex;
    const char* pszDev;
};

// One record of a geometry table; a record of all zeros is an empty place.
struct PART_INFO_S {
    char szName[PART_NAME_LEN];
    uint32_t ulOffset;
    uint32_t ulSize;
    uint32_t ulEraseSize;
    uint32_t ulFlag;
};

// The partition map of one board arrangement of flash.
struct FLASH_LAYOUT_S {
    uint32_t ulAttr;
    uint32_t ulFlashType;
    uint32_t ulSupportMask;
    FLASH_PART_S astPart[PART_SLOT_COUNT];
    const PART_INFO_S* pstPartInfo;  // PART_INFO_COUNT records; set when the layout is bound
};

struct FLASH_LAYOUT_DIR_S {
    uint32_t ulLayoutId;
    FLASH_LAYOUT_S* pstLayout;
};

struct PART_INFO_DIR_S {
    uint32_t ulLayoutId;
    const PART_INFO_S* pstPartInfo;
};

// Directories of the built-in maps and geometry tables, in id order 0 to 8.
extern const FLASH_LAYOUT_DIR_S g_astFlashLayoutDir[FLASH_LAYOUT_COUNT];
extern const PART_INFO_DIR_S g_astPartInfoDir[FLASH_LAYOUT_COUNT];

// The map in force for the whole run (the run context's); written once by FLASH_InitLayout before any
// thread starts.
extern const FLASH_LAYOUT_S*& g_pstFlashLayout;

// The component bits that pstLayout supports (its ulSupportMask); 0 when no layout is bound.
uint32_t FLASH_SupportMask(const FLASH_LAYOUT_S* pstLayout);

// The directory entry of a layout id, or null.
const FLASH_LAYOUT_DIR_S* FLASH_GetLayout(uint32_t ulLayoutId);
const PART_INFO_DIR_S* FLASH_GetPartInfo(uint32_t ulLayoutId);

// Binds the layout in force (its geometry table into the map) and stores the map in *ppstLayout.
// 0 on success, -1 when the layout or its geometry table is missing.
int FLASH_InitLayout(const FLASH_LAYOUT_S** ppstLayout);

// The geometry record read together with a slot, or -1 for slots that have none.
int FLASH_SlotPartInfo(uint32_t ulSlot);
// Partition size of a slot in a bound map: ulSize of the paired geometry record, 0 when there is none.
uint32_t FLASH_SlotPartSize(const FLASH_LAYOUT_S* pstLayout, uint32_t ulSlot);
