// update-pkg keygen: a new signing key pair.
#include "cli.h"

#include "signer.h"

namespace pkgtool {

namespace {

int CmdKeygen(const std::vector<std::string>& vecArgs) {
    const Command& stCmd = kKeygen;
    std::vector<Opt> vecOpts;
    std::vector<std::string> vecWords;
    int iRet = ReadArgs(stCmd, vecArgs, {{"--output", "-o", true}}, &vecOpts, &vecWords);
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    std::string strBase;
    for (const Opt& stOpt : vecOpts) {
        strBase = stOpt.strValue;
    }
    if (strBase.empty() || !vecWords.empty()) {
        Error("keygen needs -o NAME; see \"update-pkg keygen --help\"");
        return PKG_EXIT_USAGE;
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
    "usage: update-pkg keygen -o NAME\n"
    "Writes a new EC P-256 key pair as PEM: NAME.key (private, mode 0600) and NAME.pub, the file a\n"
    "board keeps among its trusted keys.\n"
    "\n"
    "  -o, --output NAME          the two files' name without .key and .pub\n",
    false,
    nullptr};

}  // namespace pkgtool
