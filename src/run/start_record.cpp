// The start record of a run: its command line (password masked) and a summary of the request.
#include "run/start_record.h"

#include <cstring>

#include "runtime/report.h"
#include "runtime/text.h"

// Writes the start of a run to the log without the password. The command line is first joined into
// a fixed buffer, where the word after a password option is replaced by the mask, and only that
// text is logged. A second entry sums up the parsed request, again with the mask in the password's
// place.
void UPDATE_JoinStartArgs(int argc, char* argv[], char* pszText, size_t ulSize) {
    if (ulSize == 0) {
        return;
    }
    memset(pszText, 0, ulSize);
    bool bMaskNext = false;
    for (int i = 0; i < argc; ++i) {
        // A null entry counts as an empty word, which keeps strcmp below from getting a null
        // pointer.
        const char* pszWord = argv[i] != nullptr ? argv[i] : "";
        UPDATE_AppendText(pszText, ulSize, bMaskNext ? UPDATE_PASSWORD_MASK : pszWord);
        UPDATE_AppendText(pszText, ulSize, " ");
        // Tests the original word, not the masked text, so in "-p -p x" both the second "-p" and
        // "x" are masked.
        bMaskNext = strcmp(pszWord, "-password") == 0 || strcmp(pszWord, "-p") == 0;
    }
}

void UPDATE_LogStartInfo(int argc, char* argv[], const UPDATE_PARAM_S* pstParam) {
    char szText[UPDATE_START_INFO_LEN];
    UPDATE_JoinStartArgs(argc, argv, szText, sizeof(szText));
    UPDATE_LOG(MOD_UPDATE, "Start update process: %s\n", szText);
    UPDATE_LOG_ONLY(
        MOD_UPDATE, "TransType:%u, UpdateType:%u, ForceFlag:%u, remote:%s, user:%s, password:%s\n",
        static_cast<unsigned int>(pstParam->TransType), static_cast<unsigned int>(pstParam->UpdateType),
        static_cast<unsigned int>(pstParam->ForceFlag), pstParam->RemoteAddr, pstParam->UserName,
        UPDATE_PASSWORD_MASK);
}
