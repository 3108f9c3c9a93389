// The cleaners of a run's temporary files.
#pragma once

// Removes the package and the instance count's file: "rm -rf /tmp/Program.bin /tmp/psResult".
void UPDATE_CleanPackage();
// UPDATE_CleanPackage, then removes the percentage file "/tmp/update_rate.log" and the run's directory
// (when this process made it).
void UPDATE_CleanFiles();
