// update-pkg extract: one image of a package written to a file or standard output, or every image into a
// new folder.
#include "cli.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "builder.h"
#include "components.h"
#include "output.h"
#include "package/package.h"
#include "package/package_io.h"

namespace pkgtool {

namespace {

// "entry 3 (kernel)": the index and the components of the layout that read it.
std::string EntryText(uint32_t ulIndex, uint32_t ulLayout) {
    std::string strComps = PKG_ComponentsOfIndex(ulIndex, ulLayout);
    return "entry " + std::to_string(ulIndex) + " (" + (strComps.empty() ? "no component" : strComps) + ")";
}

// The file name of entry ulIndex in a folder of --all: its components joined by '+', else "entry-N".
std::string EntryFileName(uint32_t ulIndex, uint32_t ulLayout) {
    std::string str;
    for (const PKG_COMPONENT_S& stComp : PKG_Components(ulLayout)) {
        if (stComp.ulIndex == ulIndex) {
            str += (str.empty() ? "" : "+") + stComp.strName;
        }
    }
    return str.empty() ? "entry-" + std::to_string(ulIndex) : str;
}

void WarnCrc(const std::string& strFile, const PKG_INFO_S& stInfo) {
    if (!stInfo.bCrcComputed || stInfo.ulActualCrc != stInfo.stHead.ulCrc) {
        Warning("CRC mismatch in " + strFile + ": head expects " + std::to_string(stInfo.stHead.ulCrc) +
                ", data region has " + (stInfo.bCrcComputed ? std::to_string(stInfo.ulActualCrc) : "none") +
                "; the device refuses the package and the image may be damaged");
    }
}

int ExtractOne(const std::string& strFile, const std::string& strWhoArg, const std::string& strOut,
               uint32_t ulLayout) {
    uint32_t ulIndex = 0;
    if (!ResolveWho(strWhoArg, ulLayout, &ulIndex)) {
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
    std::string strWho = EntryText(ulIndex, ulLayout);
    if (ulIndex >= stInfo.vecTable.size() || stInfo.vecTable[ulIndex].FileLength == 0) {
        Error(strWho + " is absent from " + strFile);
        return PKG_EXIT_FAIL;
    }
    const UPDATE_FILE_STRUCT_S& stEntry = stInfo.vecTable[ulIndex];
    if (static_cast<uint64_t>(stEntry.FileOffset) + stEntry.FileLength > stInfo.ullFileSize) {
        Error(strWho + " reaches beyond the end of " + strFile + "; nothing written");
        return PKG_EXIT_FAIL;
    }
    WarnCrc(strFile, stInfo);
    PKG_Output out;
    if (int iRet = out.Open(strOut, {strFile}, &strError)) {
        Error(strError);
        return iRet;
    }
    UPDATE_Fd in(open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid() || CopyRange(in.Get(), stEntry.FileOffset, stEntry.FileLength, out.Fd()) != 0) {
        Error("extracting " + strWho + " to " +
              (strOut == kStdout ? std::string("standard output") : strOut) + " failed: " + strerror(errno) +
              (out.Stream() ? "" : "; nothing written"));
        return PKG_EXIT_FAIL;
    }
    if (out.Commit(&strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    return PKG_EXIT_OK;
}

// A folder for --all: made anew, or one there that is empty (not a symbolic link). Its descriptor, or -1
// after a message; *pbMade tells whether it was made here.
int OpenEmptyFolder(const std::string& strDir, bool* pbMade) {
    *pbMade = false;
    if (mkdir(strDir.c_str(), 0777) == 0) {
        *pbMade = true;
    } else if (errno != EEXIST) {
        Error("cannot create the folder " + strDir + ": " + strerror(errno));
        return -1;
    }
    int fd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Error(strDir + " is not a folder (" + strerror(errno) + "); nothing written");
        return -1;
    }
    if (!*pbMade) {
        int fdList = dup(fd);
        DIR* pDir = fdList >= 0 ? fdopendir(fdList) : nullptr;
        bool bEmpty = pDir != nullptr;
        while (pDir != nullptr) {
            struct dirent* pEnt = readdir(pDir);
            if (pEnt == nullptr) {
                break;
            }
            if (strcmp(pEnt->d_name, ".") != 0 && strcmp(pEnt->d_name, "..") != 0) {
                bEmpty = false;
                break;
            }
        }
        if (pDir != nullptr) {
            closedir(pDir);
        } else if (fdList >= 0) {
            close(fdList);
        }
        if (!bEmpty) {
            close(fd);
            Error("folder " + strDir + " is not empty; nothing written");
            return -1;
        }
    }
    return fd;
}

int ExtractAll(const std::string& strFile, const std::string& strDir, uint32_t ulLayout) {
    PKG_INFO_S stInfo;
    std::string strError;
    if (PKG_Inspect(strFile.c_str(), &stInfo, &strError) != 0) {
        Error(strError);
        return PKG_EXIT_FAIL;
    }
    std::vector<uint32_t> vecPresent;
    for (uint32_t i = 0; i < stInfo.vecTable.size(); i++) {
        const UPDATE_FILE_STRUCT_S& stEntry = stInfo.vecTable[i];
        if (stEntry.FileLength == 0) {
            continue;
        }
        if (static_cast<uint64_t>(stEntry.FileOffset) + stEntry.FileLength > stInfo.ullFileSize) {
            Error(EntryText(i, ulLayout) + " reaches beyond the end of " + strFile + "; nothing written");
            return PKG_EXIT_FAIL;
        }
        vecPresent.push_back(i);
    }
    if (vecPresent.empty()) {
        Error(strFile + " holds no image; nothing written");
        return PKG_EXIT_FAIL;
    }
    WarnCrc(strFile, stInfo);
    bool bMade = false;
    UPDATE_Fd dir(OpenEmptyFolder(strDir, &bMade));
    if (!dir.Valid()) {
        return PKG_EXIT_FAIL;
    }
    UPDATE_Fd in(open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<std::string> vecWritten;
    int iRet = PKG_EXIT_OK;
    if (!in.Valid()) {
        Error("cannot open " + strFile + ": " + strerror(errno));
        iRet = PKG_EXIT_FAIL;
    }
    for (size_t i = 0; i < vecPresent.size() && iRet == PKG_EXIT_OK; i++) {
        const UPDATE_FILE_STRUCT_S& stEntry = stInfo.vecTable[vecPresent[i]];
        std::string strName = EntryFileName(vecPresent[i], ulLayout);
        UPDATE_Fd out(
            openat(dir.Get(), strName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (out.Valid()) {
            vecWritten.push_back(strName);
        }
        if (!out.Valid() || CopyRange(in.Get(), stEntry.FileOffset, stEntry.FileLength, out.Get()) != 0 ||
            out.Close() != 0) {
            Error("extracting " + EntryText(vecPresent[i], ulLayout) + " to " + strDir + "/" + strName +
                  " failed: " + strerror(errno) + "; nothing kept");
            iRet = PKG_EXIT_FAIL;
        }
    }
    if (iRet != PKG_EXIT_OK) {
        for (const std::string& strName : vecWritten) {
            unlinkat(dir.Get(), strName.c_str(), 0);
        }
        if (bMade) {
            rmdir(strDir.c_str());
        }
        return iRet;
    }
    for (uint32_t ulIndex : vecPresent) {
        printf("%s/%s\n", strDir.c_str(), EntryFileName(ulIndex, ulLayout).c_str());
    }
    return PKG_EXIT_OK;
}

int CmdExtract(const std::vector<std::string>& vecArgs) {
    const Command& stCmd = kExtract;
    std::vector<Opt> vecOpts;
    std::vector<std::string> vecWords;
    int iRet = ReadArgs(stCmd, vecArgs,
                        {{"--output", "-o", true}, {"--layout", nullptr, true}, {"--all", nullptr, false}},
                        &vecOpts, &vecWords);
    if (iRet != 0) {
        return iRet < 0 ? PKG_EXIT_OK : iRet;
    }
    std::string strOut;
    bool bAll = false;
    PKG_TARGET_S stTarget;
    for (const Opt& stOpt : vecOpts) {
        if (stOpt.strName == "--output") {
            strOut = stOpt.strValue;
        } else if (stOpt.strName == "--all") {
            bAll = true;
        } else if (!TargetOption(stOpt, &stTarget)) {
            return PKG_EXIT_USAGE;
        }
    }
    if (bAll) {
        if (vecWords.size() != 1 || strOut.empty() || strOut == kStdout) {
            Error("extract --all needs PACKAGE -o DIR; see \"update-pkg extract --help\"");
            return PKG_EXIT_USAGE;
        }
        return ExtractAll(vecWords[0], strOut, stTarget.ulLayout);
    }
    if (vecWords.size() != 2 || strOut.empty()) {
        Error("extract needs PACKAGE WHO -o OUT; see \"update-pkg extract --help\"");
        return PKG_EXIT_USAGE;
    }
    return ExtractOne(vecWords[0], vecWords[1], strOut, stTarget.ulLayout);
}

}  // namespace

const Command kExtract = {
    "extract",
    CmdExtract,
    "write one image of a package to a file or standard output, or all into a folder",
    "usage: update-pkg extract [--layout N] PACKAGE WHO -o OUT\n"
    "       update-pkg extract [--layout N] PACKAGE --all -o DIR\n"
    "Writes the image of entry WHO (a table index or a component of the layout) to OUT (\"-\":\n"
    "standard output), byte for byte as the device reads it. With --all every image present goes into\n"
    "the folder DIR (made, or empty), named after its component (several joined by \"+\", \"entry-N\"\n"
    "for an entry no component reads); their paths are printed. A CRC mismatch of the package is a\n"
    "warning.\n"
    "\n"
    "  -o, --output OUT           the file to write: a regular file is replaced once complete, a\n"
    "                             character device or FIFO written as it is; never an input\n"
    "  --all                      every image, into the folder given by -o\n"
    "  --layout N                 partition layout whose component names WHO may be (default 7)\n",
    false,
    nullptr};

}  // namespace pkgtool
