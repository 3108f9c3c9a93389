// The bad erase blocks of a flash device, which the NAND writers skip and an image cannot use.
#include "flash/bad_blocks.h"

#include "flash/mtd.h"

int FLASH_CountBadBlocks(int fd, const mtd_info_user& stMtd, uint32_t* pulBad) {
    *pulBad = 0;
    if (stMtd.erasesize == 0 || stMtd.type == MTD_NORFLASH || stMtd.type == MTD_RAM ||
        stMtd.type == MTD_ROM) {
        return 0;
    }
    uint32_t ulBad = 0;
    for (uint64_t ullAt = 0; ullAt + stMtd.erasesize <= stMtd.size; ullAt += stMtd.erasesize) {
        const int iRet = MTD_GetBadBlock(fd, static_cast<int64_t>(ullAt));
        if (iRet < 0) {
            return -1;
        }
        if (iRet > 0) {
            ++ulBad;
        }
    }
    *pulBad = ulBad;
    return 0;
}

uint64_t FLASH_GoodBytes(uint64_t ullSize, uint32_t ulEraseSize, uint32_t ulBad) {
    const uint64_t ullBad = uint64_t{ulBad} * ulEraseSize;
    return ullBad >= ullSize ? 0 : ullSize - ullBad;
}
