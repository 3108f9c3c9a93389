// Slave board update: the slave boot loader, kernel and program of a layout.
#pragma once

#include <cstdint>

#include "flash/layout.h"

struct UPDATE_FILE_STRUCT_S;

// One slave image, in the order they are written: the component bits that call for it, its slot (entry
// index and device), its geometry record (the partition exists when it has a size), its messages and
// the progress reported after it (0 for none).
struct UPDATE_SLAVE_ROW_S {
    uint32_t ulMask;
    uint32_t ulSlot;
    uint32_t ulPartInfo;
    const char* pszAnnounce;
    const char* pszFailure;
    uint32_t ulRate;
};
#define UPDATE_SLAVE_ROW_COUNT 3
extern const UPDATE_SLAVE_ROW_S g_astSlaveRows[UPDATE_SLAVE_ROW_COUNT];

// Writes, with UPDATE_WriteFlash, the slave images that the component bits ulFlags call for and that
// pstLayout has partitions for, from the package pszBinFile with the sub-image table pstFileStruct, after
// the main components, and reports each row's progress (UPDATE_SetUpdateRate); an image the package does
// not carry (length 0) is skipped with a log line and its partition is not touched. 0, or the flash
// writer's result of the first failing image.
int UPDATE_UpdateSlave(uint32_t ulFlags, const char* pszBinFile, const UPDATE_FILE_STRUCT_S* pstFileStruct,
                       const FLASH_LAYOUT_S* pstLayout);
