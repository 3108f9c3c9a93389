// Preparing the flash for writing and releasing it afterwards.
#pragma once

#include "flash/layout.h"

// Number of partition lines ("mtd...") in /proc/mtd (through the files seam); 0 when it cannot be opened.
int UPDATE_CountMtd();
// Kills the JFFS2 garbage-collection thread of every MTD partition ("killall -9 jffs2_gcd_mtd<n>").
void UPDATE_KillJffs2Gc();
// Unlocks the whole flash chip (FLASH_WHOLE_CHIP_DEV, through the device-node seam) on a NOR layout in
// force once the update work is over; nothing on NAND.
void UPDATE_UnlockFlash();
