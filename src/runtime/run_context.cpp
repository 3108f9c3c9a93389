// The run context: what one run is about, filled once by the entry and read by the stages below it.
#include "runtime/run_context.h"

#include "runtime/progress.h"

UPDATE_RUN_CONTEXT_S g_stRunContext = {{},
                                       nullptr,
                                       {UPDATE_RATE_FILE, DOWNLOAD_STAT_FILE, DOWNLOAD_PACKAGE_FILE},
                                       {},
                                       {},
                                       0,
                                       nullptr,
                                       UPDATE_WORKER_END_WAIT_SECONDS};
