// What info and verify show of a package: the findings for the device, as text or JSON.
#include "report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "components.h"
#include "package/package_io.h"
#include "package/sign/signature.h"

namespace pkgtool {

std::string JsonText(const std::string& str) {
    std::string out = "\"";
    for (unsigned char c : str) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonList(const std::vector<std::string>& vec) {
    std::string out = "[";
    for (size_t i = 0; i < vec.size(); i++) {
        out += (i ? ", " : "") + JsonText(vec[i]);
    }
    return out + "]";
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

// The package's signature as a person reads it: "none", or the signing key's id.
std::string SignatureText(const std::string& strFile) {
    UPDATE_Fd fd(open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
    PKG_TRAILER_S stTrailer;
    std::string strError;
    if (!fd.Valid() || PKG_ReadTrailer(fd.Get(), &stTrailer, &strError) != 0) {
        return "damaged: " + strError;
    }
    if (!stTrailer.bPresent) {
        return "none";
    }
    return "ECDSA P-256, key id " + PKG_KeyIdText(stTrailer.stHead.aucKeyId) + ", " +
           std::to_string(stTrailer.vecEntries.size()) + " sub-image(s) signed";
}

// Reads the package and adds what the device of the target would meet. Exit status of a failed read, or 0.
int Inspect(const std::string& strFile, const PKG_TARGET_S& stTarget, PKG_INFO_S* pstInfo) {
    std::string strError;
    if (PKG_Inspect(strFile.c_str(), pstInfo, &strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    // A signature trailer is the end of the package's own bytes.
    uint64_t ullEnd = pstInfo->ullFileSize;
    UPDATE_Fd fd(open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
    PKG_TRAILER_S stTrailer;
    if (fd.Valid() && PKG_ReadTrailer(fd.Get(), &stTrailer, &strError) == 0) {
        ullEnd = stTrailer.ullStart;
    } else if (fd.Valid()) {
        pstInfo->vecWarnings.push_back(strError);
    }
    PKG_CheckForDevice(pstInfo->vecTable, ullEnd, Boards(*pstInfo), stTarget, &pstInfo->vecProblems,
                       &pstInfo->vecWarnings);
    return PKG_EXIT_OK;
}

void PrintJson(const std::string& strFile, const PKG_INFO_S& stInfo, const PKG_TARGET_S& stTarget) {
    printf("{\n");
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
    printf("  \"boards\": %s,\n", JsonList(Boards(stInfo)).c_str());
    printf("  \"signature\": %s,\n", JsonText(SignatureText(strFile)).c_str());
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
    printf("  \"problems\": %s,\n", JsonList(stInfo.vecProblems).c_str());
    printf("  \"warnings\": %s,\n", JsonList(stInfo.vecWarnings).c_str());
    printf("  \"ok\": %s\n", stInfo.vecProblems.empty() ? "true" : "false");
    printf("}\n");
}

void PrintText(const std::string& strFile, const PKG_INFO_S& stInfo, const PKG_TARGET_S& stTarget) {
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
    printf("signature       %s\n", SignatureText(strFile).c_str());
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
    for (const std::string& str : stInfo.vecWarnings) {
        printf("warning: %s\n", Printable(str).c_str());
    }
    for (const std::string& str : stInfo.vecProblems) {
        printf("error: %s\n", Printable(str).c_str());
    }
    printf("%s\n", stInfo.vecProblems.empty() ? "package OK" : "package REFUSED");
}

const std::vector<OptSpec> kTargetSpecs = {{"--layout", nullptr, true}, {"--rootfs", nullptr, true}};

// The package word of info and verify, and the target; exit status of a bad command line, -1 for help, or 0.
int ReadPackageArgs(const Command& stCmd, const std::vector<std::string>& vecArgs, bool* pbJson,
                    std::string* pstrFile, PKG_TARGET_S* pstTarget, std::string* pstrKey) {
    std::vector<OptSpec> vecSpecs = kTargetSpecs;
    if (pbJson != nullptr) {
        vecSpecs.push_back({"--json", nullptr, false});
    }
    if (pstrKey != nullptr) {
        vecSpecs.push_back({"--key", nullptr, true});
    }
    std::vector<Opt> vecOpts;
    std::vector<std::string> vecWords;
    int iRet = ReadArgs(stCmd, vecArgs, vecSpecs, &vecOpts, &vecWords);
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
