// The start record of a run: its command line (password masked) and a summary of the request.
#pragma once

#include <cstddef>

#include "runtime/request.h"

// Size of the joined command line in the start record; a longer one is cut.
#define UPDATE_START_INFO_LEN 512

// Logs the command line (password masked) and a summary of the request.
void UPDATE_LogStartInfo(int argc, char* argv[], const UPDATE_PARAM_S* pstParam);

// The piece below takes its inputs as arguments.

// Joins argv[0..argc-1], each followed by one space, into pszText (ulSize bytes, cut when longer);
// the word after "-password" or "-p" is replaced by UPDATE_PASSWORD_MASK.
void UPDATE_JoinStartArgs(int argc, char* argv[], char* pszText, size_t ulSize);
