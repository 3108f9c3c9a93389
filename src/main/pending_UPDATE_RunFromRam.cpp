// Stands in for the copy into RAM until it exists: the run fails.
#include "main/relocate.h"

int UPDATE_RunFromRam(char* argv[]) {
    (void)argv;
    return -1;
}
