// A bound copy of the layout in force, a sub-image table, and the list of what the device saw.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flash/layout.h"
#include "package/package.h"

namespace flash_fixture {

// What the device saw, in order: its tools' lines, "rate N" (flash_board.h), or a recorded write
// ("write DEV FILE size=.. type=.. off=.. len=.. flash=..", Write below).
inline std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
}
// The device whose write fails, and the result it fails with.
inline std::string& FailingDev() {
    static std::string dev;
    return dev;
}
constexpr int kWriteFailure = 7;

// The write of entry i of the table: offset 4096 + 1000 i, length 100 + i, flash offset 0x20000 i.
inline std::string Write(const char* pszDev, uint32_t ulSize, uint32_t ulIndex) {
    char sz[256];
    snprintf(sz, sizeof(sz), "write %s /pkg/Program.bin size=0x%x type=2 off=%u len=%u flash=0x%x", pszDev,
             ulSize, 4096 + 1000 * ulIndex, 100 + ulIndex, 0x20000 * ulIndex);
    return sz;
}

struct Fixture {
    FLASH_LAYOUT_S stLayout{};
    PART_INFO_S astInfo[PART_INFO_COUNT]{};
    UPDATE_FILE_STRUCT_S astFiles[UPDATE_PKG_TABLE_MIN_ENTRIES]{};
    uint32_t ulFlags = 0;                         // the step's component bits
    const char* pszBinFile = "/pkg/Program.bin";  // the package

    // Layout 7 with its geometry table; without slave partitions when bNoSlaves.
    explicit Fixture(bool bNoSlaves = false) {
        stLayout = *FLASH_GetLayout(FLASH_LAYOUT_IN_FORCE)->pstLayout;
        memcpy(astInfo, FLASH_GetPartInfo(FLASH_LAYOUT_IN_FORCE)->pstPartInfo, sizeof(astInfo));
        if (bNoSlaves) {
            for (uint32_t i : {PART_INFO_SLAVE_UBOOT, PART_INFO_SLAVE_KERNEL, PART_INFO_SLAVE_PROGRAM}) {
                astInfo[i] = PART_INFO_S{};
            }
        }
        stLayout.pstPartInfo = astInfo;
        for (uint32_t i = 0; i < UPDATE_PKG_TABLE_MIN_ENTRIES; ++i) {
            snprintf(astFiles[i].FileName, sizeof(astFiles[i].FileName), "image%u", i);
            astFiles[i].FileOffset = 4096 + 1000 * i;
            astFiles[i].FileLength = 100 + i;
            astFiles[i].FlashOffset = 0x20000 * i;
        }
        Events().clear();
        FailingDev().clear();
    }
};

}  // namespace flash_fixture
