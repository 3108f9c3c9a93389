// The command-line request: parser (request_parse.cpp), usage text (usage.cpp), server address check
// (remote_addr.cpp), fix hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/request.h"

// Version shown in the first line of the usage text.
#define UPDATE_USAGE_VERSION "v2.01"
// FTP user name used when the command line gives none.
#define UPDATE_DEFAULT_USER_NAME "admin"

// Results of UPDATE_ParseParam.
#define UPDATE_PARSE_OK 0
// Unrecognised words (collected in the word buffer) or an argument count out of range for the first
// word: the run takes the relocation path.
#define UPDATE_PARSE_UNKNOWN (-1)
// The command line cannot be carried out at all (after a console message saying why): an option that
// takes a value stands last or its value is longer than the field it fills, or an unrecognised word
// cannot be passed on whole (it holds a blank, or the word buffer has no room left for it).
#define UPDATE_PARSE_INVALID (-2)

// The component bits the board supports: those of the layout in force (the one place of the request's
// side that reads it), 0 while none is bound.
uint32_t UPDATE_SupportMask();

// Fills the zero-filled request from argv[1..argc-1], for the components the board supports.
// pszWords is the caller's zero-filled buffer of UPDATE_PARA_LEN bytes; every unrecognised word is
// appended to it followed by one space.
int UPDATE_ParseParam(int argc, char* argv[], UPDATE_PARAM_S* pstParam, char* pszWords);

// Prints the usage text on the console, for the layout in force.
void UPDATE_PrintUsage();
// The usage text for a board that supports ulSupportMask.
std::string UPDATE_FormatUsage(uint32_t ulSupportMask);

// 0 when the request needs no server address (local, cloud) or has a well-formed one; otherwise -1
// after the usage text (no address) or a message.
int UPDATE_CheckRemoteAddr(const UPDATE_PARAM_S* pstParam);
// Syntax of a dotted IPv4 address (four groups of 1 to 3 digits; the values are not checked). 0 or -1.
int UPDATE_CheckIpFormat(const char* pszAddr);

// The "-fix" request: takes the value given with it and does nothing else. Returns 0.
int UPDATE_FixHook(uint8_t ucFixValue);
