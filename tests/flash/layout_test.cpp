// Checks every built-in partition map and geometry table against the documented tables.
#include "flash/layout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The slot table as documented: one row per slot, one cell per layout 0..8,
// "-" for index 0 without a node, otherwise "<index> <node>".
const char* const kSlotRows[PART_SLOT_COUNT] = {
    "- | - | - | - | - | 0 /dev/parttable | - | - | -",
    "0 /dev/mtd1 | 0 /dev/mtd1 | 0 /dev/mtd1 | 0 /dev/mtd1 | 0 /dev/mtd1 | 1 /dev/sda1 | 0 /dev/mtd1 | 0 "
    "/dev/mtd1 | 0 /dev/mtd1",
    "1 /dev/mtd2 | 1 /dev/mtd2 | 1 /dev/mtd2 | 1 /dev/mtd2 | 1 /dev/mtd2 | 10 /dev/bootlogo_zh | - | 1 "
    "/dev/mtd2 | 1 /dev/mtd2",
    "2 /dev/mtd3 | 2 /dev/mtd3 | 2 /dev/mtd3 | 2 /dev/mtd3 | 2 /dev/mtd3 | 2 /dev/sda7 | 2 /dev/mtd3 | 2 "
    "/dev/mtd3 | 2 /dev/mtd3",
    "3 /dev/mtd4 | 3 /dev/mtd4 | 3 /dev/mtd4 | 3 /dev/mtd4 | 3 /dev/mtd4 | 3 /dev/sda3 | 3 /dev/mtd4 | 3 "
    "/dev/mtd4 | 3 /dev/mtd4",
    "4 /dev/mtd5 | 4 /dev/mtd5 | 4 /dev/mtd5 | 4 /dev/mtd5 | 4 /dev/mtd5 | 4 /dev/sda8 | 4 /dev/mtd5 | 4 "
    "/dev/mtd5 | 4 /dev/mtd5",
    "5 /dev/mtd6 | - | 5 /dev/mtd6 | 5 /dev/mtd6 | 5 /dev/mtd7 | 5 /dev/sda6 | 5 /dev/mtd6 | 5 /dev/mtd6 | 5 "
    "/dev/mtd6",
    "9 /dev/mtd7 | 9 /dev/mtd6 | 9 /dev/mtd7 | 9 /dev/mtd8 | 9 /dev/mtd8 | - | 9 /dev/mtd7 | 9 /dev/mtd8 | 9 "
    "/dev/mtd7",
    "- | - | - | 1 /dev/mtd2 | 1 /dev/mtd2 | 6 /dev/bootlogo_en | - | 1 /dev/mtd2 | -",
    "- | - | - | 7 /dev/mtd2 | 7 /dev/mtd2 | 7 /dev/bootlogo_non | - | 7 /dev/mtd2 | -",
    "- | - | - | 11 /dev/mtd9 | - | - | - | 11 /dev/mtd9 | -",
    "- | - | - | 12 /dev/mtd10 | - | 14 /dev/sda5 | - | 12 /dev/mtd10 | -",
    "- | - | - | 13 /dev/mtd11 | - | - | - | 13 /dev/mtd11 | -",
    "- | - | - | - | - | - | 14 /dev/mtd9 | - | -",
};

// The expected head of a layout; the fields are compared with ulAttr, ulFlashType and
// ulSupportMask in that order.
struct Header {
    uint32_t attr, type, mask;
};
// The position in this array is the layout id, so the entries must stay in id order. Layout 6 is
// the one whose mask has bit 0x800, and also the one with a node in the last slot row.
const Header kHeaders[FLASH_LAYOUT_COUNT] = {
    {1, 2, 0xff},   {1, 2, 0x1f},  {1, 2, 0x1f},  {0, 1, 0x7ff}, {1, 1, 0xff},
    {1, 1, 0x107f}, {1, 2, 0x8ff}, {1, 2, 0x7ff}, {1, 2, 0xff},
};

// Geometry as documented: records "<index> "<name>" <offset>/<size>" separated by ';', the
// erase size of the table, and which record indices carry flag 0 (all others carry 1).
struct Geometry {
    // Indices left out of the text stand for empty records, which the test expects to be zero in
    // every field.
    const char* records;
    uint32_t erase;
    std::vector<int> flagZero;
};
// Entries are in layout id order. Neighbouring partitions can be checked by adding offset and
// size: in layout 7 the kernel starts at 0xcc0000 and is 0x800000 long, so it ends at 0x14c0000,
// where the program starts. Record 0 overlaps the others there, as it spans the whole chip.
const Geometry kGeometry[FLASH_LAYOUT_COUNT] = {
    {"0 \"chip\" 0x0/0x8000000; 1 \"uboot\" 0x0/0xc0000; 2 \"env\" 0xc0000/0x80000; 3 \"config\" "
     "0x200000/0x800000; 4 \"kernel\" 0xa00000/0x800000; 5 \"program\" 0x1200000/0x6880000; 6 \"ActiveX\" "
     "0x7b00000/0x500000; 7 \"backenv\" 0x7aa0000/0x20000; 8 \"custom\" 0x7ac0000/0x40000; 12 "
     "\"bootlogo_zh.gz\" 0x1c0000/0x40000; 13 \"bootlogo_en.gz\" 0x180000/0x40000; 14 \"bootlogo_non.gz\" "
     "0x140000/0x40000; 17 \"erasecnt\" 0x7a80000/0x20000",
     0x20000,
     {12, 13, 14}},
    {"0 \"chip\" 0x0/0x8000000; 1 \"uboot\" 0x0/0xc0000; 2 \"env\" 0xc0000/0x80000; 3 \"config\" "
     "0x200000/0xa00000; 4 \"kernel\" 0xc00000/0x800000; 5 \"program\" 0x1400000/0x5f80000; 6 \"ActiveX\" "
     "0x7400000/0xc00000; 7 \"backenv\" 0x73a0000/0x20000; 8 \"custom\" 0x73c0000/0x40000; 12 "
     "\"bootlogo_zh.gz\" 0x1c0000/0x40000; 13 \"bootlogo_en.gz\" 0x180000/0x40000; 14 \"bootlogo_non.gz\" "
     "0x140000/0x40000; 17 \"erasecnt\" 0x7380000/0x20000",
     0x20000,
     {12, 13, 14}},
    {"0 \"chip\" 0x0/0x1000000; 1 \"uboot\" 0x0/0x40000; 2 \"env\" 0x40000/0x10000; 3 \"config\" "
     "0x50000/0x60000; 4 \"kernel\" 0xb0000/0x1b0000; 5 \"program\" 0x260000/0xc80000; 6 \"ActiveX\" "
     "0xf00000/0x100000; 7 \"backenv\" 0xee0000/0x10000; 8 \"custom\" 0xef0000/0x10000; 12 "
     "\"bootlogo_zh.gz\" 0x41000/0x5000; 13 \"bootlogo_en.gz\" 0x46000/0x5000; 14 \"bootlogo_non.gz\" "
     "0x4b000/0x5000",
     0x10000,
     {12, 13, 14}},
    {"0 \"chip\" 0x0/0x2000000; 1 \"uboot\" 0x0/0x60000; 2 \"env\" 0x60000/0x10000; 3 \"config\" "
     "0xa0000/0x1d0000; 4 \"kernel\" 0x270000/0x300000; 5 \"program\" 0x570000/0xf50000; 6 \"ActiveX\" "
     "0x14e0000/0x200000; 7 \"backenv\" 0x14c0000/0x10000; 8 \"custom\" 0x14d0000/0x10000; 9 "
     "\"uboot_slave\" 0x16e0000/0x20000; 10 \"kernel_slave\" 0x1700000/0x300000; 11 \"program_slave\" "
     "0x1a00000/0x600000; 12 \"bootlogo_zh.gz\" 0x70000/0x10000; 13 \"bootlogo_en.gz\" 0x80000/0x10000; 14 "
     "\"bootlogo_non.gz\" 0x90000/0x10000",
     0x10000,
     {}},
    {"0 \"chip\" 0x0/0x800000; 1 \"uboot\" 0x0/0x40000; 2 \"env\" 0x40000/0x10000; 3 \"config\" "
     "0x50000/0x60000; 4 \"kernel\" 0xb0000/0x150000; 5 \"program\" 0x200000/0x600000; 12 "
     "\"bootlogo_zh.gz\" 0x41000/0x5000; 13 \"bootlogo_en.gz\" 0x46000/0x5000; 14 \"bootlogo_non.gz\" "
     "0x4b000/0x5000",
     0x10000,
     {12, 13, 14}},
    {"0 \"ssd_or_emmc\" 0x0/0x0; 1 \"boot\" 0x100000/0x4000000; 2 \"env\" 0x4100000/0x100000; 3 \"cfg\" "
     "0x1c300000/0x40000000; 4 \"kernel\" 0x4200000/0x8000000; 5 \"program\" 0x80000000/0x40000000; 6 "
     "\"ActiveX\" 0x14300000/0x8000000; 7 \"backenv\" 0xc200000/0x100000; 8 \"custom\" 0x5c600000/0x100000; "
     "10 \"kernel_slave\" 0xc300000/0x8000000; 12 \"bootlogo_zh.gz\" 0x5c400000/0x100000; 13 "
     "\"bootlogo_en.gz\" 0x5c300000/0x100000; 14 \"bootlogo_non.gz\" 0x5c500000/0x100000",
     0x20000,
     {8, 12, 13, 14}},
    {"0 \"chip\" 0x1c0000/0x7e40000; 1 \"uboot\" 0x1c0000/0x480000; 2 \"fenv\" 0x840000/0x80000; 3 "
     "\"config\" "
     "0xa40000/0x800000; 4 \"kernel\" 0x1240000/0x1200000; 5 \"program\" 0x2440000/0x4500000; 6 \"ActiveX\" "
     "0x7400000/0xc00000; 7 \"backenv\" 0x6960000/0x20000; 8 \"custom\" 0x7380000/0x80000; 12 "
     "\"bootlogo_zh.gz\" 0x9c0000/0x80000; 13 \"bootlogo_en.gz\" 0x940000/0x80000; 14 \"bootlogo_non.gz\" "
     "0x8c0000/0x80000; 15 \"env\" 0x640000/0x200000; 16 \"tvconfig\" 0x6980000/0xa00000; 17 \"erasecnt\" "
     "0x6940000/0x20000",
     0x20000,
     {12, 13, 14}},
    {"0 \"chip\" 0x0/0x8000000; 1 \"uboot\" 0x0/0xc0000; 2 \"env\" 0xc0000/0x80000; 3 \"config\" "
     "0x2c0000/0xa00000; 4 \"kernel\" 0xcc0000/0x800000; 5 \"program\" 0x14c0000/0x55e0000; 6 \"ActiveX\" "
     "0x6ac0000/0x800000; 7 \"backenv\" 0x72c0000/0x80000; 8 \"custom\" 0x7340000/0x100000; 9 "
     "\"uboot_slave\" 0x7440000/0x80000; 10 \"kernel_slave\" 0x74c0000/0x300000; 11 \"program_slave\" "
     "0x77c0000/0x840000; 12 \"bootlogo_zh.gz\" 0x140000/0x80000; 13 \"bootlogo_en.gz\" 0x1c0000/0x80000; 14 "
     "\"bootlogo_non.gz\" 0x240000/0x80000; 17 \"erasecnt\" 0x6aa0000/0x20000",
     0x20000,
     {12, 13, 14}},
    {"0 \"chip\" 0x0/0x8000000; 1 \"uboot\" 0x0/0xc0000; 2 \"fenv\" 0x140000/0x80000; 3 \"config\" "
     "0x340000/0xa00000; 4 \"kernel\" 0xd40000/0x800000; 5 \"program\" 0x1ec0000/0x6140000; 6 \"ActiveX\" "
     "0x1540000/0x7e0000; 7 \"backenv\" 0x1d40000/0x80000; 8 \"custom\" 0x1dc0000/0x100000; 12 "
     "\"bootlogo_zh.gz\" 0x1c0000/0x80000; 13 \"bootlogo_en.gz\" 0x240000/0x80000; 14 \"bootlogo_non.gz\" "
     "0x2c0000/0x80000; 15 \"env\" 0xc0000/0x80000; 17 \"erasecnt\" 0x1d20000/0x20000",
     0x20000,
     {12, 13, 14}},
};

// Cuts the text at the separator and trims spaces at both ends of each piece, keeping those
// inside: "- | 0 /dev/mtd1" gives "-" and "0 /dev/mtd1". A separator at the very end adds no empty
// piece, because getline finds nothing after it.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, sep)) {
        size_t b = item.find_first_not_of(' ');
        size_t e = item.find_last_not_of(' ');
        // A blank piece has no first character to start from, so it becomes an empty string
        // instead of reaching substr with npos.
        out.push_back(b == std::string::npos ? "" : item.substr(b, e - b + 1));
    }
    return out;
}

struct Record {
    // Zero offset and size cannot stand for a missing record: record 0 of layout 5 is 0x0/0x0 and
    // yet is present, with its erase size and flag set.
    bool present = false;
    std::string name;
    uint32_t offset = 0, size = 0;
};

// Turns one geometry text into a table indexed by record number. The vector has its full length
// from the start, so skipped numbers remain as records that are not present.
std::vector<Record> ParseGeometry(const char* text) {
    std::vector<Record> records(PART_INFO_COUNT);
    for (const std::string& item : Split(text, ';')) {
        // The index starts out of range, so a piece whose number cannot be read is skipped below
        // instead of landing in record 0.
        int index = -1;
        char name[32] = {};
        unsigned offset = 0, size = 0;
        // The name is read up to the closing quote, at most 31 characters plus the terminator, and
        // %x accepts the 0x prefix. A well-formed piece such as 4 "kernel" 0xcc0000/0x800000 gives
        // four values.
        EXPECT_EQ(4, sscanf(item.c_str(), "%d \"%31[^\"]\" %x/%x", &index, name, &offset, &size)) << item;
        EXPECT_TRUE(index >= 0 && index < PART_INFO_COUNT) << item;
        // EXPECT_TRUE reports a bad index but lets the code run on, so this check is what keeps
        // the write below inside the vector.
        if (index < 0 || index >= PART_INFO_COUNT) {
            continue;
        }
        records[index] = {true, name, offset, size};
    }
    return records;
}

// Returns the built-in layout itself and not a copy, so tests can compare its address. An unknown
// id gives null.
const FLASH_LAYOUT_S* Layout(uint32_t id) {
    const FLASH_LAYOUT_DIR_S* entry = FLASH_GetLayout(id);
    return entry == nullptr ? nullptr : entry->pstLayout;
}

// From here on the plain name Geometry means this function, which hides the struct of the same
// name. That is why kGeometry has to be declared above it.
const PART_INFO_S* Geometry(uint32_t id) {
    const PART_INFO_DIR_S* entry = FLASH_GetPartInfo(id);
    return entry == nullptr ? nullptr : entry->pstPartInfo;
}

TEST(LayoutTables, HeadersAndEverySlotOfEveryLayout) {
    for (uint32_t id = 0; id < FLASH_LAYOUT_COUNT; ++id) {
        const FLASH_LAYOUT_S* layout = Layout(id);
        // This stops the test at a missing layout; the slot loop below dereferences every layout
        // without asking again.
        ASSERT_NE(nullptr, layout) << "layout " << id;
        EXPECT_EQ(kHeaders[id].attr, layout->ulAttr) << "layout " << id;
        EXPECT_EQ(kHeaders[id].type, layout->ulFlashType) << "layout " << id;
        EXPECT_EQ(kHeaders[id].mask, layout->ulSupportMask) << "layout " << id;
    }
    for (uint32_t slot = 0; slot < PART_SLOT_COUNT; ++slot) {
        // A row belongs to one slot and its cells run across the layouts, so the cell number is
        // the layout id.
        std::vector<std::string> cells = Split(kSlotRows[slot], '|');
        // A lost or extra bar in a row would shift cells to the wrong layout or read past the end,
        // so the count is checked first.
        ASSERT_EQ(size_t{FLASH_LAYOUT_COUNT}, cells.size()) << "slot " << slot;
        for (uint32_t id = 0; id < FLASH_LAYOUT_COUNT; ++id) {
            const FLASH_PART_S& part = Layout(id)->astPart[slot];
            SCOPED_TRACE("layout " + std::to_string(id) + " slot " + std::to_string(slot));
            // A dash demands both index 0 and a null node. An index of 0 alone is no sign of an
            // empty slot: the cell "0 /dev/mtd1" has it too.
            if (cells[id] == "-") {
                EXPECT_EQ(0u, part.ulImageIndex);
                EXPECT_EQ(nullptr, part.pszDev);
                continue;
            }
            unsigned index = 0;
            char node[32] = {};
            // A cell such as "10 /dev/bootlogo_zh" splits into the number 10 and the node. Both
            // values must be read before they are compared.
            ASSERT_EQ(2, sscanf(cells[id].c_str(), "%u %31s", &index, node));
            EXPECT_EQ(index, part.ulImageIndex);
            ASSERT_NE(nullptr, part.pszDev);
            EXPECT_STREQ(node, part.pszDev);
        }
    }
}

TEST(LayoutTables, EveryGeometryRecordOfEveryLayout) {
    for (uint32_t id = 0; id < FLASH_LAYOUT_COUNT; ++id) {
        const PART_INFO_S* table = Geometry(id);
        ASSERT_NE(nullptr, table) << "layout " << id;
        std::vector<Record> expected = ParseGeometry(kGeometry[id].records);
        for (int i = 0; i < PART_INFO_COUNT; ++i) {
            SCOPED_TRACE("layout " + std::to_string(id) + " record " + std::to_string(i));
            const PART_INFO_S& got = table[i];
            // The name field is NUL-padded to its full width.
            char padded[PART_NAME_LEN] = {};
            if (expected[i].present) {
                // The name must be shorter than the field, which keeps the copy in bounds and
                // leaves at least one NUL after it.
                ASSERT_LT(expected[i].name.size(), sizeof padded);
                memcpy(padded, expected[i].name.data(), expected[i].name.size());
                // The flag is expected to be 0 if this record's index is in the layout's flagZero
                // list and 1 otherwise. Layout 3 has an empty list, so its listed records all
                // carry 1.
                bool zero = false;
                for (int z : kGeometry[id].flagZero) {
                    zero = zero || z == i;
                }
                EXPECT_EQ(expected[i].offset, got.ulOffset);
                EXPECT_EQ(expected[i].size, got.ulSize);
                EXPECT_EQ(kGeometry[id].erase, got.ulEraseSize);
                EXPECT_EQ(zero ? 0u : 1u, got.ulFlag);
            } else {
                // Records missing from the text must be zero throughout, the erase size included,
                // although the listed ones share the table's value.
                EXPECT_EQ(0u, got.ulOffset);
                EXPECT_EQ(0u, got.ulSize);
                EXPECT_EQ(0u, got.ulEraseSize);
                EXPECT_EQ(0u, got.ulFlag);
            }
            // Comparing the whole field also catches stray bytes after the terminator, which a
            // string comparison would miss. For an absent record the expected name is all NULs.
            EXPECT_EQ(0, memcmp(padded, got.szName, sizeof padded));
        }
    }
}

TEST(LayoutTables, DirectoriesAreInIdOrderAndUnknownIdsYieldNone) {
    for (uint32_t id = 0; id < FLASH_LAYOUT_COUNT; ++id) {
        EXPECT_EQ(id, g_astFlashLayoutDir[id].ulLayoutId);
        EXPECT_EQ(id, g_astPartInfoDir[id].ulLayoutId);
        // The addresses are compared, so a lookup has to return the directory entry itself and not
        // an equal copy.
        EXPECT_EQ(&g_astFlashLayoutDir[id], FLASH_GetLayout(id));
        EXPECT_EQ(&g_astPartInfoDir[id], FLASH_GetPartInfo(id));
    }
    // 9 is the first id past the last layout, and 0xffffffff would turn into -1 if the lookup
    // handled ids as signed numbers.
    for (uint32_t id : {9u, 10u, 0xffffffffu}) {
        EXPECT_EQ(nullptr, FLASH_GetLayout(id)) << id;
        EXPECT_EQ(nullptr, FLASH_GetPartInfo(id)) << id;
    }
}

TEST(LayoutBinding, BindsTheNandLayoutWithItsGeometry) {
    const FLASH_LAYOUT_S* bound = nullptr;
    ASSERT_EQ(0, FLASH_InitLayout(&bound));
    // The same address is expected, so binding hands out the built-in layout 7 itself.
    ASSERT_EQ(Layout(7), bound);
    // The geometry is attached to that shared layout, so the change stays visible to whatever
    // reads layout 7 afterwards.
    EXPECT_EQ(Geometry(7), bound->pstPartInfo);
    EXPECT_EQ(uint32_t{FLASH_TYPE_NAND}, bound->ulFlashType);
    EXPECT_EQ(0x7ffu, bound->ulSupportMask);
    EXPECT_EQ(0u, bound->ulSupportMask & 0x800u);
    // The other maps carry no geometry of their own.
    for (uint32_t id = 0; id < FLASH_LAYOUT_COUNT; ++id) {
        // Layout 7 is left out because binding has set its geometry pointer. Code that needs sizes
        // from another map has to attach a geometry first, as the last test does on a copy.
        if (id != 7) {
            EXPECT_EQ(nullptr, Layout(id)->pstPartInfo) << id;
        }
    }
}

// One expected slot of the bound layout. A null dev means a slot without a node, and size 0 means
// that no partition size is available for it.
struct SlotCase {
    uint32_t slot;
    const char* dev;
    uint32_t index;
    uint32_t size;
};

TEST(LayoutBinding, SlotsOfTheBoundLayoutGiveNodeIndexAndSize) {
    const FLASH_LAYOUT_S* bound = nullptr;
    ASSERT_EQ(0, FLASH_InitLayout(&bound));
    // The image index is not the geometry record's number. The slave u-boot slot has image index
    // 11, while its size 0x80000 is that of record 9 in layout 7; the kernel has index 3 and the
    // size of record 4.
    const SlotCase cases[] = {
        {PART_SLOT_UBOOT, "/dev/mtd1", 0, 0xc0000},
        {PART_SLOT_CONFIG, "/dev/mtd3", 2, 0xa00000},
        {PART_SLOT_KERNEL, "/dev/mtd4", 3, 0x800000},
        {PART_SLOT_PROGRAM, "/dev/mtd5", 4, 0x55e0000},
        {PART_SLOT_ACTIVEX, "/dev/mtd6", 5, 0x800000},
        {PART_SLOT_SLAVE_UBOOT, "/dev/mtd9", 11, 0x80000},
        {PART_SLOT_SLAVE_KERNEL, "/dev/mtd10", 12, 0x300000},
        {PART_SLOT_SLAVE_PROGRAM, "/dev/mtd11", 13, 0x840000},
        {PART_SLOT_TVCONFIG, nullptr, 0, 0},
        // Slots read without a geometry record.
        {PART_SLOT_DEVICE, nullptr, 0, 0},
        {PART_SLOT_ENV, "/dev/mtd2", 1, 0},
        {PART_SLOT_CUSTOM, "/dev/mtd8", 9, 0},
        {PART_SLOT_LOGO_NON, "/dev/mtd2", 7, 0},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.slot);
        const FLASH_PART_S& part = bound->astPart[c.slot];
        if (c.dev == nullptr) {
            EXPECT_EQ(nullptr, part.pszDev);
        } else {
            ASSERT_NE(nullptr, part.pszDev);
            EXPECT_STREQ(c.dev, part.pszDev);
        }
        EXPECT_EQ(c.index, part.ulImageIndex);
        // A node alone does not guarantee a size: the env and custom slots give 0 although layout
        // 7 lists records named "env" and "custom" with sizes of their own.
        EXPECT_EQ(c.size, FLASH_SlotPartSize(bound, c.slot));
    }
    // PART_SLOT_COUNT is the first number past the last slot. Like a null layout, it must give 0
    // and not a read outside the tables.
    EXPECT_EQ(0u, FLASH_SlotPartSize(bound, PART_SLOT_COUNT));
    EXPECT_EQ(0u, FLASH_SlotPartSize(nullptr, PART_SLOT_KERNEL));
}

TEST(LayoutBinding, SlaveSizeIsZeroWhereTheRecordIsEmpty) {
    // Layout 0 with its own geometry: no slave partitions.
    FLASH_LAYOUT_S copy = *Layout(0);
    // The geometry is attached to the local copy, because the built-in layout 0 must keep its null
    // pointer for the binding test.
    copy.pstPartInfo = Geometry(0);
    // Layout 0 lists no records 9 to 11, so these three sizes come out as 0, while the config slot
    // gives 0x800000 from record 3.
    EXPECT_EQ(0u, FLASH_SlotPartSize(&copy, PART_SLOT_SLAVE_UBOOT));
    EXPECT_EQ(0u, FLASH_SlotPartSize(&copy, PART_SLOT_SLAVE_KERNEL));
    EXPECT_EQ(0u, FLASH_SlotPartSize(&copy, PART_SLOT_SLAVE_PROGRAM));
    EXPECT_EQ(0x800000u, FLASH_SlotPartSize(&copy, PART_SLOT_CONFIG));
    // Layout 6 has the TV configuration partition.
    copy = *Layout(6);
    // Assigning layout 6 replaced the whole struct, the geometry pointer included, so it has to be
    // set again. The size expected below is that of record 16, "tvconfig".
    copy.pstPartInfo = Geometry(6);
    EXPECT_EQ(0xa00000u, FLASH_SlotPartSize(&copy, PART_SLOT_TVCONFIG));
}

}  // namespace
