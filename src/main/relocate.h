// The relocation path: handing a whole run over to the updater that a package carries.
#pragma once

#include "runtime/request.h"

// The relocation path of a command line with words this updater does not know: fetches the package,
// checks it (unless forced), and lets the package's updater handle the whole request. 0 when that updater
// succeeded, otherwise an error code (reported through the progress file).
int RelocateUpdate(UPDATE_PARAM_S* pstParam, const char* pszWords);
