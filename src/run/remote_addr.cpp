// The check of the server address of a request.
#include <cctype>

#include "run/request_parse.h"
#include "runtime/report.h"

// Decides from the transfer type whether a request needs a server address, then checks the shape
// of that address one character at a time. Local and cloud requests pass before the address is
// looked at. An empty address leads to the usage text, a malformed one to a log line.
int UPDATE_CheckRemoteAddr(const UPDATE_PARAM_S* pstParam) {
    if (pstParam->TransType == UPDATE_TRANS_LOCAL || pstParam->TransType == UPDATE_TRANS_MYCLOUD) {
        return 0;
    }
    if (pstParam->RemoteAddr[0] == '\0') {
        UPDATE_PrintUsage();
        return -1;
    }
    if (UPDATE_CheckIpFormat(pstParam->RemoteAddr) != 0) {
        UPDATE_LOG(MOD_UPDATE, "invalid remote address: %s\n", pstParam->RemoteAddr);
        return -1;
    }
    return 0;
}

int UPDATE_CheckIpFormat(const char* pszAddr) {
    int iDigits = 0;
    int iDots = 0;
    for (const char* p = pszAddr; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            ++iDigits;
        } else if (*p == '.') {
            if (iDigits == 0 || iDigits > 3) {
                UPDATE_LOG(MOD_UPDATE, "ip address  error(j)");
                return -1;
            }
            ++iDots;
            iDigits = 0;
        } else {
            return -1;
        }
    }
    if (iDots == 3 && iDigits >= 1 && iDigits <= 3) {
        return 0;
    }
    UPDATE_LOG(MOD_UPDATE, "ip address  error(i)");
    return -1;
}
