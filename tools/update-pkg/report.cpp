// What info and verify show of a package: the findings for the device, as text or JSON.
#include "report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "components.h"
#include "package/package_io.h"
#include "package/sign/signature.h"

namespace pkgtool {

namespace {

// The length of the valid UTF-8 sequence at pc (of ulLeft bytes), or 0: no overlong form, no surrogate,
// nothing beyond U+10FFFF.
size_t Utf8Length(const unsigned char* pc, size_t ulLeft) {
    unsigned char c = pc[0];
    size_t ulLen = 0;
    unsigned char ucLow = 0x80, ucHigh = 0xbf;  // the second byte's range
    if (c >= 0xc2 && c <= 0xdf) {
        ulLen = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        ulLen = 3;
        ucLow = c == 0xe0 ? 0xa0 : 0x80;
        ucHigh = c == 0xed ? 0x9f : 0xbf;
    } else if (c >= 0xf0 && c <= 0xf4) {
        ulLen = 4;
        ucLow = c == 0xf0 ? 0x90 : 0x80;
        ucHigh = c == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (ulLeft < ulLen || pc[1] < ucLow || pc[1] > ucHigh) {
        return 0;
    }
    for (size_t i = 2; i < ulLen; i++) {
        if (pc[i] < 0x80 || pc[i] > 0xbf) {
            return 0;
        }
    }
    return ulLen;
}

std::string JsonFindings(const std::vector<PKG_FINDING_S>& vec) {
    std::string out = "[";
    for (size_t i = 0; i < vec.size(); i++) {
        out += std::string(i ? ",\n" : "\n") + "    {\"code\": " + JsonText(vec[i].pszCode) +
               ", \"text\": " + JsonText(vec[i].strText) + "}";
    }
    return out + (vec.empty() ? "]" : "\n  ]");
}

std::string JsonTexts(const std::vector<std::string>& vec) {
    std::string out = "[";
    for (size_t i = 0; i < vec.size(); i++) {
        out += (i ? ", " : "") + JsonText(vec[i]);
    }
    return out + "]";
}

std::string JsonSignature(const SignatureView& stSig) {
    if (!stSig.bPresent) {
        return "null";
    }
    std::string strSigned = "[";
    for (size_t i = 0; i < stSig.vecSigned.size(); i++) {
        strSigned += (i ? ", " : "") + std::to_string(stSig.vecSigned[i]);
    }
    strSigned += "]";
    return std::string("{\"algorithm\": ") + (stSig.bMalformed ? "null" : "\"ecdsa-p256-sha256\"") +
           ", \"key_id\": " + (stSig.bMalformed ? "null" : JsonText(stSig.strKeyId)) +
           ", \"signed_entries\": " + strSigned +
           ", \"malformed\": " + (stSig.bMalformed ? "true" : "false") + ", \"verified\": " +
           (!stSig.bChecked   ? "null"
            : stSig.bVerified ? "true"
                              : "false") +
           ", \"key\": " + (stSig.bChecked ? JsonText(stSig.strKey) : "null") + "}";
}

// The signature as a person reads it: "none", or the signing key's id.
std::string SignatureText(const SignatureView& stSig) {
    if (!stSig.bPresent) {
        return "none";
    }
    if (stSig.bMalformed) {
        return "damaged";
    }
    return "ECDSA P-256, key id " + stSig.strKeyId + ", " + std::to_string(stSig.vecSigned.size()) +
           " sub-image(s) signed";
}

}  // namespace

std::string JsonText(const std::string& str) {
    std::string out = "\"";
    const unsigned char* pc = reinterpret_cast<const unsigned char*>(str.data());
    size_t ulSize = str.size();
    for (size_t i = 0; i < ulSize;) {
        unsigned char c = pc[i];
        char buf[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            i++;
        } else if (c < 0x20 || c == 0x7f) {
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
            i++;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            i++;
        } else if (size_t ulLen = Utf8Length(pc + i, ulSize - i)) {
            out.append(str, i, ulLen);
            i += ulLen;
        } else {
            snprintf(buf, sizeof(buf), "\\udc%02x", c);
            out += buf;
            i++;
        }
    }
    return out + "\"";
}

// Text as a person reads it: control characters and bytes beyond ASCII shown as \xNN.
std::string Printable(const std::string& str) {
    std::string out;
    for (unsigned char c : str) {
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<std::string> Boards(const PKG_INFO_S& stInfo) {
    std::vector<std::string> vec;
    for (uint32_t i = 0; i < stInfo.stCompat.ulCount; i++) {
        vec.push_back(stInfo.stCompat.aszBoard[i]);
    }
    return vec;
}

int Inspect(const std::string& strFile, const PKG_TARGET_S& stTarget, Report* pstReport, bool bCrc) {
    PKG_INFO_S* pstInfo = &pstReport->stInfo;
    std::string strError;
    if (PKG_Inspect(strFile.c_str(), pstInfo, &strError, bCrc) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    if (pstInfo->ullFileSize < UPDATE_PKG_DATA_OFFSET) {
        return PKG_EXIT_OK;  // no package at all: its one problem says so
    }
    // A signature trailer is the end of the package's own bytes.
    uint64_t ullEnd = pstInfo->ullFileSize;
    UPDATE_Fd fd(open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
    PKG_TRAILER_S stTrailer;
    SignatureView& stSig = pstReport->stSig;
    if (fd.Valid() && PKG_ReadTrailer(fd.Get(), &stTrailer, &strError) == 0) {
        ullEnd = stTrailer.ullStart;
        stSig.bPresent = stTrailer.bPresent;
        if (stTrailer.bPresent) {
            stSig.strKeyId = PKG_KeyIdText(stTrailer.stHead.aucKeyId);
            for (const PKG_MANIFEST_ENTRY_S& stEntry : stTrailer.vecEntries) {
                stSig.vecSigned.push_back(stEntry.ulIndex);
            }
        }
    } else if (fd.Valid()) {
        stSig.bPresent = true;
        stSig.bMalformed = true;
        pstInfo->vecWarnings.push_back({"signature-malformed", strError});
    }
    PKG_CheckForDevice(pstInfo->vecTable, ullEnd, Boards(*pstInfo), stTarget, &pstInfo->vecProblems,
                       &pstInfo->vecWarnings);
    if (pstInfo->stHead.ulFieldCount >= UPDATE_PKG_HEAD_FIELDS) {
        PKG_CheckPublicVersion(pstInfo->stHead.szPubVersion, &pstInfo->vecProblems);
    }
    return PKG_EXIT_OK;
}

SignatureCheck::SignatureCheck(const std::string& strFile, const std::string& strKey)
    : m_strFile(strFile), m_strKey(strKey) {
    if (access(strKey.c_str(), R_OK) != 0) {
        m_strKeyError = "cannot open the key " + strKey + ": " + strerror(errno);
        return;
    }
    if (PKG_LoadPublicKey(strKey.c_str(), &m_stKey, &m_strKeyError) != 0) {
        return;
    }
    try {
        m_thread = std::thread(&SignatureCheck::Verify, this);
    } catch (const std::system_error&) {
        // No thread: Finish checks it in turn.
    }
}

SignatureCheck::~SignatureCheck() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void SignatureCheck::Verify() {
    m_bOk = PKG_VerifyPackage(m_strFile.c_str(), {m_stKey}, PKG_IMAGES_ALL, false, &m_stResult) == 0 &&
            m_stResult.bOk;
    m_bDone = true;
}

int SignatureCheck::Finish(Report* pstReport) {
    if (!m_strKeyError.empty()) {
        Error(m_strKeyError);
        return PKG_EXIT_FAIL;
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (!m_bDone) {
        Verify();
    }
    pstReport->stSig.bChecked = true;
    pstReport->stSig.bVerified = m_bOk;
    pstReport->stSig.strKey = m_strKey;
    if (!m_bOk) {
        pstReport->stInfo.vecProblems.push_back({"signature-refused", "signature: " + m_stResult.strReason});
    }
    return PKG_EXIT_OK;
}

void PrintJson(const std::string& strFile, const Report& stReport, const PKG_TARGET_S& stTarget) {
    const PKG_INFO_S& stInfo = stReport.stInfo;
    printf("{\n");
    printf("  \"format_version\": %d,\n", PKG_JSON_FORMAT_VERSION);
    printf("  \"file\": %s,\n", JsonText(strFile).c_str());
    printf("  \"size\": %" PRIu64 ",\n", stInfo.ullFileSize);
    printf("  \"layout\": %u,\n", stTarget.ulLayout);
    printf("  \"rootfs\": %s,\n", JsonText(stTarget.strRootfs).c_str());
    printf("  \"head\": %s,\n", JsonText(stInfo.strHeadText).c_str());
    printf("  \"inner_version\": %s,\n", JsonText(stInfo.stHead.szInnerVersion).c_str());
    printf("  \"note\": %s,\n", JsonText(stInfo.stHead.szNote).c_str());
    printf("  \"public_version\": %s,\n", JsonText(stInfo.stHead.szPubVersion).c_str());
    printf("  \"crc_sum\": %s,\n", JsonText(stInfo.stHead.szCrcSum).c_str());
    printf("  \"expected_crc\": %u,\n", stInfo.stHead.ulCrc);
    if (stInfo.bCrcComputed) {
        printf("  \"actual_crc\": %u,\n", stInfo.ulActualCrc);
    } else {
        printf("  \"actual_crc\": null,\n");
    }
    printf("  \"crc_ok\": %s,\n",
           stInfo.bCrcComputed && stInfo.ulActualCrc == stInfo.stHead.ulCrc ? "true" : "false");
    printf("  \"compatlist\": %s,\n", JsonText(stInfo.strCompatText).c_str());
    printf("  \"boards\": %s,\n", JsonTexts(Boards(stInfo)).c_str());
    printf("  \"signature\": %s,\n", JsonSignature(stReport.stSig).c_str());
    printf("  \"count\": %u,\n", stInfo.ulCount);
    printf("  \"entries\": [");
    bool bFirst = true;
    for (size_t i = 0; i < stInfo.vecTable.size(); i++) {
        const UPDATE_FILE_STRUCT_S& stEntry = stInfo.vecTable[i];
        if (stEntry.FileLength == 0) {
            continue;
        }
        std::string strComps = PKG_ComponentsOfIndex(static_cast<uint32_t>(i), stTarget.ulLayout);
        printf(
            "%s\n    {\"index\": %zu, \"name\": %s, \"length\": %u, \"offset\": %u, \"flash_offset\": %u, "
            "\"component\": %s}",
            bFirst ? "" : ",", i, JsonText(stEntry.FileName).c_str(), stEntry.FileLength, stEntry.FileOffset,
            stEntry.FlashOffset, strComps.empty() ? "null" : JsonText(strComps).c_str());
        bFirst = false;
    }
    printf("%s],\n", bFirst ? "" : "\n  ");
    printf("  \"problems\": %s,\n", JsonFindings(stInfo.vecProblems).c_str());
    printf("  \"warnings\": %s,\n", JsonFindings(stInfo.vecWarnings).c_str());
    printf("  \"ok\": %s\n", stInfo.vecProblems.empty() ? "true" : "false");
    printf("}\n");
}

void PrintText(const std::string& strFile, const Report& stReport, const PKG_TARGET_S& stTarget) {
    const PKG_INFO_S& stInfo = stReport.stInfo;
    printf("package         %s (%" PRIu64 " bytes)\n", Printable(strFile).c_str(), stInfo.ullFileSize);
    printf("checked for     layout %u, %s root file system\n", stTarget.ulLayout, stTarget.strRootfs.c_str());
    printf("head            %s\n", Printable(stInfo.strHeadText).c_str());
    printf("inner version   %s\n", Printable(stInfo.stHead.szInnerVersion).c_str());
    printf("note            %s\n", Printable(stInfo.stHead.szNote).c_str());
    printf("public version  %s\n", Printable(stInfo.stHead.szPubVersion).c_str());
    if (stInfo.bCrcComputed) {
        printf("crc             expected %u (0x%08x), actual %u (0x%08x): %s\n", stInfo.stHead.ulCrc,
               stInfo.stHead.ulCrc, stInfo.ulActualCrc, stInfo.ulActualCrc,
               stInfo.ulActualCrc == stInfo.stHead.ulCrc ? "match" : "MISMATCH");
    } else {
        printf("crc             expected %u (0x%08x), actual not computed\n", stInfo.stHead.ulCrc,
               stInfo.stHead.ulCrc);
    }
    std::string strBoards;
    for (const std::string& strBoard : Boards(stInfo)) {
        strBoards += (strBoards.empty() ? "" : ", ") + Printable(strBoard);
    }
    printf("boards          %s\n", strBoards.c_str());
    printf("signature       %s\n", SignatureText(stReport.stSig).c_str());
    printf("entries         %u in the table\n", stInfo.ulCount);
    printf("\n%5s  %-24s %10s %10s %12s  %s\n", "index", "name", "length", "offset", "flash", "component");
    for (size_t i = 0; i < stInfo.vecTable.size(); i++) {
        const UPDATE_FILE_STRUCT_S& stEntry = stInfo.vecTable[i];
        if (stEntry.FileLength == 0) {
            continue;
        }
        std::string strComps = PKG_ComponentsOfIndex(static_cast<uint32_t>(i), stTarget.ulLayout);
        printf("%5zu  %-24s %10u %10u   0x%08x  %s\n", i, Printable(stEntry.FileName).c_str(),
               stEntry.FileLength, stEntry.FileOffset, stEntry.FlashOffset,
               strComps.empty() ? "-" : strComps.c_str());
    }
    printf("\n");
    for (const PKG_FINDING_S& stFinding : stInfo.vecWarnings) {
        printf("warning: %s\n", Printable(stFinding.strText).c_str());
    }
    for (const PKG_FINDING_S& stFinding : stInfo.vecProblems) {
        printf("error: %s\n", Printable(stFinding.strText).c_str());
    }
    printf("%s\n", stInfo.vecProblems.empty() ? "package OK" : "package REFUSED");
}

const std::vector<OptDef> kTargetDefs = {{"--layout", nullptr, true}, {"--rootfs", nullptr, true}};

// The package word of info and verify, and the target; exit status of a bad command line, -1 for help, or 0.
int ReadPackageArgs(const Command& stCmd, const std::vector<std::string>& vecArgs, bool* pbJson,
                    std::string* pstrFile, PKG_TARGET_S* pstTarget, std::string* pstrKey) {
    std::vector<OptDef> vecDefs = kTargetDefs;
    if (pbJson != nullptr) {
        vecDefs.push_back({"--json", nullptr, false});
    }
    if (pstrKey != nullptr) {
        vecDefs.push_back({"--key", nullptr, true});
    }
    std::vector<Opt> vecOpts;
    std::vector<std::string> vecWords;
    int iRet = ReadArgs(stCmd, vecArgs, vecDefs, &vecOpts, &vecWords);
    if (iRet != 0) {
        return iRet;
    }
    for (const Opt& stOpt : vecOpts) {
        if (stOpt.strName == "--json") {
            *pbJson = true;
        } else if (stOpt.strName == "--key") {
            *pstrKey = stOpt.strValue;
        } else if (!TargetOption(stOpt, pstTarget)) {
            return PKG_EXIT_USAGE;
        }
    }
    if (vecWords.size() != 1) {
        Error(std::string(stCmd.pszName) + " needs exactly one PACKAGE; see \"update-pkg " + stCmd.pszName +
              " --help\"");
        return PKG_EXIT_USAGE;
    }
    *pstrFile = vecWords[0];
    return 0;
}

}  // namespace pkgtool
