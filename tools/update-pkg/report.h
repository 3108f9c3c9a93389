// What info and verify show of a package: the findings for the device and the signature, as text or as the
// JSON document of update-pkg(1).
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "builder.h"
#include "checks.h"
#include "cli.h"
#include "package/sign/signature.h"

namespace pkgtool {

// The version of the JSON document's schema: raised when a key changes its meaning or goes away.
#define PKG_JSON_FORMAT_VERSION 1

// Text as a JSON string: valid UTF-8 as it is, control characters escaped, and each byte that is not part of
// valid UTF-8 as "\udcXX" (XX the byte: U+DC80 + byte, the form Python's "surrogateescape" reads back).
std::string JsonText(const std::string& str);
// Text as a person reads it: control characters and bytes beyond ASCII shown as \xNN.
std::string Printable(const std::string& str);
// The board types of the package's compatibility list.
std::vector<std::string> Boards(const PKG_INFO_S& stInfo);

// The package's signature trailer as read, and its check with a key when one was given.
struct SignatureView {
    bool bPresent = false;
    bool bMalformed = false;          // a footer is there but the trailer does not read (a warning says why)
    std::string strKeyId;             // hexadecimal
    std::vector<uint32_t> vecSigned;  // table indexes in the manifest
    bool bChecked = false;            // a key was given
    bool bVerified = false;
    std::string strKey;  // the key file given
};

// A package as info and verify report it.
struct Report {
    PKG_INFO_S stInfo;
    SignatureView stSig;
};

// Reads the package, its signature and what the device of the target would meet. Exit status of a failed
// read, or 0. Without bCrc the CRC of the data region is left for the caller.
int Inspect(const std::string& strFile, const PKG_TARGET_S& stTarget, Report* pstReport, bool bCrc = true);
// Checks the signature with the public key strKey, on a thread of its own started before the package's
// inspection so that the two reads of the package overlap. Finish turns a refusal into the problem
// "signature-refused" and gives the exit status of a key that does not load (told there, after the
// inspection's own messages), or 0. The thread is joined at the latest when the object goes.
class SignatureCheck {
  public:
    SignatureCheck(const std::string& strFile, const std::string& strKey);
    ~SignatureCheck();
    SignatureCheck(const SignatureCheck&) = delete;
    SignatureCheck& operator=(const SignatureCheck&) = delete;
    int Finish(Report* pstReport);

  private:
    void Verify();

    std::string m_strFile;
    std::string m_strKey;
    std::string m_strKeyError;  // the key's own failure, told by Finish
    PKG_PUBKEY_S m_stKey;
    PKG_VERIFY_S m_stResult;
    bool m_bOk = false;
    bool m_bDone = false;
    std::thread m_thread;
};

void PrintJson(const std::string& strFile, const Report& stReport, const PKG_TARGET_S& stTarget);
void PrintText(const std::string& strFile, const Report& stReport, const PKG_TARGET_S& stTarget);

// The package word of info and verify, and the target; exit status of a bad command line, -1 for help, or 0.
int ReadPackageArgs(const Command& stCmd, const std::vector<std::string>& vecArgs, bool* pbJson,
                    std::string* pstrFile, PKG_TARGET_S* pstTarget, std::string* pstrKey = nullptr);

}  // namespace pkgtool
