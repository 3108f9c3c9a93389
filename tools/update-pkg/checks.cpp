// Package checks against the partition maps and the flash writer's rules of the device.
#include "checks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "components.h"
#include "version/ver_cmp.h"

namespace {

// Board types of the devices of each layout, as their /proc/board_type reads.
struct LayoutBoard {
    uint32_t ulLayout;
    const char* pszType;
};
// CheckBoards and PKG_LayoutBoards both search this table, so a board added here is known to both.
// A layout may have several rows.
constexpr LayoutBoard kBoards[] = {
    {7, "N7X16"},
};

// Large-page NAND: 64 pages of 2048 bytes with 64 out-of-band bytes each make a 128 KiB erase block.
constexpr uint32_t kLargePage = 2048;
constexpr uint32_t kLargePageOob = 64;
// 64 pages of 2048 bytes are 131072 bytes, or 0x20000. The out-of-band bytes are not part of this
// size.
constexpr uint32_t kLargePageBlock = 0x20000;

std::string Hex(uint64_t ull) {
    // The longest result is "0x", 16 digits and the NUL, 19 bytes, so the buffer cannot cut a
    // value short.
    char buf[24];
    snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(ull));
    return buf;
}

// Needs a FileName that ends in a NUL, which PKG_Inspect ensures for the table it returns. The
// component names are added in brackets only if the layout has some for this index.
std::string EntryName(const std::vector<UPDATE_FILE_STRUCT_S>& vecTable, size_t i, uint32_t ulLayout) {
    std::string str = "entry " + std::to_string(i) + " \"" + vecTable[i].FileName + "\"";
    std::string strComps = PKG_ComponentsOfIndex(static_cast<uint32_t>(i), ulLayout);
    return strComps.empty() ? str : str + " (" + strComps + ")";
}

// Compares no more than the first UPDATE_PKG_BOARD_TYPE_LEN characters, so two longer names that
// differ only after that point count as the same board. PKG_CheckRecipe warns about names of such
// length.
bool SameBoard(const std::string& a, const std::string& b) {
    return strncmp(a.c_str(), b.c_str(), UPDATE_PKG_BOARD_TYPE_LEN) == 0;
}

void CheckBoards(const std::vector<std::string>& vecBoards, uint32_t ulLayout,
                 std::vector<PKG_FINDING_S>* pvecWarn) {
    for (const std::string& strBoard : vecBoards) {
        bool bHere = false;
        int iOther = -1;
        for (const LayoutBoard& stBoard : kBoards) {
            if (SameBoard(strBoard, stBoard.pszType)) {
                if (stBoard.ulLayout == ulLayout) {
                    bHere = true;
                } else {
                    iOther = static_cast<int>(stBoard.ulLayout);
                }
            }
        }
        if (bHere) {
            continue;
        }
        if (iOther >= 0) {
            pvecWarn->push_back({"board-other-layout",
                                 "board type \"" + strBoard + "\" is a board of layout " +
                                     std::to_string(iOther) + ", not of layout " + std::to_string(ulLayout)});
        } else {
            pvecWarn->push_back({"board-unknown", "board type \"" + strBoard +
                                                      "\" is not a board type that any layout knows"});
        }
    }
}

// Size, page form and place of one flashed component.
void CheckComponent(const std::vector<UPDATE_FILE_STRUCT_S>& vecTable, size_t i,
                    const PKG_COMPONENT_S& stComp, const PKG_TARGET_S& stTarget,
                    std::vector<PKG_FINDING_S>* pvecErr, std::vector<PKG_FINDING_S>* pvecWarn) {
    const UPDATE_FILE_STRUCT_S& stEntry = vecTable[i];
    const FLASH_LAYOUT_DIR_S* pstDir = FLASH_GetLayout(stTarget.ulLayout);
    bool bNor = pstDir->pstLayout->ulFlashType == FLASH_TYPE_NOR;
    std::string strWho = EntryName(vecTable, i, stTarget.ulLayout);
    std::string strPart = std::string(stComp.pszDev) + " (" + std::to_string(stComp.ulPartSize) + " bytes)";
    if (stComp.ulSlot == PART_SLOT_LOGO_NON) {
        return;  // extracted to a file of its own, never written as a partition
    }
    if (stComp.ulSlot == PART_SLOT_CONFIG) {
        pvecWarn->push_back({"entry-not-written", strWho + " is never written: the updater erases " +
                                                      stComp.pszDev + " and writes nothing into it"});
        return;
    }
    if (stComp.ulPartSize == 0) {
        pvecWarn->push_back({"entry-not-written", strWho + " is never written: layout " +
                                                      std::to_string(stTarget.ulLayout) +
                                                      " has no partition for it"});
        return;
    }
    uint64_t ullWritten = stEntry.FileLength;
    uint32_t ulPage = 0, ulOob = 0;
    if (!bNor && PKG_PageGeometry(stTarget.ulLayout, &ulPage, &ulOob)) {
        bool bOobForm = stTarget.strRootfs == "yaffs2" &&
                        (stComp.ulSlot == PART_SLOT_PROGRAM || stComp.ulSlot == PART_SLOT_ACTIVEX);
        if (bOobForm) {
            uint32_t ulUnit = ulPage + ulOob;
            if (stEntry.FileLength % ulUnit != 0) {
                pvecErr->push_back(
                    {"image-page-form",
                     strWho + " is " + std::to_string(stEntry.FileLength) + " bytes, not a whole number of " +
                         std::to_string(ulUnit) + "-byte pages (" + std::to_string(ulPage) + " data + " +
                         std::to_string(ulOob) +
                         " out-of-band): on a yaffs2 system it is written with \"nandwrite -o\""});
            }
            ullWritten = static_cast<uint64_t>(stEntry.FileLength) / ulUnit * ulPage;
        } else {
            ullWritten = (static_cast<uint64_t>(stEntry.FileLength) + ulPage - 1) / ulPage * ulPage;
        }
    }
    if (ullWritten > stComp.ulPartSize) {
        pvecErr->push_back({"image-too-big", strWho + " puts " + std::to_string(ullWritten) +
                                                 " bytes into the partition " + strPart});
    }
    if (bNor) {
        // The NOR writer writes into the whole chip at the entry's flash offset.
        uint64_t ullEnd = static_cast<uint64_t>(stEntry.FlashOffset) + stEntry.FileLength;
        uint64_t ullPartEnd = static_cast<uint64_t>(stComp.ulFlashOffset) + stComp.ulPartSize;
        if (stEntry.FlashOffset < stComp.ulFlashOffset || ullEnd > ullPartEnd) {
            pvecErr->push_back(
                {"image-outside-partition", strWho + " is written at " + Hex(stEntry.FlashOffset) + " to " +
                                                Hex(ullEnd) + " of the chip, outside its partition " +
                                                Hex(stComp.ulFlashOffset) + " to " + Hex(ullPartEnd)});
        }
    }
}

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. The spelling "yaffs2" must stay equal to the one CheckComponent compares with.
const std::vector<std::string>& PKG_RootfsNames() {
    static const std::vector<std::string> kNames = {"yaffs2", "jffs2", "squashfs", "ubi"};
    return kNames;
}

bool PKG_PageGeometry(uint32_t ulLayout, uint32_t* pulPage, uint32_t* pulOob) {
    const FLASH_LAYOUT_DIR_S* pstDir = FLASH_GetLayout(ulLayout);
    const PART_INFO_DIR_S* pstInfo = FLASH_GetPartInfo(ulLayout);
    // The null tests come first because the later conditions use both pointers. An unknown layout,
    // NOR flash or a different erase size returns false without setting the outputs, so callers
    // must look at the result before using them.
    if (pstDir == nullptr || pstInfo == nullptr || pstDir->pstLayout->ulFlashType == FLASH_TYPE_NOR ||
        pstInfo->pstPartInfo[PART_INFO_CHIP].ulEraseSize != kLargePageBlock) {
        return false;
    }
    *pulPage = kLargePage;
    *pulOob = kLargePageOob;
    return true;
}

std::vector<std::string> PKG_LayoutBoards(uint32_t ulLayout) {
    std::vector<std::string> vec;
    for (const LayoutBoard& stBoard : kBoards) {
        if (stBoard.ulLayout == ulLayout) {
            vec.push_back(stBoard.pszType);
        }
    }
    return vec;
}

void PKG_CheckForDevice(const std::vector<UPDATE_FILE_STRUCT_S>& vecTable, uint64_t ullFileSize,
                        const std::vector<std::string>& vecBoards, const PKG_TARGET_S& stTarget,
                        std::vector<PKG_FINDING_S>* pvecErrors, std::vector<PKG_FINDING_S>* pvecWarnings) {
    CheckBoards(vecBoards, stTarget.ulLayout, pvecWarnings);
    std::vector<size_t> vecPresent;
    for (size_t i = 0; i < vecTable.size(); i++) {
        if (vecTable[i].FileLength != 0) {
            vecPresent.push_back(i);
        }
    }
    if (vecPresent.empty()) {
        pvecErrors->push_back({"no-image", "the package carries no image: every entry has length 0"});
        return;
    }
    for (size_t i : vecPresent) {
        bool bRead = false;
        for (const PKG_COMPONENT_S& stComp : PKG_Components(stTarget.ulLayout)) {
            if (stComp.ulIndex != i) {
                continue;
            }
            bRead = true;
            if (stComp.ulSlot != PKG_NO_SLOT) {
                CheckComponent(vecTable, i, stComp, stTarget, pvecErrors, pvecWarnings);
            }
        }
        if (!bRead) {
            pvecWarnings->push_back({"entry-unread", EntryName(vecTable, i, stTarget.ulLayout) +
                                                         " is read by no component of layout " +
                                                         std::to_string(stTarget.ulLayout)});
        }
    }
    // The entries' places in the file, in file order: overlaps, and bytes that belong to no entry.
    std::vector<size_t> vecOrder = vecPresent;
    std::stable_sort(vecOrder.begin(), vecOrder.end(), [&vecTable](size_t a, size_t b) {
        return vecTable[a].FileOffset < vecTable[b].FileOffset;
    });
    uint64_t ullEnd = UPDATE_PKG_DATA_OFFSET;
    size_t iLast = vecTable.size();
    for (size_t i : vecOrder) {
        uint64_t ullStart = vecTable[i].FileOffset;
        uint64_t ullStop = ullStart + vecTable[i].FileLength;
        if (ullStart < ullEnd && iLast != vecTable.size()) {
            pvecErrors->push_back({"entry-overlap", EntryName(vecTable, i, stTarget.ulLayout) + " overlaps " +
                                                        EntryName(vecTable, iLast, stTarget.ulLayout) +
                                                        ": bytes " + std::to_string(ullStart) + " to " +
                                                        std::to_string(std::min(ullEnd, ullStop)) +
                                                        " belong to both"});
        } else if (ullStart > ullEnd) {
            pvecWarnings->push_back({"bytes-unused", "bytes " + std::to_string(ullEnd) + " to " +
                                                         std::to_string(ullStart) +
                                                         " belong to no entry (before " +
                                                         EntryName(vecTable, i, stTarget.ulLayout) + ")"});
        }
        if (ullStop > ullEnd) {
            ullEnd = ullStop;
            iLast = i;
        }
    }
    if (ullFileSize > ullEnd) {
        pvecWarnings->push_back({"bytes-unused", "bytes " + std::to_string(ullEnd) + " to " +
                                                     std::to_string(ullFileSize) +
                                                     " at the end of the file belong to no entry"});
    }
}

void PKG_CheckPublicVersion(const std::string& strVersion, std::vector<PKG_FINDING_S>* pvecErrors) {
    // The device keeps versions in zero-filled buffers and reads positions past the end as NUL.
    char acVersion[UPDATE_PKG_PUB_VERSION_LEN + 1] = {};
    memcpy(acVersion, strVersion.data(), std::min(strVersion.size(), sizeof(acVersion) - 1));
    char acValue[VER_VALUE_LEN], acType[VER_TYPE_LEN];
    int iC = 0;
    if ((!strVersion.empty() && strVersion.back() == 'T') ||
        VER_ParseVersion(acVersion, acValue, acType, &iC) == 1) {
        return;
    }
    pvecErrors->push_back(
        {"public-version",
         "public version \"" + strVersion +
             "\" is not one the device reads (a release letter D, A, T, C, B, R, E or F, two type "
             "and two main-number characters, then P, L or C segments): it refuses the package "
             "as not newer"});
}
