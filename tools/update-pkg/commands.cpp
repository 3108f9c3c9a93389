// The subcommands of update-pkg: create, info, verify, extract.
#include "commands.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "components.h"
#include "package/builder.h"
#include "package/package.h"

namespace {

void Error(const std::string& strText) {
    fprintf(stderr, "update-pkg: error: %s\n", strText.c_str());
}

void Warning(const std::string& strText) {
    fprintf(stderr, "update-pkg: warning: %s\n", strText.c_str());
}

bool ParseNumber(const std::string& str, uint32_t* pulValue) {
    if (str.empty() || str[0] == '-' || str[0] == '+' || str[0] == ' ') {
        return false;
    }
    errno = 0;
    char* pcEnd = nullptr;
    unsigned long long ullValue = strtoull(str.c_str(), &pcEnd, 0);
    if (errno != 0 || *pcEnd != '\0' || ullValue > UINT32_MAX) {
        return false;
    }
    *pulValue = static_cast<uint32_t>(ullValue);
    return true;
}

std::string ComponentList() {
    std::string str;
    for (const PKG_COMPONENT_S& stComp : PKG_Components()) {
        str += " " + stComp.strName + "(" + std::to_string(stComp.ulIndex) + ")";
    }
    return str;
}

// A table index or a component name into an index; false with a message when it is neither.
bool ResolveWho(const std::string& strWho, uint32_t* pulIndex) {
    if (ParseNumber(strWho, pulIndex)) {
        return true;
    }
    const PKG_COMPONENT_S* pstComp = PKG_FindComponent(strWho);
    if (pstComp == nullptr) {
        Error("\"" + strWho + "\" is neither a table index nor a component; components:" + ComponentList());
        return false;
    }
    *pulIndex = pstComp->ulIndex;
    return true;
}

bool SplitPair(const std::string& strArg, const char* pszOption, std::string* pstrWho,
               std::string* pstrValue) {
    size_t pos = strArg.find('=');
    if (pos == std::string::npos || pos == 0) {
        Error(std::string(pszOption) + " needs WHO=VALUE, got \"" + strArg + "\"");
        return false;
    }
    *pstrWho = strArg.substr(0, pos);
    *pstrValue = strArg.substr(pos + 1);
    return true;
}

// Option reader over argv: flags, options with one value, and positional words.
class Args {
  public:
    Args(int argc, char** argv) : m_argc(argc), m_argv(argv) {}
    bool Done() const { return m_i >= m_argc; }
    std::string Next() { return m_argv[m_i++]; }
    bool Value(const std::string& strOption, std::string* pstrValue) {
        if (m_i >= m_argc) {
            Error(strOption + " needs a value");
            return false;
        }
        *pstrValue = m_argv[m_i++];
        return true;
    }

  private:
    int m_argc;
    char** m_argv;
    int m_i = 0;
};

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

void PrintJson(const char* pszFile, const PKG_INFO_S& stInfo) {
    printf("{\n");
    printf("  \"file\": %s,\n", JsonText(pszFile).c_str());
    printf("  \"size\": %" PRIu64 ",\n", stInfo.ullFileSize);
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
    printf("  \"count\": %u,\n", stInfo.ulCount);
    printf("  \"entries\": [");
    bool bFirst = true;
    for (size_t i = 0; i < stInfo.vecTable.size(); i++) {
        const UPDATE_FILE_STRUCT_S& stEntry = stInfo.vecTable[i];
        if (stEntry.FileLength == 0) {
            continue;
        }
        std::string strComps = PKG_ComponentsOfIndex(static_cast<uint32_t>(i));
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

void PrintText(const char* pszFile, const PKG_INFO_S& stInfo) {
    printf("package         %s (%" PRIu64 " bytes)\n", Printable(pszFile).c_str(), stInfo.ullFileSize);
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
    printf("entries         %u in the table\n", stInfo.ulCount);
    printf("\n%5s  %-24s %10s %10s %12s  %s\n", "index", "name", "length", "offset", "flash", "component");
    for (size_t i = 0; i < stInfo.vecTable.size(); i++) {
        const UPDATE_FILE_STRUCT_S& stEntry = stInfo.vecTable[i];
        if (stEntry.FileLength == 0) {
            continue;
        }
        std::string strComps = PKG_ComponentsOfIndex(static_cast<uint32_t>(i));
        printf("%5zu  %-24s %10u %10u   0x%08x  %s\n", i, Printable(stEntry.FileName).c_str(),
               stEntry.FileLength, stEntry.FileOffset, stEntry.FlashOffset,
               strComps.empty() ? "-" : strComps.c_str());
    }
    printf("\n");
    for (const std::string& str : stInfo.vecWarnings) {
        printf("warning: %s\n", Printable(str).c_str());
    }
    for (const std::string& str : stInfo.vecProblems) {
        printf("problem: %s\n", Printable(str).c_str());
    }
    printf("%s\n", stInfo.vecProblems.empty() ? "package OK" : "package REFUSED");
}

}  // namespace

void PKG_PrintUsage() {
    fprintf(stderr,
            "usage: update-pkg <command> ...\n"
            "  create -o OUT --inner-version TEXT --public-version TEXT [--note TEXT]\n"
            "         --board TYPE [--board TYPE]... [--count N]\n"
            "         [--image WHO=FILE]... [--name WHO=NAME]... [--flash-offset WHO=OFFSET]...\n"
            "      build a package; sub-images follow the header in table order, the CRC goes into the head\n"
            "  info [--json] PACKAGE     show head, boards, table and CRC\n"
            "  verify PACKAGE            exit 0 only when the package is well-formed and its CRC matches\n"
            "  extract PACKAGE WHO -o OUT\n"
            "      write one sub-image to OUT\n"
            "WHO is a table index (0 to 13) or a component of the partition layout:%s\n"
            "Exit status: 0 success, 1 package refused or operation failed, 2 bad command line or input.\n",
            ComponentList().c_str());
}

int PKG_CmdCreate(int argc, char** argv) {
    Args args(argc, argv);
    PKG_RECIPE_S stRecipe;
    std::string strOut;
    bool bInner = false, bPub = false;
    std::vector<std::pair<std::string, std::string>> vecNames, vecFlash;
    while (!args.Done()) {
        std::string strOpt = args.Next();
        std::string strValue;
        if (strOpt != "-o" && strOpt != "--output" && strOpt != "--inner-version" &&
            strOpt != "--public-version" && strOpt != "--note" && strOpt != "--board" &&
            strOpt != "--count" && strOpt != "--image" && strOpt != "--name" && strOpt != "--flash-offset") {
            Error("unknown option \"" + strOpt + "\" for create");
            return PKG_EXIT_USAGE;
        }
        if (!args.Value(strOpt, &strValue)) {
            return PKG_EXIT_USAGE;
        }
        std::string strWho, strArg;
        if (strOpt == "-o" || strOpt == "--output") {
            strOut = strValue;
        } else if (strOpt == "--inner-version") {
            stRecipe.strInnerVersion = strValue;
            bInner = true;
        } else if (strOpt == "--public-version") {
            stRecipe.strPubVersion = strValue;
            bPub = true;
        } else if (strOpt == "--note") {
            stRecipe.strNote = strValue;
        } else if (strOpt == "--board") {
            stRecipe.vecBoards.push_back(strValue);
        } else if (strOpt == "--count") {
            if (!ParseNumber(strValue, &stRecipe.ulCount)) {
                Error("--count needs a number, got \"" + strValue + "\"");
                return PKG_EXIT_USAGE;
            }
        } else if (!SplitPair(strValue, strOpt.c_str(), &strWho, &strArg)) {
            return PKG_EXIT_USAGE;
        } else if (strOpt == "--image") {
            PKG_IMAGE_S stImage;
            if (!ResolveWho(strWho, &stImage.ulIndex)) {
                return PKG_EXIT_USAGE;
            }
            stImage.strFile = strArg;
            const PKG_COMPONENT_S* pstComp = nullptr;
            for (const PKG_COMPONENT_S& stComp : PKG_Components()) {
                if (stComp.ulIndex == stImage.ulIndex && pstComp == nullptr) {
                    pstComp = &stComp;
                }
            }
            stImage.ulFlashOffset = pstComp != nullptr ? pstComp->ulFlashOffset : 0;
            stRecipe.vecImages.push_back(stImage);
        } else if (strOpt == "--name") {
            vecNames.emplace_back(strWho, strArg);
        } else {
            vecFlash.emplace_back(strWho, strArg);
        }
    }
    if (strOut.empty() || !bInner || !bPub) {
        Error("create needs -o, --inner-version and --public-version");
        return PKG_EXIT_USAGE;
    }
    // Names and flash offsets apply to an image given with --image.
    auto findImage = [&stRecipe](const std::string& strWho) -> PKG_IMAGE_S* {
        uint32_t ulIndex = 0;
        if (!ResolveWho(strWho, &ulIndex)) {
            return nullptr;
        }
        for (PKG_IMAGE_S& stImage : stRecipe.vecImages) {
            if (stImage.ulIndex == ulIndex) {
                return &stImage;
            }
        }
        Error("\"" + strWho + "\" has no --image");
        return nullptr;
    };
    for (const auto& stName : vecNames) {
        PKG_IMAGE_S* pstImage = findImage(stName.first);
        if (pstImage == nullptr) {
            return PKG_EXIT_USAGE;
        }
        pstImage->strName = stName.second;
    }
    for (const auto& stFlash : vecFlash) {
        PKG_IMAGE_S* pstImage = findImage(stFlash.first);
        if (pstImage == nullptr) {
            return PKG_EXIT_USAGE;
        }
        if (!ParseNumber(stFlash.second, &pstImage->ulFlashOffset)) {
            Error("--flash-offset needs a number, got \"" + stFlash.second + "\"");
            return PKG_EXIT_USAGE;
        }
    }
    std::string strError;
    std::vector<std::string> vecWarnings;
    int iRet = PKG_Build(stRecipe, strOut.c_str(), &strError, &vecWarnings);
    for (const std::string& str : vecWarnings) {
        Warning(str);
    }
    if (iRet != 0) {
        Error(strError);
        return PKG_EXIT_USAGE;
    }
    return PKG_EXIT_OK;
}

int PKG_CmdInfo(int argc, char** argv) {
    bool bJson = false;
    const char* pszFile = nullptr;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--json") == 0) {
            bJson = true;
        } else if (pszFile == nullptr && argv[i][0] != '-') {
            pszFile = argv[i];
        } else {
            Error(std::string("unexpected argument \"") + argv[i] + "\" for info");
            return PKG_EXIT_USAGE;
        }
    }
    if (pszFile == nullptr) {
        Error("info needs a package");
        return PKG_EXIT_USAGE;
    }
    PKG_INFO_S stInfo;
    std::string strError;
    if (PKG_Inspect(pszFile, &stInfo, &strError) != 0) {
        Error(strError);
        return PKG_EXIT_USAGE;
    }
    if (bJson) {
        PrintJson(pszFile, stInfo);
    } else {
        PrintText(pszFile, stInfo);
    }
    return PKG_EXIT_OK;
}

int PKG_CmdVerify(int argc, char** argv) {
    if (argc != 1) {
        Error("verify needs exactly one package");
        return PKG_EXIT_USAGE;
    }
    PKG_INFO_S stInfo;
    std::string strError;
    if (PKG_Inspect(argv[0], &stInfo, &strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    for (const std::string& str : stInfo.vecWarnings) {
        Warning(str);
    }
    if (!stInfo.vecProblems.empty()) {
        for (const std::string& str : stInfo.vecProblems) {
            fprintf(stderr, "update-pkg: %s: %s\n", argv[0], str.c_str());
        }
        return PKG_EXIT_FAIL;
    }
    printf("%s: OK (crc %u)\n", argv[0], stInfo.ulActualCrc);
    return PKG_EXIT_OK;
}

int PKG_CmdExtract(int argc, char** argv) {
    std::vector<std::string> vecWords;
    std::string strOut;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "-o") == 0 || strcmp(argv[i], "--output") == 0) {
            if (i + 1 >= argc) {
                Error("-o needs a value");
                return PKG_EXIT_USAGE;
            }
            strOut = argv[++i];
        } else {
            vecWords.push_back(argv[i]);
        }
    }
    if (vecWords.size() != 2 || strOut.empty()) {
        Error("extract needs PACKAGE WHO -o OUT");
        return PKG_EXIT_USAGE;
    }
    uint32_t ulIndex = 0;
    if (!ResolveWho(vecWords[1], &ulIndex)) {
        return PKG_EXIT_USAGE;
    }
    PKG_INFO_S stInfo;
    std::string strError;
    if (PKG_Inspect(vecWords[0].c_str(), &stInfo, &strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    if (ulIndex >= stInfo.vecTable.size() || stInfo.vecTable[ulIndex].FileLength == 0) {
        Error("entry " + std::to_string(ulIndex) + " (" + vecWords[1] + ") is absent from " + vecWords[0]);
        return PKG_EXIT_FAIL;
    }
    const UPDATE_FILE_STRUCT_S& stEntry = stInfo.vecTable[ulIndex];
    if (static_cast<uint64_t>(stEntry.FileOffset) + stEntry.FileLength > stInfo.ullFileSize) {
        Error("entry " + std::to_string(ulIndex) + " reaches beyond the end of " + vecWords[0] +
              "; nothing written");
        return PKG_EXIT_FAIL;
    }
    PKG_PendingFile out;
    if (out.Open(strOut, &strError) < 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    if (UPDATE_UnpackFile(vecWords[0].c_str(), stEntry.FileOffset, stEntry.FileLength,
                          out.TempPath().c_str()) != 0) {
        Error("extracting entry " + std::to_string(ulIndex) + " failed; nothing written");
        return PKG_EXIT_FAIL;
    }
    if (out.Commit(&strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    return PKG_EXIT_OK;
}
