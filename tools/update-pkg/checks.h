// What a device of a partition layout meets when it installs a package: sizes against partitions, the
// page form of the images written with "nandwrite -o", the entries' places in the file, the board types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "finding.h"
#include "flash/layout.h"
#include "package/package.h"

// The device a package is checked for.
struct PKG_TARGET_S {
    uint32_t ulLayout = FLASH_LAYOUT_IN_FORCE;
    std::string strRootfs = "yaffs2";  // yaffs2, jffs2, squashfs or ubi, as the kernel command line names it
};

// The root file systems a target may name, in the order the help lists them.
const std::vector<std::string>& PKG_RootfsNames();

// NAND page and out-of-band sizes of a layout's chip; false when the layout's chip is not one the tool knows
// (NOR, or a NAND chip of other erase blocks).
bool PKG_PageGeometry(uint32_t ulLayout, uint32_t* pulPage, uint32_t* pulOob);

// Board types known for a layout, as /proc/board_type of such a device reads.
std::vector<std::string> PKG_LayoutBoards(uint32_t ulLayout);

// Findings for the device: errors (the device would refuse or half-apply the package) and warnings (it
// accepts the package, but part of it is never used or the text is not what a reader expects). One line
// each, naming the entry. vecTable holds the entries as read (absent ones with length 0).
void PKG_CheckForDevice(const std::vector<UPDATE_FILE_STRUCT_S>& vecTable, uint64_t ullFileSize,
                        const std::vector<std::string>& vecBoards, const PKG_TARGET_S& stTarget,
                        std::vector<PKG_FINDING_S>* pvecErrors, std::vector<PKG_FINDING_S>* pvecWarnings);

// The public version against the device's version grammar: an error when the device would read it as invalid
// and so refuse the package as not newer than its own (a text ending in 'T' always passes there).
void PKG_CheckPublicVersion(const std::string& strVersion, std::vector<PKG_FINDING_S>* pvecErrors);
