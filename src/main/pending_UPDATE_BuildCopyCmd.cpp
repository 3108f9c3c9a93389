// Stands in for the copy command builder until it exists: no command.
#include "main/relocate.h"

std::string UPDATE_BuildCopyCmd(const char* pszSrc, const char* pszDst) {
    (void)pszSrc;
    (void)pszDst;
    return std::string();
}
