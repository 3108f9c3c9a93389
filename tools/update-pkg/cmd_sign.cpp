// update-pkg sign: the signature trailer added to a package that passes the checks, in place or into a new
// output, which appears complete or not at all.
#include "cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "builder.h"
#include "keyfile.h"
#include "output.h"
#include "package/package_io.h"
#include "package/sign/signature.h"
#include "report.h"
#include "signer.h"

namespace pkgtool {

namespace {

// The findings of verify for the target, as verify shows them; false when the package has errors.
bool PackageSound(const std::string& strFile, const PKG_INFO_S& stInfo) {
    for (const PKG_FINDING_S& stFinding : stInfo.vecProblems) {
        fprintf(stderr, "update-pkg: %s: error: %s\n", Printable(strFile).c_str(),
                Printable(stFinding.strText).c_str());
    }
    if (stInfo.vecProblems.empty()) {
        return true;
    }
    Error(strFile + " not signed: " + std::to_string(stInfo.vecProblems.size()) +
          " error(s) in the package; nothing written");
    return false;
}

// A signature there must verify with the signing key or a key of --trust, unless --replace: its manifest,
// head and table here (*pstOld keeps its trailer); its sub-images' SHA-256 are held against the signing
// pass's own (SignedHashesMatch), so that the package is hashed once. Exit status.
int CheckPresentSignature(const std::string& strFile, const std::string& strKey,
                          const std::vector<std::string>& vecTrust, PKG_TRAILER_S* pstOld) {
    UPDATE_Fd fd(open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
    PKG_TRAILER_S stTrailer;
    std::string strError;
    if (!fd.Valid() || PKG_ReadTrailer(fd.Get(), &stTrailer, &strError) != 0) {
        Error(strFile + ": " + (fd.Valid() ? strError : strerror(errno)) +
              "; --replace signs it anew; nothing written");
        return PKG_EXIT_FAIL;
    }
    if (!stTrailer.bPresent) {
        return PKG_EXIT_OK;
    }
    *pstOld = stTrailer;
    std::vector<PKG_PUBKEY_S> vecKeys(1);
    if (PKG_PublicKeyOfPrivate(strKey.c_str(), &vecKeys[0], &strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    for (const std::string& strPub : vecTrust) {
        PKG_PUBKEY_S stKey;
        if (PKG_LoadPublicKey(strPub.c_str(), &stKey, &strError) != 0) {
            Error(strError);
            return PKG_EXIT_FAIL;
        }
        vecKeys.push_back(stKey);
    }
    PKG_VERIFY_S stResult;
    if (PKG_VerifyPackage(strFile.c_str(), vecKeys, 0, false, &stResult) != 0 || !stResult.bOk) {
        Error(strFile + ": the signature there does not verify with the keys given (" + stResult.strReason +
              "); --replace signs it anew; nothing written");
        return PKG_EXIT_FAIL;
    }
    return PKG_EXIT_OK;
}

// The SHA-256 of each sub-image in the old signature (stOld; none when it was not there) against the ones
// that signing the same bytes into strSigned computed. False (reported) when one differs: the old signature
// does not cover the package as it is.
bool SignedHashesMatch(const std::string& strFile, const std::string& strSigned, const PKG_TRAILER_S& stOld) {
    if (!stOld.bPresent) {
        return true;
    }
    UPDATE_Fd fd(open(strSigned.c_str(), O_RDONLY | O_CLOEXEC));
    PKG_TRAILER_S stNew;
    std::string strError;
    if (!fd.Valid() || PKG_ReadTrailer(fd.Get(), &stNew, &strError) != 0 || !stNew.bPresent) {
        Error(strSigned + ": the signed copy cannot be read back; nothing written");
        return false;
    }
    for (const PKG_MANIFEST_ENTRY_S& stEntry : stOld.vecEntries) {
        const PKG_MANIFEST_ENTRY_S* pstNow = nullptr;
        for (const PKG_MANIFEST_ENTRY_S& stSigned : stNew.vecEntries) {
            if (stSigned.ulIndex == stEntry.ulIndex) {
                pstNow = &stSigned;
            }
        }
        if (pstNow == nullptr || memcmp(pstNow->aucSha256, stEntry.aucSha256, PKG_SIG_SHA256_LEN) != 0) {
            Error(strFile + ": the signature there does not verify with the keys given (sub-image " +
                  std::to_string(stEntry.ulIndex) + " (" +
                  std::string(stEntry.acName, strnlen(stEntry.acName, sizeof(stEntry.acName))) +
                  ") does not match its signed SHA-256); --replace signs it anew; nothing written");
            return false;
        }
    }
    return true;
}

// Signs the package (open as fdIn) into the empty file fdOut (strOutPath) in one read that also computes
// its CRC; a CRC that is not the head's refuses the package as verify would. False when reported.
bool SignInto(const std::string& strFile, int fdIn, int fdOut, const std::string& strOutPath,
              const std::string& strKey, Report* pstReport, const PKG_TRAILER_S& stOld,
              const std::string& strLeft) {
    std::string strError;
    uint32_t ulCrc = 0;
    if (PKG_SignPackageInto(fdIn, fdOut, strFile.c_str(), strKey.c_str(), &ulCrc, &strError) != 0) {
        Error(strError + strLeft);
        return false;
    }
    PKG_INFO_S& stInfo = pstReport->stInfo;
    stInfo.ulActualCrc = ulCrc;
    stInfo.bCrcComputed = true;
    if (ulCrc != stInfo.stHead.ulCrc) {
        stInfo.vecProblems.push_back(PKG_CrcMismatch(stInfo.stHead.ulCrc, ulCrc));
        PackageSound(strFile, stInfo);
        return false;
    }
    return SignedHashesMatch(strFile, strOutPath, stOld);
}

int CmdSign(const std::vector<std::string>& vecArgs) {
    const Command& stCmd = kSign;
    std::vector<Opt> vecOpts;
    std::vector<std::string> vecWords;
    int iRet = ReadArgs(stCmd, vecArgs,
                        {{"--key", nullptr, true},
                         {"--output", "-o", true},
                         {"--trust", nullptr, true},
                         {"--replace", nullptr, false},
                         {"--layout", nullptr, true},
                         {"--rootfs", nullptr, true}},
                        &vecOpts, &vecWords);
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    std::string strKey, strOut;
    std::vector<std::string> vecTrust;
    bool bReplace = false;
    PKG_TARGET_S stTarget;
    for (const Opt& stOpt : vecOpts) {
        if (stOpt.strName == "--layout" || stOpt.strName == "--rootfs") {
            if (!TargetOption(stOpt, &stTarget)) {
                return PKG_EXIT_USAGE;
            }
        } else if (stOpt.strName == "--key") {
            strKey = stOpt.strValue;
        } else if (stOpt.strName == "--output") {
            strOut = stOpt.strValue;
        } else if (stOpt.strName == "--trust") {
            vecTrust.push_back(stOpt.strValue);
        } else {
            bReplace = true;
        }
    }
    if (strKey.empty() || vecWords.size() != 1) {
        Error("sign needs PACKAGE --key NAME.key; see \"update-pkg sign --help\"");
        return PKG_EXIT_USAGE;
    }
    const std::string& strFile = vecWords[0];
    bool bInPlace = strOut.empty();
    if (bInPlace) {
        strOut = strFile;
    } else if (strOut == kStdout && RefuseTerminal("a package")) {
        return PKG_EXIT_USAGE;
    }
    std::string strError;
    if (PKG_CheckPrivateKeyFile(strKey, &strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    // A signature never makes a package valid that verify refuses. The CRC of a package with no other
    // fault is computed by the signing pass; one with faults is reported whole, as verify finds it.
    Report stReport;
    if ((iRet = Inspect(strFile, stTarget, &stReport, false)) != 0) {
        return iRet;
    }
    if (!stReport.stInfo.vecProblems.empty()) {
        stReport = Report();
        if ((iRet = Inspect(strFile, stTarget, &stReport)) != 0) {
            return iRet;
        }
    }
    if (!PackageSound(strFile, stReport.stInfo)) {
        return PKG_EXIT_FAIL;
    }
    PKG_TRAILER_S stOld;
    if (!bReplace && (iRet = CheckPresentSignature(strFile, strKey, vecTrust, &stOld)) != 0) {
        return iRet;
    }
    // Signed in place, the package is its own output; otherwise it is an input the output must not be.
    std::vector<std::string> vecInputs = {strKey};
    if (!bInPlace) {
        vecInputs.push_back(strFile);
    }
    PKG_Output out;
    if ((iRet = out.Open(strOut, vecInputs, &strError)) != 0) {
        Error(strError);
        return iRet;
    }
    std::string strLeft = bInPlace ? "; " + strFile + " is left as it was" : "; nothing written";
    UPDATE_Fd in(open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) {
        Error("cannot open " + strFile + ": " + strerror(errno) + strLeft);
        return PKG_EXIT_FAIL;
    }
    if (!out.Stream()) {
        // Signed into a file beside the output, renamed over it once complete.
        if (!SignInto(strFile, in.Get(), out.Fd(), out.TempPath(), strKey, &stReport, stOld, strLeft)) {
            return PKG_EXIT_FAIL;
        }
        if (out.Commit(&strError) != 0) {
            Error(strError + strLeft);
            return PKG_EXIT_FAIL;
        }
        return PKG_EXIT_OK;
    }
    TempDir tmp;
    if (tmp.Path().empty()) {
        Error(std::string("cannot create a temporary folder: ") + strerror(errno));
        return PKG_EXIT_FAIL;
    }
    UPDATE_Fd copy(open(tmp.File().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!copy.Valid()) {
        Error("cannot write " + tmp.File() + ": " + strerror(errno));
        return PKG_EXIT_FAIL;
    }
    if (!SignInto(strFile, in.Get(), copy.Get(), tmp.File(), strKey, &stReport, stOld, strLeft)) {
        return PKG_EXIT_FAIL;
    }
    if (copy.Close() != 0 || CopyFile(tmp.File(), out.Fd()) != 0 || out.Commit(&strError) != 0) {
        Error("writing the signed package to " + strOut +
              " failed: " + (strError.empty() ? strerror(errno) : strError));
        return PKG_EXIT_FAIL;
    }
    return PKG_EXIT_OK;
}

}  // namespace

const Command kSign = {
    "sign",
    CmdSign,
    "sign a package, in place or into a new file",
    "usage: update-pkg sign PACKAGE --key NAME.key [-o OUT] [--trust NAME.pub]... [--replace]\n"
    "       [--layout N] [--rootfs TYPE]\n"
    "Adds the signature trailer (or replaces the one there) at the end of the package: a manifest of\n"
    "the head's versions, the board list and every sub-image's place and SHA-256, signed with the key.\n"
    "The CRC in the head is computed anew, so updaters that do not check signatures take the package\n"
    "as before. A package that \"verify\" refuses for the device (--layout, --rootfs) is not signed.\n"
    "A signature already there must verify with the key or a --trust key, unless --replace. The\n"
    "signed package is written beside its output and renamed over it once complete: on any failure\n"
    "the package is left as it was.\n"
    "\n"
    "  --key NAME.key             the private key (PEM, unencrypted)\n"
    "  -o, --output OUT           write the signed package to OUT (\"-\": standard output) and leave\n"
    "                             PACKAGE as it is\n"
    "  --trust NAME.pub           a public key the signature there may verify with; repeat for more\n"
    "  --replace                  replace a signature there without checking it\n",
    true,
    nullptr};

}  // namespace pkgtool
