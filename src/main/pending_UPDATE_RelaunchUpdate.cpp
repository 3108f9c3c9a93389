// Stands in for the relaunch of the package's updater until it exists: the relaunch fails.
#include "main/relocate.h"

int UPDATE_RelaunchUpdate(const char* pszDir, const char* pszPara) {
    (void)pszDir;
    (void)pszPara;
    return -1;
}
