// update-pkg extract: one image of a package written to a file or standard output.
#include "cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "builder.h"
#include "package/package.h"
#include "package/package_io.h"

namespace pkgtool {

namespace {

int CmdExtract(const std::vector<std::string>& vecArgs) {
    const Command& stCmd = kExtract;
    std::vector<Opt> vecOpts;
    std::vector<std::string> vecWords;
    int iRet = ReadArgs(stCmd, vecArgs, {{"--output", "-o", true}, {"--layout", nullptr, true}}, &vecOpts,
                        &vecWords);
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    std::string strOut;
    PKG_TARGET_S stTarget;
    for (const Opt& stOpt : vecOpts) {
        if (stOpt.strName == "--output") {
            strOut = stOpt.strValue;
        } else if (!TargetOption(stOpt, &stTarget)) {
            return PKG_EXIT_USAGE;
        }
    }
    if (vecWords.size() != 2 || strOut.empty()) {
        Error("extract needs PACKAGE WHO -o OUT; see \"update-pkg extract --help\"");
        return PKG_EXIT_USAGE;
    }
    const std::string& strFile = vecWords[0];
    uint32_t ulIndex = 0;
    if (!ResolveWho(vecWords[1], stTarget.ulLayout, &ulIndex)) {
        return PKG_EXIT_USAGE;
    }
    if (strOut == kStdout && RefuseTerminal("an image")) {
        return PKG_EXIT_USAGE;
    }
    PKG_INFO_S stInfo;
    std::string strError;
    if (PKG_Inspect(strFile.c_str(), &stInfo, &strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    std::string strWho = "entry " + std::to_string(ulIndex) + " (" + vecWords[1] + ")";
    if (ulIndex >= stInfo.vecTable.size() || stInfo.vecTable[ulIndex].FileLength == 0) {
        Error(strWho + " is absent from " + strFile);
        return PKG_EXIT_FAIL;
    }
    const UPDATE_FILE_STRUCT_S& stEntry = stInfo.vecTable[ulIndex];
    if (static_cast<uint64_t>(stEntry.FileOffset) + stEntry.FileLength > stInfo.ullFileSize) {
        Error(strWho + " reaches beyond the end of " + strFile + "; nothing written");
        return PKG_EXIT_FAIL;
    }
    if (!stInfo.bCrcComputed || stInfo.ulActualCrc != stInfo.stHead.ulCrc) {
        Warning("CRC mismatch in " + strFile + ": head expects " + std::to_string(stInfo.stHead.ulCrc) +
                ", data region has " + (stInfo.bCrcComputed ? std::to_string(stInfo.ulActualCrc) : "none") +
                "; the device refuses the package and the image may be damaged");
    }
    if (strOut == kStdout) {
        UPDATE_Fd in(open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.Valid() || CopyRange(in.Get(), stEntry.FileOffset, stEntry.FileLength, STDOUT_FILENO) != 0) {
            Error("extracting " + strWho + " to standard output failed: " + strerror(errno));
            return PKG_EXIT_FAIL;
        }
        return PKG_EXIT_OK;
    }
    PKG_PendingFile out;
    if (out.Open(strOut, &strError) < 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    if (UPDATE_UnpackFile(strFile.c_str(), stEntry.FileOffset, stEntry.FileLength, out.TempPath().c_str()) !=
        0) {
        Error("extracting " + strWho + " failed; nothing written");
        return PKG_EXIT_FAIL;
    }
    if (out.Commit(&strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    return PKG_EXIT_OK;
}

}  // namespace

const Command kExtract = {
    "extract",
    CmdExtract,
    "write one image of a package to a file or standard output",
    "usage: update-pkg extract [--layout N] PACKAGE WHO -o OUT\n"
    "Writes the image of entry WHO (a table index or a component of the layout) to OUT (\"-\":\n"
    "standard output), byte for byte as the device reads it. A CRC mismatch of the package is a\n"
    "warning.\n"
    "\n"
    "  -o, --output OUT           the file to write\n"
    "  --layout N                 partition layout whose component names WHO may be (default 7)\n",
    false,
    nullptr};

}  // namespace pkgtool
