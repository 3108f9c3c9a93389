// Loading one raw image into its partition without a package ("-debug").
#pragma once

#include "runtime/request.h"

// Fetches the image the request names and writes it. 0 when written; -1 when the kind is not
// supported or the fetch failed; otherwise the writer's non-zero result.
int UPDATE_LoadImage(UPDATE_PARAM_S* pstParam);
