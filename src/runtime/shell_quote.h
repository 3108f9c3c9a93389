// The one way an outside word enters a shell command line.
#pragma once

#include <string>

// Returns word as one shell word: unchanged when it holds only characters the shell
// takes literally, otherwise in single quotes (an empty word becomes '').
std::string FUNC_QuoteShellWord(const char* word);
