// The cleaners of a run's temporary files.
#include "runtime/clean.h"

#include "runtime/exec.h"
#include "runtime/run_dir.h"

void UPDATE_CleanPackage() {
    FUNC_System("rm -rf /tmp/Program.bin /tmp/psResult");
}

void UPDATE_CleanFiles() {
    UPDATE_CleanPackage();
    FUNC_System("rm -rf /tmp/update_rate.log");
    UPDATE_RemoveRunDir();
}
