// The option strings of a relaunched updater, made from the request. Each routine appends to the
// terminated text in pszPara (a buffer of ulSize bytes) and never writes past it: when what it would
// append does not fit whole, the text stays exactly as it was and the routine returns -1 (the caller
// must not run a relaunch with it); otherwise 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/request.h"

// Appends the one component word that names ulMask exactly ("uImage ", ..., "all "); for any other
// mask "all " when iSwitch is 0 and nothing otherwise.
int UPDATE_AppendTypePara(uint32_t ulMask, int iSwitch, char* pszPara, size_t ulSize);
// Appends " -f" when usForce is 1, then " -r" when usReboot is 1, otherwise " -w".
int UPDATE_AppendFlagPara(uint16_t usForce, uint16_t usReboot, char* pszPara, size_t ulSize);
// Builds the option string of a relaunch: component word (without the updater bit, switch 1), "-f "
// when forced, "-w " when not rebooting or checking, "-check " for a check, then the unrecognised words
// as they are.
int UPDATE_BuildRelaunchPara(const UPDATE_PARAM_S* pstParam, const char* pszWords, char* pszPara,
                             size_t ulSize);

template <size_t N>
inline int UPDATE_AppendTypePara(uint32_t ulMask, int iSwitch, char (&szPara)[N]) {
    return UPDATE_AppendTypePara(ulMask, iSwitch, szPara, N);
}
template <size_t N>
inline int UPDATE_AppendFlagPara(uint16_t usForce, uint16_t usReboot, char (&szPara)[N]) {
    return UPDATE_AppendFlagPara(usForce, usReboot, szPara, N);
}
template <size_t N>
inline int UPDATE_BuildRelaunchPara(const UPDATE_PARAM_S* pstParam, const char* pszWords, char (&szPara)[N]) {
    return UPDATE_BuildRelaunchPara(pstParam, pszWords, szPara, N);
}
