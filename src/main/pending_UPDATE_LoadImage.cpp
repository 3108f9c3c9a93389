// Stands in for the direct image load until it exists: the load fails.
#include "flash/direct_load.h"

int UPDATE_LoadImage(UPDATE_PARAM_S* pstParam) {
    (void)pstParam;
    return -1;
}
