// The flash_eraseall applet: erases a whole MTD device block by block, skipping bad blocks.
#pragma once

#include <cstdint>

// "\rErasing %u Kibyte @ %x - %2u%% complete." then flushes every output stream.
void APPLET_ShowEraseProgress(uint32_t u32EraseSize, uint32_t u32Start, uint32_t u32Size);

// Applet entry: flash_eraseall device. Returns 0 after the last block; every failure ends the
// process with status 1.
int flash_eraseall_main(int argc, char** argv);
