// Preparing the flash for writing and releasing it afterwards.
#pragma once

#include "flash/layout.h"

// Number of partition lines ("mtd...") in /proc/mtd; 0 when it cannot be opened.
int UPDATE_CountMtd();
// Kills the JFFS2 garbage-collection thread of every MTD partition ("killall -9 jffs2_gcd_mtd<n>").
void UPDATE_KillJffs2Gc();
// Unlocks the whole flash chip on NOR layouts once the update work is over; nothing on NAND.
void UPDATE_UnlockFlash();

// The same on explicit files, runners and layouts.
int UPDATE_CountMtdAt(const char* pszProcMtd);
void UPDATE_KillJffs2GcAt(const char* pszProcMtd, int (*pfnSystem)(const char* pszCmd));
void UPDATE_UnlockFlashAt(const FLASH_LAYOUT_S* pstLayout, const char* pszChipDev);
