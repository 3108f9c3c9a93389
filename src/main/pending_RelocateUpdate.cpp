// Stands in for the relocation path until it exists: the run fails.
#include "main/relocate.h"

int RelocateUpdate(UPDATE_PARAM_S* pstParam, const char* pszWords) {
    (void)pstParam;
    (void)pszWords;
    return -1;
}
