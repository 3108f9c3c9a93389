// Stands in for the flash unlock until it exists: nothing is unlocked.
#include "flash/prepare.h"

void UPDATE_UnlockFlash() {}
