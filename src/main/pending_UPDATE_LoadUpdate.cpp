// Stands in for the update worker until it exists: the worker fails at once, so the watch ends.
#include "engine/worker.h"
#include "main/supervise.h"

void* UPDATE_LoadUpdate(void* pvParam) {
    (void)pvParam;
    UPDATE_ReportFailure(-1);
    return nullptr;
}
