// update-pkg sign: the signature trailer added to a package.
#include "cli.h"

#include "signer.h"

namespace pkgtool {

namespace {

int CmdSign(const std::vector<std::string>& vecArgs) {
    const Command& stCmd = kSign;
    std::vector<Opt> vecOpts;
    std::vector<std::string> vecWords;
    int iRet = ReadArgs(stCmd, vecArgs, {{"--key", nullptr, true}}, &vecOpts, &vecWords);
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    std::string strKey;
    for (const Opt& stOpt : vecOpts) {
        strKey = stOpt.strValue;
    }
    if (strKey.empty() || vecWords.size() != 1) {
        Error("sign needs PACKAGE --key NAME.key; see \"update-pkg sign --help\"");
        return PKG_EXIT_USAGE;
    }
    std::string strError;
    if (PKG_SignPackage(vecWords[0].c_str(), strKey.c_str(), &strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    return PKG_EXIT_OK;
}

}  // namespace

const Command kSign = {
    "sign",
    CmdSign,
    "sign a package in place",
    "usage: update-pkg sign PACKAGE --key NAME.key\n"
    "Adds the signature trailer (or replaces the one there) at the end of the package: a manifest of\n"
    "the head's versions, the board list and every sub-image's place and SHA-256, signed with the key.\n"
    "The CRC in the head is computed anew, so updaters that do not check signatures take the package\n"
    "as before.\n"
    "\n"
    "  --key NAME.key             the private key (PEM)\n",
    false,
    nullptr};

}  // namespace pkgtool
