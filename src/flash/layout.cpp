// The nine built-in partition maps, their geometry tables, and the binding of the map in force.
#include "flash/layout.h"

#include "runtime/run_context.h"

const FLASH_LAYOUT_S*& g_pstFlashLayout = g_stRunContext.pstLayout;

namespace {

// The null device marks the slot as absent. The number 0 does not, because used slots carry it
// too, such as {0, "/dev/mtd1"}.
constexpr FLASH_PART_S NO_PART = {0, nullptr};
// Keeps the place of a record that a table does not have, so that the later records keep their
// numbers. Its size reads as 0.
constexpr PART_INFO_S NO_INFO = {};

// Slot tables, in slot order 0 to 13.
FLASH_LAYOUT_S s_stLayout0 = {1,
                              FLASH_TYPE_NAND,
                              0xff,
                              {NO_PART,
                               {0, "/dev/mtd1"},
                               {1, "/dev/mtd2"},
                               {2, "/dev/mtd3"},
                               {3, "/dev/mtd4"},
                               {4, "/dev/mtd5"},
                               {5, "/dev/mtd6"},
                               {9, "/dev/mtd7"},
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART},
                              nullptr};

// Slot 6 is empty and slot 7 takes /dev/mtd6, so an image meant for slot 6 finds no device with
// this map.
FLASH_LAYOUT_S s_stLayout1 = {1,
                              FLASH_TYPE_NAND,
                              0x1f,
                              {NO_PART,
                               {0, "/dev/mtd1"},
                               {1, "/dev/mtd2"},
                               {2, "/dev/mtd3"},
                               {3, "/dev/mtd4"},
                               {4, "/dev/mtd5"},
                               NO_PART,
                               {9, "/dev/mtd6"},
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART},
                              nullptr};

// The slots name the same devices as in layout 0; only the third value differs. The geometry is
// separate: layout 2 is paired with a 16 MiB table, layout 0 with a 128 MiB one.
FLASH_LAYOUT_S s_stLayout2 = {1,
                              FLASH_TYPE_NAND,
                              0x1f,
                              {NO_PART,
                               {0, "/dev/mtd1"},
                               {1, "/dev/mtd2"},
                               {2, "/dev/mtd3"},
                               {3, "/dev/mtd4"},
                               {4, "/dev/mtd5"},
                               {5, "/dev/mtd6"},
                               {9, "/dev/mtd7"},
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART},
                              nullptr};

// Slots 2, 8 and 9 all lead to /dev/mtd2, with the numbers 1, 1 and 7. Erasing the whole device
// for one of them also clears what the others keep there. Slots 10 to 12 hold the slave board's
// boot loader, kernel and program; /dev/mtd7 is named by no slot.
FLASH_LAYOUT_S s_stLayout3 = {0,
                              FLASH_TYPE_NOR,
                              0x7ff,
                              {NO_PART,
                               {0, "/dev/mtd1"},
                               {1, "/dev/mtd2"},
                               {2, "/dev/mtd3"},
                               {3, "/dev/mtd4"},
                               {4, "/dev/mtd5"},
                               {5, "/dev/mtd6"},
                               {9, "/dev/mtd8"},
                               {1, "/dev/mtd2"},
                               {7, "/dev/mtd2"},
                               {11, "/dev/mtd9"},
                               {12, "/dev/mtd10"},
                               {13, "/dev/mtd11"},
                               NO_PART},
                              nullptr};

// Slots 2, 8 and 9 share /dev/mtd2 as in layout 3, but the slave slots 10 to 12 are empty. Slot 6
// is on /dev/mtd7 here, not on /dev/mtd6, so device numbers cannot be carried over from one map to
// another.
FLASH_LAYOUT_S s_stLayout4 = {1,
                              FLASH_TYPE_NOR,
                              0xff,
                              {NO_PART,
                               {0, "/dev/mtd1"},
                               {1, "/dev/mtd2"},
                               {2, "/dev/mtd3"},
                               {3, "/dev/mtd4"},
                               {4, "/dev/mtd5"},
                               {5, "/dev/mtd7"},
                               {9, "/dev/mtd8"},
                               {1, "/dev/mtd2"},
                               {7, "/dev/mtd2"},
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART},
                              nullptr};

// The block-device layout.
FLASH_LAYOUT_S s_stLayout5 = {1,
                              FLASH_TYPE_NOR,
                              0x107f,
                              {{0, "/dev/parttable"},
                               {1, "/dev/sda1"},
                               {10, "/dev/bootlogo_zh"},
                               {2, "/dev/sda7"},
                               {3, "/dev/sda3"},
                               {4, "/dev/sda8"},
                               {5, "/dev/sda6"},
                               NO_PART,
                               {6, "/dev/bootlogo_en"},
                               {7, "/dev/bootlogo_non"},
                               NO_PART,
                               {14, "/dev/sda5"},
                               NO_PART,
                               NO_PART},
                              nullptr};

// The only map that fills slot 13, the slot read with the tvconfig record, and its geometry is the
// only table with such a record. Slot 2 is empty although /dev/mtd2 is skipped in the numbering.
FLASH_LAYOUT_S s_stLayout6 = {1,
                              FLASH_TYPE_NAND,
                              0x8ff,
                              {NO_PART,
                               {0, "/dev/mtd1"},
                               NO_PART,
                               {2, "/dev/mtd3"},
                               {3, "/dev/mtd4"},
                               {4, "/dev/mtd5"},
                               {5, "/dev/mtd6"},
                               {9, "/dev/mtd7"},
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               {14, "/dev/mtd9"}},
                              nullptr};

// 128 MiB NAND, 128 KiB erase blocks, with slave-board partitions: the layout in force.
FLASH_LAYOUT_S s_stLayout7 = {1,
                              FLASH_TYPE_NAND,
                              0x7ff,
                              {NO_PART,
                               {0, "/dev/mtd1"},
                               {1, "/dev/mtd2"},
                               {2, "/dev/mtd3"},
                               {3, "/dev/mtd4"},
                               {4, "/dev/mtd5"},
                               {5, "/dev/mtd6"},
                               {9, "/dev/mtd8"},
                               {1, "/dev/mtd2"},
                               {7, "/dev/mtd2"},
                               {11, "/dev/mtd9"},
                               {12, "/dev/mtd10"},
                               {13, "/dev/mtd11"},
                               NO_PART},
                              nullptr};

// The values equal those of layout 0, yet it has to be an object of its own: FLASH_InitLayout
// writes the geometry pointer into the map, and the two ids have different tables (config starts
// at 0x200000 in one and at 0x340000 in the other).
FLASH_LAYOUT_S s_stLayout8 = {1,
                              FLASH_TYPE_NAND,
                              0xff,
                              {NO_PART,
                               {0, "/dev/mtd1"},
                               {1, "/dev/mtd2"},
                               {2, "/dev/mtd3"},
                               {3, "/dev/mtd4"},
                               {4, "/dev/mtd5"},
                               {5, "/dev/mtd6"},
                               {9, "/dev/mtd7"},
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART,
                               NO_PART},
                              nullptr};

// Geometry tables, in record order 0 to 17: name, offset, size, erase size, flag.
constexpr PART_INFO_S s_astPartInfo0[PART_INFO_COUNT] = {
    {"chip", 0x0, 0x8000000, 0x20000, 1},
    {"uboot", 0x0, 0xc0000, 0x20000, 1},
    {"env", 0xc0000, 0x80000, 0x20000, 1},
    {"config", 0x200000, 0x800000, 0x20000, 1},
    {"kernel", 0xa00000, 0x800000, 0x20000, 1},
    {"program", 0x1200000, 0x6880000, 0x20000, 1},
    {"ActiveX", 0x7b00000, 0x500000, 0x20000, 1},
    {"backenv", 0x7aa0000, 0x20000, 0x20000, 1},
    {"custom", 0x7ac0000, 0x40000, 0x20000, 1},
    NO_INFO,
    NO_INFO,
    NO_INFO,
    {"bootlogo_zh.gz", 0x1c0000, 0x40000, 0x20000, 0},
    {"bootlogo_en.gz", 0x180000, 0x40000, 0x20000, 0},
    {"bootlogo_non.gz", 0x140000, 0x40000, 0x20000, 0},
    NO_INFO,
    NO_INFO,
    {"erasecnt", 0x7a80000, 0x20000, 0x20000, 1},
};

// Records stand in a fixed order, not by address. From config on, the areas join without gaps as
// config, kernel, program, erasecnt, backenv, custom, ActiveX: config ends at 0x200000 + 0xa00000
// = 0xc00000, where kernel starts, and ActiveX ends at 0x7400000 + 0xc00000 = 0x8000000, the chip
// size. When one size changes, the neighbour's offset has to move with it.
constexpr PART_INFO_S s_astPartInfo1[PART_INFO_COUNT] = {
    {"chip", 0x0, 0x8000000, 0x20000, 1},
    {"uboot", 0x0, 0xc0000, 0x20000, 1},
    {"env", 0xc0000, 0x80000, 0x20000, 1},
    {"config", 0x200000, 0xa00000, 0x20000, 1},
    {"kernel", 0xc00000, 0x800000, 0x20000, 1},
    {"program", 0x1400000, 0x5f80000, 0x20000, 1},
    {"ActiveX", 0x7400000, 0xc00000, 0x20000, 1},
    {"backenv", 0x73a0000, 0x20000, 0x20000, 1},
    {"custom", 0x73c0000, 0x40000, 0x20000, 1},
    NO_INFO,
    NO_INFO,
    NO_INFO,
    {"bootlogo_zh.gz", 0x1c0000, 0x40000, 0x20000, 0},
    {"bootlogo_en.gz", 0x180000, 0x40000, 0x20000, 0},
    {"bootlogo_non.gz", 0x140000, 0x40000, 0x20000, 0},
    NO_INFO,
    NO_INFO,
    {"erasecnt", 0x7380000, 0x20000, 0x20000, 1},
};

// 16 MiB in 64 KiB erase blocks. The three logos lie inside the single block of env: 0x41000,
// 0x46000 and 0x4b000, each 0x5000 long, end at 0x50000, where env ends too. That leaves the first
// 0x1000 bytes outside the logos. Erasing the block for one logo clears the environment and the
// other two logos, so their contents have to be kept and written back.
constexpr PART_INFO_S s_astPartInfo2[PART_INFO_COUNT] = {
    {"chip", 0x0, 0x1000000, 0x10000, 1},
    {"uboot", 0x0, 0x40000, 0x10000, 1},
    {"env", 0x40000, 0x10000, 0x10000, 1},
    {"config", 0x50000, 0x60000, 0x10000, 1},
    {"kernel", 0xb0000, 0x1b0000, 0x10000, 1},
    {"program", 0x260000, 0xc80000, 0x10000, 1},
    {"ActiveX", 0xf00000, 0x100000, 0x10000, 1},
    {"backenv", 0xee0000, 0x10000, 0x10000, 1},
    {"custom", 0xef0000, 0x10000, 0x10000, 1},
    NO_INFO,
    NO_INFO,
    NO_INFO,
    {"bootlogo_zh.gz", 0x41000, 0x5000, 0x10000, 0},
    {"bootlogo_en.gz", 0x46000, 0x5000, 0x10000, 0},
    {"bootlogo_non.gz", 0x4b000, 0x5000, 0x10000, 0},
    NO_INFO,
    NO_INFO,
    NO_INFO,
};

// 32 MiB in 64 KiB erase blocks. Unlike in table 2, each logo has a whole block of its own, from
// 0x70000 to 0xa0000, so one can be erased without touching env or the others. The slave areas
// fill the end of the chip: program_slave runs from 0x1a00000 for 0x600000 bytes, up to 0x2000000.
constexpr PART_INFO_S s_astPartInfo3[PART_INFO_COUNT] = {
    {"chip", 0x0, 0x2000000, 0x10000, 1},
    {"uboot", 0x0, 0x60000, 0x10000, 1},
    {"env", 0x60000, 0x10000, 0x10000, 1},
    {"config", 0xa0000, 0x1d0000, 0x10000, 1},
    {"kernel", 0x270000, 0x300000, 0x10000, 1},
    {"program", 0x570000, 0xf50000, 0x10000, 1},
    {"ActiveX", 0x14e0000, 0x200000, 0x10000, 1},
    {"backenv", 0x14c0000, 0x10000, 0x10000, 1},
    {"custom", 0x14d0000, 0x10000, 0x10000, 1},
    {"uboot_slave", 0x16e0000, 0x20000, 0x10000, 1},
    {"kernel_slave", 0x1700000, 0x300000, 0x10000, 1},
    {"program_slave", 0x1a00000, 0x600000, 0x10000, 1},
    {"bootlogo_zh.gz", 0x70000, 0x10000, 0x10000, 1},
    {"bootlogo_en.gz", 0x80000, 0x10000, 0x10000, 1},
    {"bootlogo_non.gz", 0x90000, 0x10000, 0x10000, 1},
    NO_INFO,
    NO_INFO,
    NO_INFO,
};

// 8 MiB, with program reaching the end of the chip: 0x200000 + 0x600000 = 0x800000. Records 6 to
// 11 are empty, so FLASH_SlotPartSize gives 0 for the ActiveX and slave slots. The logos share the
// block of env as in table 2.
constexpr PART_INFO_S s_astPartInfo4[PART_INFO_COUNT] = {
    {"chip", 0x0, 0x800000, 0x10000, 1},
    {"uboot", 0x0, 0x40000, 0x10000, 1},
    {"env", 0x40000, 0x10000, 0x10000, 1},
    {"config", 0x50000, 0x60000, 0x10000, 1},
    {"kernel", 0xb0000, 0x150000, 0x10000, 1},
    {"program", 0x200000, 0x600000, 0x10000, 1},
    NO_INFO,
    NO_INFO,
    NO_INFO,
    NO_INFO,
    NO_INFO,
    NO_INFO,
    {"bootlogo_zh.gz", 0x41000, 0x5000, 0x10000, 0},
    {"bootlogo_en.gz", 0x46000, 0x5000, 0x10000, 0},
    {"bootlogo_non.gz", 0x4b000, 0x5000, 0x10000, 0},
    NO_INFO,
    NO_INFO,
    NO_INFO,
};

// The block-device layout: offsets and sizes on the disk.
constexpr PART_INFO_S s_astPartInfo5[PART_INFO_COUNT] = {
    {"ssd_or_emmc", 0x0, 0x0, 0x20000, 1},
    {"boot", 0x100000, 0x4000000, 0x20000, 1},
    {"env", 0x4100000, 0x100000, 0x20000, 1},
    {"cfg", 0x1c300000, 0x40000000, 0x20000, 1},
    {"kernel", 0x4200000, 0x8000000, 0x20000, 1},
    {"program", 0x80000000, 0x40000000, 0x20000, 1},
    {"ActiveX", 0x14300000, 0x8000000, 0x20000, 1},
    {"backenv", 0xc200000, 0x100000, 0x20000, 1},
    {"custom", 0x5c600000, 0x100000, 0x20000, 0},
    NO_INFO,
    {"kernel_slave", 0xc300000, 0x8000000, 0x20000, 1},
    NO_INFO,
    {"bootlogo_zh.gz", 0x5c400000, 0x100000, 0x20000, 0},
    {"bootlogo_en.gz", 0x5c300000, 0x100000, 0x20000, 0},
    {"bootlogo_non.gz", 0x5c500000, 0x100000, 0x20000, 0},
    NO_INFO,
    NO_INFO,
    NO_INFO,
};

// The chip record starts at 0x1c0000 instead of 0, and 0x1c0000 + 0x7e40000 gives the end,
// 0x8000000. Offsets are counted from the same origin as in the other tables, not from the start
// of this record. Record 2 is "fenv" here and "env" is record 15, so code that reads record 2 for
// the environment gets a different area than with most tables.
constexpr PART_INFO_S s_astPartInfo6[PART_INFO_COUNT] = {
    {"chip", 0x1c0000, 0x7e40000, 0x20000, 1},
    {"uboot", 0x1c0000, 0x480000, 0x20000, 1},
    {"fenv", 0x840000, 0x80000, 0x20000, 1},
    {"config", 0xa40000, 0x800000, 0x20000, 1},
    {"kernel", 0x1240000, 0x1200000, 0x20000, 1},
    {"program", 0x2440000, 0x4500000, 0x20000, 1},
    {"ActiveX", 0x7400000, 0xc00000, 0x20000, 1},
    {"backenv", 0x6960000, 0x20000, 0x20000, 1},
    {"custom", 0x7380000, 0x80000, 0x20000, 1},
    NO_INFO,
    NO_INFO,
    NO_INFO,
    {"bootlogo_zh.gz", 0x9c0000, 0x80000, 0x20000, 0},
    {"bootlogo_en.gz", 0x940000, 0x80000, 0x20000, 0},
    {"bootlogo_non.gz", 0x8c0000, 0x80000, 0x20000, 0},
    {"env", 0x640000, 0x200000, 0x20000, 1},
    {"tvconfig", 0x6980000, 0xa00000, 0x20000, 1},
    {"erasecnt", 0x6940000, 0x20000, 0x20000, 1},
};

// In slots that have a geometry record, the number of the mtd device in layout 7 equals the record
// number: slot 5 is /dev/mtd5 and record 5, slot 10 is /dev/mtd9 and record 9. Records 2 and 7,
// env and backenv, match ENV_DEV_MAIN and ENV_DEV_BACKUP in the same way, and both are 0x80000
// bytes, equal to ENV_SIZE_LARGE. The areas fill the chip without gaps, program_slave ending at
// 0x77c0000 + 0x840000 = 0x8000000.
constexpr PART_INFO_S s_astPartInfo7[PART_INFO_COUNT] = {
    {"chip", 0x0, 0x8000000, 0x20000, 1},
    {"uboot", 0x0, 0xc0000, 0x20000, 1},
    {"env", 0xc0000, 0x80000, 0x20000, 1},
    {"config", 0x2c0000, 0xa00000, 0x20000, 1},
    {"kernel", 0xcc0000, 0x800000, 0x20000, 1},
    {"program", 0x14c0000, 0x55e0000, 0x20000, 1},
    {"ActiveX", 0x6ac0000, 0x800000, 0x20000, 1},
    {"backenv", 0x72c0000, 0x80000, 0x20000, 1},
    {"custom", 0x7340000, 0x100000, 0x20000, 1},
    {"uboot_slave", 0x7440000, 0x80000, 0x20000, 1},
    {"kernel_slave", 0x74c0000, 0x300000, 0x20000, 1},
    {"program_slave", 0x77c0000, 0x840000, 0x20000, 1},
    {"bootlogo_zh.gz", 0x140000, 0x80000, 0x20000, 0},
    {"bootlogo_en.gz", 0x1c0000, 0x80000, 0x20000, 0},
    {"bootlogo_non.gz", 0x240000, 0x80000, 0x20000, 0},
    NO_INFO,
    NO_INFO,
    {"erasecnt", 0x6aa0000, 0x20000, 0x20000, 1},
};

// As in table 6, record 2 is "fenv" and "env" is record 15, here directly before it: 0xc0000 +
// 0x80000 = 0x140000. Program is the last area on the chip, behind ActiveX, erasecnt, backenv and
// custom, and ends at 0x1ec0000 + 0x6140000 = 0x8000000.
constexpr PART_INFO_S s_astPartInfo8[PART_INFO_COUNT] = {
    {"chip", 0x0, 0x8000000, 0x20000, 1},
    {"uboot", 0x0, 0xc0000, 0x20000, 1},
    {"fenv", 0x140000, 0x80000, 0x20000, 1},
    {"config", 0x340000, 0xa00000, 0x20000, 1},
    {"kernel", 0xd40000, 0x800000, 0x20000, 1},
    {"program", 0x1ec0000, 0x6140000, 0x20000, 1},
    {"ActiveX", 0x1540000, 0x7e0000, 0x20000, 1},
    {"backenv", 0x1d40000, 0x80000, 0x20000, 1},
    {"custom", 0x1dc0000, 0x100000, 0x20000, 1},
    NO_INFO,
    NO_INFO,
    NO_INFO,
    {"bootlogo_zh.gz", 0x1c0000, 0x80000, 0x20000, 0},
    {"bootlogo_en.gz", 0x240000, 0x80000, 0x20000, 0},
    {"bootlogo_non.gz", 0x2c0000, 0x80000, 0x20000, 0},
    {"env", 0xc0000, 0x80000, 0x20000, 1},
    NO_INFO,
    {"erasecnt", 0x1d20000, 0x20000, 0x20000, 1},
};

// The geometry record each slot is read with (-1: none).
constexpr int s_aiSlotPartInfo[PART_SLOT_COUNT] = {
    -1,
    PART_INFO_UBOOT,
    -1,
    PART_INFO_CONFIG,
    PART_INFO_KERNEL,
    PART_INFO_PROGRAM,
    PART_INFO_ACTIVEX,
    -1,
    -1,
    -1,
    PART_INFO_SLAVE_UBOOT,
    PART_INFO_SLAVE_KERNEL,
    PART_INFO_SLAVE_PROGRAM,
    PART_INFO_TVCONFIG,
};

}  // namespace

// The entries are const but the maps they point to are not, because FLASH_InitLayout fills in the
// geometry pointer. The lookup compares ids and does not index, so the order of entries does not
// matter as long as each id occurs once.
const FLASH_LAYOUT_DIR_S g_astFlashLayoutDir[FLASH_LAYOUT_COUNT] = {
    {0, &s_stLayout0}, {1, &s_stLayout1}, {2, &s_stLayout2}, {3, &s_stLayout3}, {4, &s_stLayout4},
    {5, &s_stLayout5}, {6, &s_stLayout6}, {7, &s_stLayout7}, {8, &s_stLayout8},
};

// Has to carry the same ids as g_astFlashLayoutDir: an id found in only one of the two makes
// FLASH_InitLayout fail. If FLASH_LAYOUT_COUNT grows without new entries, the added ones are zero
// and the new id is not found.
const PART_INFO_DIR_S g_astPartInfoDir[FLASH_LAYOUT_COUNT] = {
    {0, s_astPartInfo0}, {1, s_astPartInfo1}, {2, s_astPartInfo2}, {3, s_astPartInfo3}, {4, s_astPartInfo4},
    {5, s_astPartInfo5}, {6, s_astPartInfo6}, {7, s_astPartInfo7}, {8, s_astPartInfo8},
};

// Hands out the directory entry, not the map itself, so the caller follows pstLayout. The entry is
// static and must not be freed.
const FLASH_LAYOUT_DIR_S* FLASH_GetLayout(uint32_t ulLayoutId) {
    for (const FLASH_LAYOUT_DIR_S& stEntry : g_astFlashLayoutDir) {
        if (stEntry.ulLayoutId == ulLayoutId) {
            return &stEntry;
        }
    }
    return nullptr;
}

// The counterpart of FLASH_GetLayout for geometry. The id is the only link between a map and its
// table until FLASH_InitLayout joins them.
const PART_INFO_DIR_S* FLASH_GetPartInfo(uint32_t ulLayoutId) {
    for (const PART_INFO_DIR_S& stEntry : g_astPartInfoDir) {
        if (stEntry.ulLayoutId == ulLayoutId) {
            return &stEntry;
        }
    }
    return nullptr;
}

// Both lookups come before the first write, so on -1 neither the map nor *ppstLayout has changed.
// A repeated call stores the same pointers again. It has to run before partition sizes are asked
// for.
int FLASH_InitLayout(const FLASH_LAYOUT_S** ppstLayout) {
    const FLASH_LAYOUT_DIR_S* pstMap = FLASH_GetLayout(FLASH_LAYOUT_IN_FORCE);
    if (pstMap == nullptr) {
        return -1;
    }
    const PART_INFO_DIR_S* pstInfo = FLASH_GetPartInfo(FLASH_LAYOUT_IN_FORCE);
    if (pstInfo == nullptr) {
        return -1;
    }
    // Each map starts with a null geometry pointer. Only the map in force is bound here; the
    // others keep null, and FLASH_SlotPartSize gives 0 for them.
    pstMap->pstLayout->pstPartInfo = pstInfo->pstPartInfo;
    *ppstLayout = pstMap->pstLayout;
    return 0;
}

uint32_t FLASH_SupportMask(const FLASH_LAYOUT_S* pstLayout) {
    return pstLayout != nullptr ? pstLayout->ulSupportMask : 0;
}

// -1 covers both a slot number out of range and a slot without a record, such as 0 or 2. The
// parameter is unsigned, so a negative number passed in becomes a large one and the upper bound
// catches it.
int FLASH_SlotPartInfo(uint32_t ulSlot) {
    if (ulSlot >= PART_SLOT_COUNT) {
        return -1;
    }
    return s_aiSlotPartInfo[ulSlot];
}

// Goes from slot to record to size. With layout 7 bound, slot 5 leads to the program record and
// gives 0x55e0000; slot 2 has no record and gives 0. An empty record also gives 0, so 0 means that
// no size is known, not that the partition has no device.
uint32_t FLASH_SlotPartSize(const FLASH_LAYOUT_S* pstLayout, uint32_t ulSlot) {
    int iRecord = FLASH_SlotPartInfo(ulSlot);
    // The record number is tested before it is used as an index, since -1 would read in front of
    // the table.
    if (pstLayout == nullptr || pstLayout->pstPartInfo == nullptr || iRecord < 0) {
        return 0;
    }
    return pstLayout->pstPartInfo[iRecord].ulSize;
}
