// update-pkg verify: a package checked as the device meets it, and its signature against a public key.
#include "cli.h"

#include <cstdio>

#include "package/sign/signature.h"
#include "report.h"

namespace pkgtool {

namespace {

int CmdVerify(const std::vector<std::string>& vecArgs) {
    std::string strFile;
    std::string strKey;
    PKG_TARGET_S stTarget;
    int iRet = ReadPackageArgs(kVerify, vecArgs, nullptr, &strFile, &stTarget, &strKey);
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    PKG_INFO_S stInfo;
    if ((iRet = Inspect(strFile, stTarget, &stInfo)) != 0) {
        return iRet;
    }
    for (const std::string& str : stInfo.vecWarnings) {
        fprintf(stderr, "update-pkg: %s: warning: %s\n", Printable(strFile).c_str(), Printable(str).c_str());
    }
    for (const std::string& str : stInfo.vecProblems) {
        fprintf(stderr, "update-pkg: %s: error: %s\n", Printable(strFile).c_str(), Printable(str).c_str());
    }
    std::string strSigned;
    if (!strKey.empty()) {
        PKG_PUBKEY_S stKey;
        std::string strError;
        if (PKG_LoadPublicKey(strKey.c_str(), &stKey, &strError) != 0) {
            Error(strError);
            return PKG_EXIT_FAIL;
        }
        PKG_VERIFY_S stResult;
        if (PKG_VerifyPackage(strFile.c_str(), {stKey}, PKG_IMAGES_ALL, false, &stResult) != 0 ||
            !stResult.bOk) {
            fprintf(stderr, "update-pkg: %s: error: signature: %s\n", Printable(strFile).c_str(),
                    Printable(stResult.strReason).c_str());
            return PKG_EXIT_FAIL;
        }
        strSigned = ", signed by key " + stResult.strKeyId;
    }
    if (!stInfo.vecProblems.empty()) {
        return PKG_EXIT_FAIL;
    }
    printf("%s: OK (crc %u%s)\n", Printable(strFile).c_str(), stInfo.ulActualCrc, strSigned.c_str());
    return PKG_EXIT_OK;
}

}  // namespace

const Command kVerify = {
    "verify",
    CmdVerify,
    "check a package for the device; exit 0 only without errors",
    "usage: update-pkg verify [--layout N] [--rootfs TYPE] PACKAGE\n"
    "       update-pkg verify --key NAME.pub [--layout N] [--rootfs TYPE] PACKAGE\n"
    "Checks the package as the device would meet it: head, board list, table, CRC, every image against\n"
    "its partition and the page form the flash writer needs, overlaps and gaps between entries.\n"
    "Prints \"PACKAGE: OK (crc N)\" when there is no error; errors and warnings go to standard error,\n"
    "one line each.\n"
    "\n"
    "  --key NAME.pub             the package must also be signed by this public key, and every\n"
    "                             sub-image must match its signed SHA-256\n",
    true,
    nullptr};

}  // namespace pkgtool
