// Stands in for the reader of the running executable's path until it exists: the read fails.
#include "main/relocate.h"

int UPDATE_ReadExeLink(const char* pszLink, char* pszPath) {
    (void)pszLink;
    (void)pszPath;
    return -1;
}
