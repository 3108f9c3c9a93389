// update-pkg verify: a package checked as the device meets it, and its signature against a public key.
#include "cli.h"

#include <cstdio>

#include "package/sign/signature.h"
#include "report.h"

namespace pkgtool {

namespace {

// Runs the same Inspect as info, adds the signature check when a key is given, then reports either
// one JSON document or findings on standard error and an OK line on standard output.
int CmdVerify(const std::vector<std::string>& vecArgs) {
    bool bJson = false;
    std::string strFile;
    std::string strKey;
    PKG_TARGET_S stTarget;
    int iRet = ReadPackageArgs(kVerify, vecArgs, &bJson, &strFile, &stTarget, &strKey);
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    Report stReport;
    if ((iRet = Inspect(strFile, stTarget, &stReport)) != 0) {
        return iRet;
    }
    // Without --key no signature is checked here. With it, CheckSignature works on the report
    // Inspect has filled, so it must come second; a non-zero result becomes the exit status before
    // any finding is printed.
    if (!strKey.empty() && (iRet = CheckSignature(strFile, strKey, &stReport)) != 0) {
        return iRet;
    }
    const PKG_INFO_S& stInfo = stReport.stInfo;
    // Returning here keeps the loops below from writing findings to standard error; the status
    // follows the same rule as the text form.
    if (bJson) {
        PrintJson(strFile, stReport, stTarget);
        return stInfo.vecProblems.empty() ? PKG_EXIT_OK : PKG_EXIT_FAIL;
    }
    for (const PKG_FINDING_S& stFinding : stInfo.vecWarnings) {
        fprintf(stderr, "update-pkg: %s: warning: %s\n", Printable(strFile).c_str(),
                Printable(stFinding.strText).c_str());
    }
    for (const PKG_FINDING_S& stFinding : stInfo.vecProblems) {
        fprintf(stderr, "update-pkg: %s: error: %s\n", Printable(strFile).c_str(),
                Printable(stFinding.strText).c_str());
    }
    // Tested only after both loops, so a refused package still shows all its warnings and errors.
    // A package with warnings alone goes on to the OK line and status 0.
    if (!stInfo.vecProblems.empty()) {
        return PKG_EXIT_FAIL;
    }
    // The key id is added only when the report marks the signature as verified: "p.bin: OK (crc 7,
    // signed by key K)" against "p.bin: OK (crc 7)".
    std::string strSigned = stReport.stSig.bVerified ? ", signed by key " + stReport.stSig.strKeyId : "";
    printf("%s: OK (crc %u%s)\n", Printable(strFile).c_str(), stInfo.ulActualCrc, strSigned.c_str());
    return PKG_EXIT_OK;
}

}  // namespace

const Command kVerify = {
    "verify",
    CmdVerify,
    "check a package for the device; exit 0 only without errors",
    "usage: update-pkg verify [--json] [--layout N] [--rootfs TYPE] PACKAGE\n"
    "       update-pkg verify --key NAME.pub [--json] [--layout N] [--rootfs TYPE] PACKAGE\n"
    "Checks the package as the device would meet it: head, board list, table, CRC, every image against\n"
    "its partition and the page form the flash writer needs, overlaps and gaps between entries.\n"
    "Prints \"PACKAGE: OK (crc N)\" when there is no error; errors and warnings go to standard error,\n"
    "one line each.\n"
    "\n"
    "  --key NAME.pub             the package must also be signed by this public key, and every\n"
    "                             sub-image must match its signed SHA-256\n"
    "  --json                     the document of \"info --json\" instead, the signature's check in it\n"
    "                             and nothing on standard error\n",
    true,
    nullptr};

}  // namespace pkgtool
