// The update worker: the thread that carries one package update from fetch to the last write.
#pragma once

// The worker thread's routine; pvParam is the run's UPDATE_PARAM_S (read only). It reports only
// through the progress record; its return value is not used.
void* UPDATE_LoadUpdate(void* pvParam);
