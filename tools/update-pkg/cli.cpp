// The shared part of update-pkg's commands: messages, numbers and names of the command line, the option
// reader, the help of a command, and output helpers.
#include "cli.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "components.h"
#include "package/package.h"
#include "package/package_io.h"

namespace pkgtool {

const char* const kStdout = "-";

void Error(const std::string& strText) {
    fprintf(stderr, "update-pkg: error: %s\n", strText.c_str());
}

void Warning(const std::string& strText) {
    fprintf(stderr, "update-pkg: warning: %s\n", strText.c_str());
}

// --- numbers and names ---------------------------------------------------------------------------------

// Decimal digits, or "0x" and hexadecimal digits: no sign, no blanks, no octal.
bool ParseNumber(const std::string& str, uint64_t* pullValue) {
    bool bHex = str.size() > 2 && str[0] == '0' && (str[1] == 'x' || str[1] == 'X');
    const char* pszDigits = bHex ? "0123456789abcdefABCDEF" : "0123456789";
    std::string strDigits = bHex ? str.substr(2) : str;
    if (strDigits.empty() || strDigits.find_first_not_of(pszDigits) != std::string::npos) {
        return false;
    }
    uint64_t ull = 0;
    for (char c : strDigits) {
        unsigned uDigit =
            c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
        if (ull > (UINT64_MAX - uDigit) / (bHex ? 16 : 10)) {
            ull = UINT64_MAX;  // far beyond every range below
            break;
        }
        ull = ull * (bHex ? 16 : 10) + uDigit;
    }
    *pullValue = ull;
    return true;
}

// A number of the command line within [ullMin, ullMax]; false after a message naming strWhat.
bool NumberArg(const std::string& strWhat, const std::string& str, uint64_t ullMin, uint64_t ullMax,
               uint32_t* pulValue) {
    uint64_t ull = 0;
    if (!ParseNumber(str, &ull)) {
        Error(strWhat + " needs a decimal or 0x-hexadecimal number, got \"" + str + "\"");
        return false;
    }
    if (ull < ullMin || ull > ullMax) {
        Error(strWhat + " " + str + " is outside " + std::to_string(ullMin) + " to " +
              std::to_string(ullMax));
        return false;
    }
    *pulValue = static_cast<uint32_t>(ull);
    return true;
}

std::string ComponentList(uint32_t ulLayout) {
    std::string str;
    for (const PKG_COMPONENT_S& stComp : PKG_Components(ulLayout)) {
        str += " " + stComp.strName + "(" + std::to_string(stComp.ulIndex) + ")";
    }
    return str;
}

// A table index or a component name of the layout into an index; false after a message.
bool ResolveWho(const std::string& strWho, uint32_t ulLayout, uint32_t* pulIndex) {
    if (!strWho.empty() && strWho[0] >= '0' && strWho[0] <= '9') {
        return NumberArg("table index", strWho, 0, UPDATE_PKG_TABLE_MIN_ENTRIES - 1, pulIndex);
    }
    const PKG_COMPONENT_S* pstComp = PKG_FindComponent(strWho, ulLayout);
    if (pstComp == nullptr) {
        Error("\"" + strWho + "\" is neither a table index nor a component of layout " +
              std::to_string(ulLayout) + "; components:" + ComponentList(ulLayout));
        return false;
    }
    *pulIndex = pstComp->ulIndex;
    return true;
}

bool SplitPair(const std::string& strArg, const std::string& strOption, std::string* pstrWho,
               std::string* pstrValue) {
    size_t pos = strArg.find('=');
    if (pos == std::string::npos || pos == 0) {
        Error(strOption + " needs WHO=VALUE, got \"" + strArg + "\"");
        return false;
    }
    *pstrWho = strArg.substr(0, pos);
    *pstrValue = strArg.substr(pos + 1);
    return true;
}

// --- help ------------------------------------------------------------------------------------------------

namespace {

const char* const kTargetHelp =
    "  --layout N                 partition layout of the device, 0 to 8 (default 7, the layout of the\n"
    "                             updater)\n"
    "  --rootfs TYPE              root file system of the device: yaffs2 (default), jffs2, squashfs or ubi\n";

}  // namespace

const char* const kExitHelp =
    "Exit status: 0 success; 1 the package has errors, or a file cannot be read or written;\n"
    "2 the command line is wrong (nothing was written).\n";

void PrintCommandHelp(const Command& stCmd, FILE* out) {
    fputs(stCmd.pszHelp, out);
    if (stCmd.bTargetOptions) {
        fputs(kTargetHelp, out);
    }
    if (stCmd.pfnMoreHelp != nullptr) {
        stCmd.pfnMoreHelp(out);
    }
    fputs(kExitHelp, out);
}

// --- option reading ------------------------------------------------------------------------------------

// Reads options (given as "--name VALUE", "--name=VALUE" or the short form) and positional words; "--"
// ends the options and "-" alone is a word. -1 after printing the help (-h, --help), 0, or
// PKG_EXIT_USAGE after a message.
int ReadArgs(const Command& stCmd, const std::vector<std::string>& vecArgs,
             const std::vector<OptDef>& vecDefs, std::vector<Opt>* pvecOpts,
             std::vector<std::string>* pvecWords) {
    bool bOptions = true;
    for (size_t i = 0; i < vecArgs.size(); i++) {
        const std::string& strArg = vecArgs[i];
        if (!bOptions || strArg.size() < 2 || strArg[0] != '-') {
            pvecWords->push_back(strArg);
            continue;
        }
        if (strArg == "--") {
            bOptions = false;
            continue;
        }
        if (strArg == "-h" || strArg == "--help") {
            PrintCommandHelp(stCmd, stdout);
            return -1;
        }
        std::string strName = strArg, strValue;
        bool bInline = false;
        size_t ulEq = strArg.find('=');
        if (strArg.compare(0, 2, "--") == 0 && ulEq != std::string::npos) {
            strName = strArg.substr(0, ulEq);
            strValue = strArg.substr(ulEq + 1);
            bInline = true;
        }
        const OptDef* pstDef = nullptr;
        for (const OptDef& stDef : vecDefs) {
            if (strName == stDef.pszLong || (stDef.pszShort != nullptr && strName == stDef.pszShort)) {
                pstDef = &stDef;
            }
        }
        if (pstDef == nullptr) {
            Error("unknown option \"" + strName + "\" for " + stCmd.pszName + "; see \"update-pkg " +
                  stCmd.pszName + " --help\"");
            return PKG_EXIT_USAGE;
        }
        if (pstDef->bValue && !bInline) {
            if (i + 1 >= vecArgs.size()) {
                Error(std::string(pstDef->pszLong) + " needs a value");
                return PKG_EXIT_USAGE;
            }
            strValue = vecArgs[++i];
        } else if (!pstDef->bValue && bInline) {
            Error(std::string(pstDef->pszLong) + " takes no value");
            return PKG_EXIT_USAGE;
        }
        pvecOpts->push_back({pstDef->pszLong, strValue});
    }
    return 0;
}

bool TargetOption(const Opt& stOpt, PKG_TARGET_S* pstTarget) {
    if (stOpt.strName == "--layout") {
        return NumberArg("--layout", stOpt.strValue, 0, FLASH_LAYOUT_COUNT - 1, &pstTarget->ulLayout);
    }
    for (const std::string& strName : PKG_RootfsNames()) {
        if (stOpt.strValue == strName) {
            pstTarget->strRootfs = strName;
            return true;
        }
    }
    Error("--rootfs needs yaffs2, jffs2, squashfs or ubi, got \"" + stOpt.strValue + "\"");
    return false;
}

// --- output --------------------------------------------------------------------------------------------

// Copies ulLength bytes from ullOffset of fdIn to fdOut; 0 or -1.
int CopyRange(int fdIn, uint64_t ullOffset, uint64_t ullLength, int fdOut) {
    PKG_Buffer buf(UPDATE_COPY_CHUNK);
    if (!buf.Valid() || lseek(fdIn, static_cast<off_t>(ullOffset), SEEK_SET) < 0) {
        return -1;
    }
    while (ullLength > 0) {
        size_t ulWant = ullLength < UPDATE_COPY_CHUNK ? static_cast<size_t>(ullLength) : UPDATE_COPY_CHUNK;
        ssize_t lRead = UPDATE_ReadSome(fdIn, buf.Data(), ulWant);
        if (lRead <= 0) {
            return lRead == 0 ? 0 : -1;  // the end of the file before ullLength bytes, as the device reads it
        }
        if (UPDATE_WriteFull(fdOut, buf.Data(), static_cast<size_t>(lRead)) != 0) {
            return -1;
        }
        ullLength -= static_cast<uint64_t>(lRead);
    }
    return 0;
}

bool RefuseTerminal(const char* pszWhat) {
    if (isatty(STDOUT_FILENO)) {
        Error(std::string("refusing to write ") + pszWhat + " to a terminal; redirect standard output");
        return true;
    }
    return false;
}

int CopyFile(const std::string& strFile, int fdOut) {
    UPDATE_Fd in(open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in.Valid() || fstat(in.Get(), &st) != 0) {
        return -1;
    }
    return CopyRange(in.Get(), 0, static_cast<uint64_t>(st.st_size), fdOut);
}

TempDir::TempDir() {
    const char* pszTmp = getenv("TMPDIR");
    std::string strTemplate =
        std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") + "/update-pkg.XXXXXX";
    std::vector<char> vec(strTemplate.begin(), strTemplate.end());
    vec.push_back('\0');
    PKG_SignalsHeld held;
    if (mkdtemp(vec.data()) != nullptr) {
        m_strPath = vec.data();
        m_folder.Hold(m_strPath, true);
        m_file.Hold(File());
    }
}

TempDir::~TempDir() {
    if (!m_strPath.empty()) {
        unlink(File().c_str());
        rmdir(m_strPath.c_str());
    }
}

}  // namespace pkgtool
