// What info and verify show of a package: the findings for the device, as text or JSON.
#pragma once

#include <string>
#include <vector>

#include "builder.h"
#include "checks.h"
#include "cli.h"

namespace pkgtool {

// Text as JSON reads it, quoted.
std::string JsonText(const std::string& str);
// A JSON array of texts.
std::string JsonList(const std::vector<std::string>& vec);
// Text as a person reads it: control characters and bytes beyond ASCII shown as \xNN.
std::string Printable(const std::string& str);
// The board types of the package's compatibility list.
std::vector<std::string> Boards(const PKG_INFO_S& stInfo);
// The package's signature as a person reads it: "none", or the signing key's id.
std::string SignatureText(const std::string& strFile);

// Reads the package and adds what the device of the target would meet. Exit status of a failed read, or 0.
int Inspect(const std::string& strFile, const PKG_TARGET_S& stTarget, PKG_INFO_S* pstInfo);

void PrintJson(const std::string& strFile, const PKG_INFO_S& stInfo, const PKG_TARGET_S& stTarget);
void PrintText(const std::string& strFile, const PKG_INFO_S& stInfo, const PKG_TARGET_S& stTarget);

// The package word of info and verify, and the target; exit status of a bad command line, -1 for help, or 0.
int ReadPackageArgs(const Command& stCmd, const std::vector<std::string>& vecArgs, bool* pbJson,
                    std::string* pstrFile, PKG_TARGET_S* pstTarget, std::string* pstrKey = nullptr);

}  // namespace pkgtool
