// The attempts of one fetch by a transfer tool, with the room of its target watched while it runs.
#include "fetch/tool_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "fetch/room.h"
#include "runtime/clock.h"
#include "runtime/exec.h"
#include "runtime/files.h"
#include "runtime/own_file.h"
#include "runtime/process.h"
#include "runtime/report.h"
#include "runtime/unique_fd.h"

namespace {

// tftp and ftpget write their file by its name: whatever stands there goes first (a link, or the part
// an attempt that failed left behind, which would take the room of this one). Neither tool tells the
// length beforehand, so the room in the directory (in RAM: the memory too) is watched while the file
// grows, and the tool is stopped once none is left; the part is then removed. The tool's result, or
// UPDATE_SYSTEM_STOPPED.
int RunFetchCmd(const UPDATE_TOOL_FETCH_S& stFetch) {
    UPDATE_RemoveLink(stFetch.pszFile);
    (void)UPDATE_GetFiles().Unlink(stFetch.pszFile);
    UPDATE_Fd dir(UPDATE_GetFiles().Open(stFetch.pszDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!dir.Valid()) {
        return FUNC_System(stFetch.pszCmd);
    }
    UPDATE_ROOM_S stRoom = {};
    auto roomLeft = [&dir, &stRoom] {
        stRoom = UPDATE_DownloadRoom(dir.Get(), UPDATE_FETCH_SPACE_RESERVE);
        return stRoom.llRoom != 0;
    };
    int iRet = roomLeft() ? FUNC_SystemWatched(stFetch.pszCmd, roomLeft) : UPDATE_SYSTEM_STOPPED;
    if (iRet == UPDATE_SYSTEM_STOPPED) {
        struct stat st {};
        const long long llGot = UPDATE_GetFiles().Stat(stFetch.pszFile, &st) == 0 ? st.st_size : 0;
        UPDATE_LogNoRoom(stFetch.pszWhat, stFetch.pszFile, llGot, stRoom);
        (void)UPDATE_GetFiles().Unlink(stFetch.pszFile);
    }
    return iRet;
}

}  // namespace

int UPDATE_RunToolFetch(const UPDATE_TOOL_FETCH_S& stFetch) {
    if (stFetch.bShowCmd) {
        UPDATE_LOG(MOD_UPDATE, "loading cmd: %s", stFetch.pszLogged);
        UPDATE_CONSOLE("\n");
    } else {
        UPDATE_LOG_ONLY(MOD_UPDATE, "loading cmd: %s", stFetch.pszLogged);
    }
    for (int attempt = 0; attempt < UPDATE_FETCH_ATTEMPTS; ++attempt) {
        int iRet = RunFetchCmd(stFetch);
        if (iRet == 0) {
            UPDATE_LOG(MOD_UPDATE, "%s", stFetch.pszDone);
            return 0;
        }
        if (iRet == UPDATE_SYSTEM_STOPPED) {
            return iRet;
        }
        UPDATE_Sleep(UPDATE_FETCH_PAUSE_SECONDS);
    }
    return -1;
}
