// A finding of the package checks: a stable code for programs beside the line for people.
#pragma once

#include <string>

struct PKG_FINDING_S {
    const char* pszCode;  // "crc-mismatch", ...: the codes update-pkg(1) lists; never changes its meaning
    std::string strText;  // one line, naming the entry
};
