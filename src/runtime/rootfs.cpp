// The root file system in use, as the kernel command line names it.
#include "runtime/rootfs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/device.h"
#include "runtime/process.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0';
}

// A file-system name as "rootfstype=" gives it.
UPDATE_ROOTFS_E TypeOfName(const std::string& strName) {
    if (strName == "yaffs2") {
        return UPDATE_ROOTFS_YAFFS2;
    }
    if (strName == "jffs2") {
        return UPDATE_ROOTFS_JFFS2;
    }
    if (strName == "squashfs") {
        return UPDATE_ROOTFS_SQUASHFS;
    }
    if (strName == "ubifs") {
        return UPDATE_ROOTFS_UBI;
    }
    return UPDATE_ROOTFS_UNKNOWN;
}

// "rootfstype=" may list several types, tried in turn: it tells only when they all are one type.
UPDATE_ROOTFS_E TypeOfList(const std::string& strList) {
    UPDATE_ROOTFS_E eType = UPDATE_ROOTFS_UNKNOWN;
    size_t ulStart = 0;
    while (ulStart <= strList.size()) {
        size_t ulEnd = strList.find(',', ulStart);
        if (ulEnd == std::string::npos) {
            ulEnd = strList.size();
        }
        const UPDATE_ROOTFS_E eOne = TypeOfName(strList.substr(ulStart, ulEnd - ulStart));
        if (eOne == UPDATE_ROOTFS_UNKNOWN || (eType != UPDATE_ROOTFS_UNKNOWN && eOne != eType)) {
            return UPDATE_ROOTFS_UNKNOWN;
        }
        eType = eOne;
        ulStart = ulEnd + 1;
    }
    return eType;
}

// A "root=" that names a UBI volume ("ubi0:rootfs", "ubi:rootfs", "ubi0_0", "/dev/ubi0_0").
bool IsUbiRoot(const std::string& strRoot) {
    return strRoot.compare(0, 3, "ubi") == 0 || strRoot.compare(0, 8, "/dev/ubi") == 0;
}

UPDATE_ROOTFS_E ReadRootfs() {
    UPDATE_Pipe pipe = UPDATE_GetProcesses().Read(DEVICE_TOOL_CAT " " DEVICE_PROC_CMDLINE);
    if (!pipe) {
        return UPDATE_ROOTFS_UNKNOWN;
    }
    std::string strLine;
    char szChunk[4096];
    size_t ulGot = 0;
    while (strLine.size() < UPDATE_CMDLINE_MAX &&
           (ulGot = fread(szChunk, 1, sizeof szChunk, pipe.get())) > 0) {
        strLine.append(szChunk, ulGot);
    }
    if (strLine.size() > UPDATE_CMDLINE_MAX) {
        strLine.resize(UPDATE_CMDLINE_MAX);
    }
    return UPDATE_RootfsOfCmdline(strLine.data(), strLine.size());
}

int Probe(UPDATE_ROOTFS_E eWanted) {
    const UPDATE_ROOTFS_E eType = ReadRootfs();
    if (eType == UPDATE_ROOTFS_UNKNOWN) {
        return DEVICE_PROBE_FAILED;
    }
    return eType == eWanted ? 0 : -1;
}

}  // namespace

UPDATE_ROOTFS_E UPDATE_RootfsOfCmdline(const char* pszLine, size_t ulLen) {
    std::string strType;
    std::string strRoot;
    bool bHaveType = false;
    size_t i = 0;
    while (i < ulLen) {
        while (i < ulLen && IsBlank(pszLine[i])) {
            ++i;
        }
        if (i == ulLen) {
            break;
        }
        // One word: blanks inside double quotes belong to it, the quotes themselves do not.
        std::string strWord;
        bool bQuoted = false;
        for (; i < ulLen && (bQuoted || !IsBlank(pszLine[i])); ++i) {
            if (pszLine[i] == '"') {
                bQuoted = !bQuoted;
            } else {
                strWord += pszLine[i];
            }
        }
        if (strWord.compare(0, 11, "rootfstype=") == 0) {
            strType = strWord.substr(11);
            bHaveType = true;
        } else if (strWord.compare(0, 5, "root=") == 0) {
            strRoot = strWord.substr(5);
        }
    }
    if (bHaveType) {
        return TypeOfList(strType);
    }
    return IsUbiRoot(strRoot) ? UPDATE_ROOTFS_UBI : UPDATE_ROOTFS_UNKNOWN;
}

int UPDATE_IsRootfsYaffs2() {
    return Probe(UPDATE_ROOTFS_YAFFS2);
}
int UPDATE_IsRootfsJffs2() {
    return Probe(UPDATE_ROOTFS_JFFS2);
}
int UPDATE_IsRootfsSquashfs() {
    return Probe(UPDATE_ROOTFS_SQUASHFS);
}
