// The option strings of a relaunched updater, made from the request.
#include "engine/relaunch_para.h"

#include <cstring>

namespace {

struct TYPE_WORD_S {
    uint32_t ulMask;
    const char* pszWord;
};

constexpr TYPE_WORD_S g_astTypeWords[] = {
    {UPDATE_TYPE_UIMAGE, "uImage "},
    {UPDATE_TYPE_PROGRAM, "program "},
    {UPDATE_TYPE_UBOOT, "uboot "},
    {UPDATE_TYPE_CONFIG, "config "},
    {UPDATE_TYPE_ACTIVEX, "activex "},
    {UPDATE_TYPE_SLAVE_UBOOT, "slaveuboot "},
    {UPDATE_TYPE_SLAVE_KERNEL, "slavekernel "},
    {UPDATE_TYPE_SLAVE_PROGRAM, "slaveprogram "},
    // The TV configuration has a step of its own: the relaunched updater must get its word, not "all".
    {UPDATE_TYPE_TVCONFIG, "tvconfig "},
    {UPDATE_TYPE_ALL, "all "},
};

// Appends pszText whole, or leaves the buffer as it is and returns -1.
int AppendWhole(char* pszPara, size_t ulSize, const char* pszText) {
    if (ulSize == 0) {
        return -1;
    }
    size_t ulUsed = strnlen(pszPara, ulSize);
    size_t ulLen = strlen(pszText);
    if (ulUsed >= ulSize || ulLen > ulSize - 1 - ulUsed) {
        return -1;
    }
    memcpy(pszPara + ulUsed, pszText, ulLen + 1);
    return 0;
}

}  // namespace

int UPDATE_AppendTypePara(uint32_t ulMask, int iSwitch, char* pszPara, size_t ulSize) {
    for (const TYPE_WORD_S& stWord : g_astTypeWords) {
        if (stWord.ulMask == ulMask) {
            return AppendWhole(pszPara, ulSize, stWord.pszWord);
        }
    }
    return iSwitch == 0 ? AppendWhole(pszPara, ulSize, "all ") : 0;
}

int UPDATE_AppendFlagPara(uint16_t usForce, uint16_t usReboot, char* pszPara, size_t ulSize) {
    const char* pszFlags = usReboot == 1 ? " -r" : " -w";
    if (usForce == 1) {
        pszFlags = usReboot == 1 ? " -f -r" : " -f -w";
    }
    return AppendWhole(pszPara, ulSize, pszFlags);
}

int UPDATE_BuildRelaunchPara(const UPDATE_PARAM_S* pstParam, const char* pszWords, char* pszPara,
                             size_t ulSize) {
    size_t ulStart = strnlen(pszPara, ulSize);
    if (ulStart >= ulSize) {
        return -1;
    }
    int iRet = UPDATE_AppendTypePara(pstParam->UpdateType & ~static_cast<uint32_t>(UPDATE_TYPE_UPDATE), 1,
                                     pszPara, ulSize);
    if (iRet == 0 && pstParam->ForceFlag == 1) {
        iRet = AppendWhole(pszPara, ulSize, "-f ");
    }
    // A check is handed on as a check, and never reboots.
    if (iRet == 0 && (pstParam->RebootFlag == 0 || pstParam->CheckFlag == 1)) {
        iRet = AppendWhole(pszPara, ulSize, "-w ");
    }
    if (iRet == 0 && pstParam->CheckFlag == 1) {
        iRet = AppendWhole(pszPara, ulSize, "-check ");
    }
    if (iRet == 0 && pszWords != nullptr) {
        iRet = AppendWhole(pszPara, ulSize, pszWords);
    }
    if (iRet != 0) {
        // Never a partial option string: a relaunch must not run with words missing.
        pszPara[ulStart] = '\0';
    }
    return iRet;
}
