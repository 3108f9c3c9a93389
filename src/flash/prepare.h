// Preparing the flash for writing and releasing it afterwards.
#pragma once

// Unlocks the whole flash chip on NOR layouts once the update work is over; nothing on NAND.
void UPDATE_UnlockFlash();
