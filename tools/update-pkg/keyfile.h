// The checks of a private key file before it signs: there, readable, a PEM key, not encrypted.
#pragma once

#include <string>

// 0, or -1 with *pstrError saying which: the file is missing or unreadable (the system's reason), holds no
// PEM private key, or holds an encrypted one (update-pkg asks for no pass phrase).
int PKG_CheckPrivateKeyFile(const std::string& strFile, std::string* pstrError);
