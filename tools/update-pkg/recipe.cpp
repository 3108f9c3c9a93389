// Recipe files: comments, blank lines, and "KEY VALUE" lines equal to "--KEY VALUE" on the command line.
#include "recipe.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// Turns a recipe into the words a command line would hold, two for each setting, in file order.
// Each line is trimmed, split at its first blank, checked against the key list and appended to the
// caller's vector. Reading stops at the first bad line, so after a failure the vector may already
// hold words from earlier lines.
const char* const kBlanks = " \t\r";

// The carriage return counts as a blank, so a recipe with CRLF line ends reads like one with LF.
std::string Trim(const std::string& str) {
    size_t first = str.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return "";
    }
    size_t last = str.find_last_not_of(kBlanks);
    return str.substr(first, last - first + 1);
}

}  // namespace

const std::vector<std::string>& PKG_RecipeKeys() {
    static const std::vector<std::string> kKeys = {"inner-version", "public-version", "note", "board",
                                                   "count",         "image",          "name", "flash-offset",
                                                   "layout",        "rootfs"};
    return kKeys;
}

int PKG_ReadRecipe(const std::string& strFile, std::vector<std::string>* pvecWords, std::string* pstrError) {
    std::ifstream in(strFile);
    if (!in) {
        *pstrError = "cannot open recipe " + strFile + ": " + strerror(errno);
        return 1;
    }
    size_t pos = strFile.find_last_of('/');
    // Keeps the final slash: "cfg/a.txt" gives "cfg/", and a bare file name gives "".
    std::string strDir = pos == std::string::npos ? "" : strFile.substr(0, pos + 1);
    std::string strLine;
    for (int iLine = 1; std::getline(in, strLine); iLine++) {
        std::string strWhere = strFile + " line " + std::to_string(iLine);
        std::string str = Trim(strLine);
        if (str.empty() || str[0] == '#') {
            continue;
        }
        // Only the first run of blanks splits the line, so "note two words" has the value "two
        // words". A key alone gives npos and an empty value.
        size_t ulKeyEnd = str.find_first_of(kBlanks);
        std::string strKey = str.substr(0, ulKeyEnd);
        std::string strValue = ulKeyEnd == std::string::npos ? "" : Trim(str.substr(ulKeyEnd));
        bool bKnown = false;
        for (const std::string& strName : PKG_RecipeKeys()) {
            bKnown = bKnown || strName == strKey;
        }
        if (!bKnown) {
            *pstrError = strWhere + ": unknown key \"" + strKey + "\"";
            return 2;
        }
        if (strValue.empty() && strKey != "note") {
            *pstrError = strWhere + ": " + strKey + " needs a value";
            return 2;
        }
        if (strKey == "image") {
            size_t ulEq = strValue.find('=');
            // In "cfg/a.txt", "kernel=uImage" becomes "kernel=cfg/uImage". An absolute path, or a
            // value with nothing after the "=", passes through unchanged.
            if (ulEq != std::string::npos && ulEq + 1 < strValue.size() && strValue[ulEq + 1] != '/') {
                strValue.insert(ulEq + 1, strDir);
            }
        }
        pvecWords->push_back("--" + strKey);
        pvecWords->push_back(strValue);
    }
    // The loop ends alike at end of file and on a read error; only bad() tells them apart.
    if (in.bad()) {
        *pstrError = "cannot read recipe " + strFile + ": " + strerror(errno);
        return 1;
    }
    return 0;
}
