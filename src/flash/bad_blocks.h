// The bad erase blocks of a flash device, which the NAND writers skip and an image cannot use.
#pragma once

#include <mtd/mtd-user.h>

#include <cstdint>

// The number of bad blocks of the device open at fd with the geometry stMtd, asked block by block
// (MEMGETBADBLOCK) through the device-node seam: 0 with *pulBad set, or -1 when a block's state
// cannot be read. A device without erase blocks (erasesize 0) or with no bad blocks to have (NOR, RAM)
// has none.
int FLASH_CountBadBlocks(int fd, const mtd_info_user& stMtd, uint32_t* pulBad);

// The bytes of a partition of ullSize bytes in erase blocks of ulEraseSize, less ulBad bad blocks (0 when
// all are bad).
uint64_t FLASH_GoodBytes(uint64_t ullSize, uint32_t ulEraseSize, uint32_t ulBad);
