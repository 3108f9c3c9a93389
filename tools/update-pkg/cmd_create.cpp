// update-pkg create: a package built from images given by options or a recipe file, checked for the
// device before it is written.
#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "builder.h"
#include "components.h"
#include "keyfile.h"
#include "output.h"
#include "package/package.h"
#include "package/package_io.h"
#include "recipe.h"
#include "signer.h"

namespace pkgtool {

namespace {

void MoreHelp(FILE* out) {
    fprintf(out,
            "WHO is a table index (0 to 15) or a component of the layout:%s\n"
            "On a yaffs2 system the program and activex images carry each page's out-of-band bytes\n"
            "(2048 + 64 bytes a page). Numbers are decimal or 0x-hexadecimal.\n",
            ComponentList(FLASH_LAYOUT_IN_FORCE).c_str());
}

const std::vector<OptDef> kRecipeDefs = {
    {"--inner-version", nullptr, true}, {"--public-version", nullptr, true}, {"--note", nullptr, true},
    {"--board", nullptr, true},         {"--count", nullptr, true},          {"--image", nullptr, true},
    {"--name", nullptr, true},          {"--flash-offset", nullptr, true},   {"--layout", nullptr, true},
    {"--rootfs", nullptr, true},
};

// The options of create with every --recipe replaced by the options of its file (the file's name added to
// *pvecRecipes). Exit status or 0.
int ExpandRecipes(const Command& stCmd, std::vector<Opt>* pvecOpts, std::vector<std::string>* pvecRecipes) {
    std::vector<Opt> vecOut;
    for (const Opt& stOpt : *pvecOpts) {
        if (stOpt.strName != "--recipe") {
            vecOut.push_back(stOpt);
            continue;
        }
        pvecRecipes->push_back(stOpt.strValue);
        std::vector<std::string> vecWords, vecLoose;
        std::string strError;
        int iRet = PKG_ReadRecipe(stOpt.strValue, &vecWords, &strError);
        if (iRet != 0) {
            Error(strError);
            return iRet;
        }
        iRet = ReadArgs(stCmd, vecWords, kRecipeDefs, &vecOut, &vecLoose);
        if (iRet != 0) {
            return PKG_EXIT_USAGE;
        }
    }
    *pvecOpts = vecOut;
    return 0;
}

// The table and file size the recipe gives, from the image files' sizes. Exit status or 0.
int PlanTable(const PKG_RECIPE_S& stRecipe, std::vector<UPDATE_FILE_STRUCT_S>* pvecTable,
              uint64_t* pullSize) {
    pvecTable->assign(stRecipe.ulCount, UPDATE_FILE_STRUCT_S{});
    std::vector<bool> vecBad(stRecipe.ulCount, false);
    int iRet = PKG_EXIT_OK;
    std::vector<std::pair<uint32_t, uint64_t>> vecLengths;
    for (const PKG_IMAGE_S& stImage : stRecipe.vecImages) {
        struct stat st {};
        if (stat(stImage.strFile.c_str(), &st) != 0) {
            Error("cannot open image " + stImage.strFile + ": " + strerror(errno));
            iRet = PKG_EXIT_FAIL;
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            Error("image " + stImage.strFile + " is not a regular file");
            iRet = PKG_EXIT_FAIL;
            continue;
        }
        if (st.st_size == 0) {
            Error("image " + stImage.strFile + " is empty (length 0 marks an absent entry)");
            iRet = PKG_EXIT_FAIL;
            continue;
        }
        UPDATE_FILE_STRUCT_S& stEntry = (*pvecTable)[stImage.ulIndex];
        std::string strName = stImage.strName;
        if (strName.empty()) {
            size_t pos = stImage.strFile.find_last_of('/');
            strName = pos == std::string::npos ? stImage.strFile : stImage.strFile.substr(pos + 1);
        }
        memcpy(stEntry.FileName, strName.data(), std::min(strName.size(), sizeof(stEntry.FileName) - 1));
        stEntry.FileLength =
            static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), UINT32_MAX));
        stEntry.FlashOffset = stImage.ulFlashOffset;
    }
    uint64_t ullOffset = UPDATE_PKG_DATA_OFFSET;
    for (UPDATE_FILE_STRUCT_S& stEntry : *pvecTable) {
        if (stEntry.FileLength != 0) {
            stEntry.FileOffset = static_cast<uint32_t>(std::min<uint64_t>(ullOffset, UINT32_MAX));
            ullOffset += stEntry.FileLength;
        }
    }
    *pullSize = ullOffset;
    return iRet;
}

int CmdCreate(const std::vector<std::string>& vecArgs) {
    const Command& stCmd = kCreate;
    std::vector<OptDef> vecDefs = kRecipeDefs;
    vecDefs.push_back({"--output", "-o", true});
    vecDefs.push_back({"--recipe", nullptr, true});
    vecDefs.push_back({"--unchecked", nullptr, false});
    vecDefs.push_back({"--sign-key", nullptr, true});
    std::vector<Opt> vecOpts;
    std::vector<std::string> vecWords;
    int iRet = ReadArgs(stCmd, vecArgs, vecDefs, &vecOpts, &vecWords);
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    if (!vecWords.empty()) {
        Error("unexpected argument \"" + vecWords[0] + "\" for create; see \"update-pkg create --help\"");
        return PKG_EXIT_USAGE;
    }
    std::vector<std::string> vecInputs;  // the files read, none of which the output may replace
    if ((iRet = ExpandRecipes(stCmd, &vecOpts, &vecInputs)) != 0) {
        return iRet;
    }
    // The layout first: component names are the layout's.
    PKG_TARGET_S stTarget;
    for (const Opt& stOpt : vecOpts) {
        if ((stOpt.strName == "--layout" || stOpt.strName == "--rootfs") && !TargetOption(stOpt, &stTarget)) {
            return PKG_EXIT_USAGE;
        }
    }
    PKG_RECIPE_S stRecipe;
    std::string strOut;
    std::string strSignKey;
    bool bInner = false, bPub = false, bUnchecked = false;
    std::vector<std::pair<std::string, std::string>> vecNames, vecFlash;
    for (const Opt& stOpt : vecOpts) {
        const std::string& strOpt = stOpt.strName;
        const std::string& strValue = stOpt.strValue;
        std::string strWho, strArg;
        if (strOpt == "--output") {
            strOut = strValue;
        } else if (strOpt == "--unchecked") {
            bUnchecked = true;
        } else if (strOpt == "--sign-key") {
            strSignKey = strValue;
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
            if (!NumberArg("--count", strValue, 1, UPDATE_PKG_MAX_HEAD_ENTRIES, &stRecipe.ulCount)) {
                return PKG_EXIT_USAGE;
            }
        } else if (strOpt == "--layout" || strOpt == "--rootfs") {
            continue;
        } else if (!SplitPair(strValue, strOpt, &strWho, &strArg)) {
            return PKG_EXIT_USAGE;
        } else if (strOpt == "--image") {
            PKG_IMAGE_S stImage;
            if (!ResolveWho(strWho, stTarget.ulLayout, &stImage.ulIndex)) {
                return PKG_EXIT_USAGE;
            }
            if (strArg.empty()) {
                Error("--image " + strWho + "= needs a file name");
                return PKG_EXIT_USAGE;
            }
            stImage.strFile = strArg;
            for (const PKG_COMPONENT_S& stComp : PKG_Components(stTarget.ulLayout)) {
                if (stComp.ulIndex == stImage.ulIndex) {
                    stImage.ulFlashOffset = stComp.ulFlashOffset;
                    break;
                }
            }
            stRecipe.vecImages.push_back(stImage);
        } else if (strOpt == "--name") {
            vecNames.emplace_back(strWho, strArg);
        } else {
            vecFlash.emplace_back(strWho, strArg);
        }
    }
    if (strOut.empty() || !bInner || !bPub) {
        Error("create needs -o, --inner-version and --public-version; see \"update-pkg create --help\"");
        return PKG_EXIT_USAGE;
    }
    // Names and flash offsets apply to an image given with --image.
    auto findImage = [&stRecipe, &stTarget](const std::string& strWho) -> PKG_IMAGE_S* {
        uint32_t ulIndex = 0;
        if (!ResolveWho(strWho, stTarget.ulLayout, &ulIndex)) {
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
        if (pstImage == nullptr || !NumberArg("--flash-offset " + stFlash.first, stFlash.second, 0,
                                              UINT32_MAX, &pstImage->ulFlashOffset)) {
            return PKG_EXIT_USAGE;
        }
    }
    std::string strError;
    std::vector<std::string> vecWarnings;
    if (PKG_CheckRecipe(stRecipe, &strError, &vecWarnings) != 0) {
        Error(strError);
        return PKG_EXIT_USAGE;
    }
    if (!strSignKey.empty() && PKG_CheckPrivateKeyFile(strSignKey, &strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    if (strOut == kStdout && RefuseTerminal("a package")) {
        return PKG_EXIT_USAGE;
    }
    // What the device will meet, before anything is written.
    std::vector<UPDATE_FILE_STRUCT_S> vecTable;
    uint64_t ullSize = 0;
    if ((iRet = PlanTable(stRecipe, &vecTable, &ullSize)) != 0) {
        return iRet;
    }
    for (const std::string& str : vecWarnings) {
        Warning(str);
    }
    std::vector<PKG_FINDING_S> vecErrors, vecDeviceWarnings;
    PKG_CheckForDevice(vecTable, ullSize, stRecipe.vecBoards, stTarget, &vecErrors, &vecDeviceWarnings);
    PKG_CheckPublicVersion(stRecipe.strPubVersion, &vecErrors);
    for (const PKG_FINDING_S& stFinding : vecDeviceWarnings) {
        Warning(stFinding.strText);
    }
    for (const PKG_FINDING_S& stFinding : vecErrors) {
        if (bUnchecked) {
            Warning(stFinding.strText);
        } else {
            Error(stFinding.strText);
        }
    }
    if (!vecErrors.empty() && !bUnchecked) {
        Error("package not written: " + std::to_string(vecErrors.size()) + " error(s) for layout " +
              std::to_string(stTarget.ulLayout) + " with a " + stTarget.strRootfs + " root file system");
        return PKG_EXIT_FAIL;
    }
    for (const PKG_IMAGE_S& stImage : stRecipe.vecImages) {
        vecInputs.push_back(stImage.strFile);
    }
    if (!strSignKey.empty()) {
        vecInputs.push_back(strSignKey);
    }
    PKG_Output out;
    if ((iRet = out.Open(strOut, vecInputs, &strError)) != 0) {
        Error(strError);
        return iRet;
    }
    std::vector<std::string> vecAgain;
    if (!out.Stream()) {
        // Built and signed under the temporary name, so that the output appears complete or not at all.
        if (PKG_BuildInto(stRecipe, out.Fd(), out.TempPath(), &strError, &vecAgain) != 0 ||
            (!strSignKey.empty() &&
             PKG_SignPackage(out.TempPath().c_str(), strSignKey.c_str(), &strError) != 0) ||
            out.Commit(&strError) != 0) {
            Error(strError);
            return PKG_EXIT_FAIL;
        }
        return PKG_EXIT_OK;
    }
    // A stream cannot be sought in: the package is made in a temporary folder and copied.
    TempDir tmp;
    if (tmp.Path().empty()) {
        Error(std::string("cannot create a temporary folder: ") + strerror(errno));
        return PKG_EXIT_FAIL;
    }
    if (PKG_Build(stRecipe, tmp.File().c_str(), &strError, &vecAgain) != 0 ||
        (!strSignKey.empty() && PKG_SignPackage(tmp.File().c_str(), strSignKey.c_str(), &strError) != 0)) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    if (CopyFile(tmp.File(), out.Fd()) != 0) {
        Error("writing the package to " + (strOut == kStdout ? std::string("standard output") : strOut) +
              " failed: " + strerror(errno));
        return PKG_EXIT_FAIL;
    }
    if (out.Commit(&strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    return PKG_EXIT_OK;
}

}  // namespace

const Command kCreate = {
    "create",
    CmdCreate,
    "build a package from images given by options or a recipe file",
    "usage: update-pkg create -o OUT [--recipe FILE] [OPTION]...\n"
    "Builds a package: the images follow the 4096-byte header in table order and the CRC of the data\n"
    "region goes into the head. The package is first checked for the device as \"verify\" does; with\n"
    "an error nothing is written. The same inputs always give the same bytes.\n"
    "\n"
    "  -o, --output OUT           the package to write (\"-\": standard output)\n"
    "  --recipe FILE              read options from FILE, one \"KEY VALUE\" a line, KEY being an option\n"
    "                             below without \"--\"; relative image files are taken from FILE's folder\n"
    "  --inner-version TEXT       head field 1, logged by the device (e.g. R1002P04L01.0200)\n"
    "  --public-version TEXT      head field 3, must be newer than the device's (e.g. R1002P04L01)\n"
    "  --note TEXT                head field 2, not interpreted\n"
    "  --board TYPE               a board type that accepts the package, as the device's\n"
    "                             /proc/board_type reads (e.g. N7X16); repeat for more\n"
    "  --count N                  entries of the table, 1 to 14 (default 14)\n"
    "  --image WHO=FILE           FILE is the image of WHO\n"
    "  --name WHO=NAME            the entry's name, shown in the device's log (default: FILE's base name)\n"
    "  --flash-offset WHO=OFFSET  the entry's place on the chip (default: its partition's start)\n"
    "  --unchecked                write the package even when the device would refuse it (the errors\n"
    "                             are shown as warnings): for testing an updater's own refusals\n"
    "  --sign-key NAME.key        sign the package with this private key (as \"sign\")\n",
    true,
    MoreHelp};

}  // namespace pkgtool
