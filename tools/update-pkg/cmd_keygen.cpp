// update-pkg keygen: a new signing key pair, never over a key that is there unless asked.
#include "cli.h"

#include <sys/stat.h>

#include "signer.h"

namespace pkgtool {

namespace {

int CmdKeygen(const std::vector<std::string>& vecArgs) {
    const Command& stCmd = kKeygen;
    std::vector<Opt> vecOpts;
    std::vector<std::string> vecWords;
    int iRet = ReadArgs(stCmd, vecArgs, {{"--output", "-o", true}, {"--force", nullptr, false}}, &vecOpts,
                        &vecWords);
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    std::string strBase;
    bool bForce = false;
    for (const Opt& stOpt : vecOpts) {
        if (stOpt.strName == "--force") {
            bForce = true;
        } else {
            strBase = stOpt.strValue;
        }
    }
    if (strBase.empty() || !vecWords.empty()) {
        Error("keygen needs -o NAME; see \"update-pkg keygen --help\"");
        return PKG_EXIT_USAGE;
    }
    // A key that signed packages cannot be made again: one there stays unless --force, and what is not a
    // regular file (a link, a device) is never replaced.
    for (const char* pszEnd : {".key", ".pub"}) {
        struct stat st {};
        std::string strPath = strBase + pszEnd;
        if (lstat(strPath.c_str(), &st) != 0) {
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            Error(strPath + " is not a regular file; nothing written");
            return PKG_EXIT_FAIL;
        }
        if (!bForce) {
            Error(strPath + " exists; keygen replaces a key only with --force; nothing written");
            return PKG_EXIT_FAIL;
        }
    }
    std::string strError;
    if (PKG_GenerateKey(strBase, &strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    return PKG_EXIT_OK;
}

}  // namespace

const Command kKeygen = {
    "keygen",
    CmdKeygen,
    "make a signing key pair",
    "usage: update-pkg keygen [--force] -o NAME\n"
    "Writes a new EC P-256 key pair as PEM: NAME.key (private, mode 0600) and NAME.pub, the file a\n"
    "board keeps among its trusted keys. A NAME.key or NAME.pub already there is kept and nothing is\n"
    "written, unless --force.\n"
    "\n"
    "  -o, --output NAME          the two files' name without .key and .pub\n"
    "  --force                    replace the key pair there (packages it signed can then no longer be\n"
    "                             signed again by it)\n",
    false,
    nullptr};

}  // namespace pkgtool
