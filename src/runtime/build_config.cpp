// Values fixed when the program is built.
#include "runtime/request.h"

#ifndef UPDATE_DEFAULT_FTP_PASSWORD
#error "UPDATE_DEFAULT_FTP_PASSWORD must be set by the build"
#endif

const char* const g_pszDefaultFtpPassword = UPDATE_DEFAULT_FTP_PASSWORD;
