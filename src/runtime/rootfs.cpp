// The root file system in use, as the kernel command line names it.
#include "runtime/rootfs.h"

#include <cstring>

#include "runtime/device.h"
#include "runtime/process.h"

namespace {

// Reads the kernel command line through a cat process and looks for a file system name in its
// first line; the three public probes differ only in the word they pass down.
int CmdlineHasWord(const char* pszWord) {
    UPDATE_Pipe pipe = UPDATE_GetProcesses().Read(DEVICE_TOOL_CAT " " DEVICE_PROC_CMDLINE);
    if (!pipe) {
        return DEVICE_PROBE_FAILED;
    }
    return UPDATE_ProbeLineHasWord(pipe.get(), pszWord);
}

}  // namespace

int UPDATE_ProbeLineHasWord(FILE* fp, const char* pszWord) {
    char szLine[UPDATE_PROBE_LINE_LEN] = {};
    if (fgets(szLine, sizeof(szLine), fp) == nullptr) {
        return DEVICE_PROBE_FAILED;
    }
    // A plain substring match, so the word also counts inside a longer one: "squashfs" is found in
    // "rootfstype=squashfs".
    return strstr(szLine, pszWord) != nullptr ? 0 : -1;
}

int UPDATE_IsRootfsYaffs2() {
    return CmdlineHasWord("yaffs2");
}
int UPDATE_IsRootfsJffs2() {
    return CmdlineHasWord("jffs2");
}
int UPDATE_IsRootfsSquashfs() {
    return CmdlineHasWord("squashfs");
}
