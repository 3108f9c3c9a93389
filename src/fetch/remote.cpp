// Bringing the package onto the device by the protocol of the request, and reading its version block.
#include "fetch/remote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fetch/http.h"
#include "fetch/room.h"
#include "runtime/clock.h"
#include "runtime/device.h"
#include "runtime/exec.h"
#include "runtime/files.h"
#include "runtime/own_file.h"
#include "runtime/process.h"
#include "runtime/report.h"
#include "runtime/request.h"
#include "runtime/shell_quote.h"
#include "runtime/transfer_cmd.h"
#include "runtime/unique_fd.h"

namespace {

// Type 4 comes from no command line but is fetched and read like TFTP (and 2 like a local package).
constexpr uint16_t kTransTftpAlias = 4;

// tftp and ftpget write the staging file by its name: a link found there goes first. Neither tells
// the length beforehand, so the room in the staging directory (in RAM: the memory too) is watched
// while the file grows, and the tool is stopped once none is left; the part is then removed.
// The tool's result, or UPDATE_SYSTEM_STOPPED.
int RunFetchCmd(const char* pszCmd) {
    UPDATE_RemoveLinkAt(UPDATE_STAGING_FILE);
    UPDATE_Fd dir(UPDATE_GetFiles().Open(UPDATE_STAGING_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!dir.Valid()) {
        return FUNC_System(pszCmd);
    }
    UPDATE_ROOM_S stRoom = {};
    auto roomLeft = [&dir, &stRoom] {
        stRoom = UPDATE_DownloadRoom(dir.Get(), UPDATE_FETCH_SPACE_RESERVE);
        return stRoom.llRoom != 0;
    };
    int iRet = roomLeft() ? FUNC_SystemWatched(pszCmd, roomLeft) : UPDATE_SYSTEM_STOPPED;
    if (iRet == UPDATE_SYSTEM_STOPPED) {
        struct stat st {};
        const long long llGot = UPDATE_GetFiles().Stat(UPDATE_STAGING_FILE, &st) == 0 ? st.st_size : 0;
        UPDATE_LogNoRoom(UPDATE_STAGING_FILE, llGot, stRoom);
        (void)UPDATE_GetFiles().Unlink(UPDATE_STAGING_FILE);
    }
    return iRet;
}

}  // namespace

int UPDATE_IsToolFetch(uint16_t TransType) {
    return TransType == UPDATE_TRANS_TFTP || TransType == kTransTftpAlias || TransType == UPDATE_TRANS_FTP
               ? 1
               : 0;
}

int UPDATE_FormatLoadCmd(uint16_t TransType, const char* pszRemoteAddr, const char* pszUserName,
                         const char* pszPassword, const char* pszRemoteFile, int bMaskPassword, char* pszCmd,
                         size_t ulSize) {
    if (ulSize == 0) {
        return -1;
    }
    pszCmd[0] = '\0';
    // The values of -r, -l, -u and -p are taken as they are; a word in the place of an operand that
    // begins with "-" would be read as an option. A server address never does.
    if (UPDATE_IsToolFetch(TransType) && pszRemoteAddr[0] == '-') {
        return UPDATE_LOAD_CMD_BAD_ADDR;
    }
    std::string strTool;
    if (TransType == UPDATE_TRANS_FTP) {
        strTool = FUNC_FtpGetCmd(pszUserName, pszPassword, bMaskPassword, pszRemoteAddr, UPDATE_STAGING_FILE,
                                 pszRemoteFile);
    } else if (UPDATE_IsToolFetch(TransType)) {
        strTool = FUNC_TftpGetCmd(pszRemoteFile, UPDATE_STAGING_FILE, pszRemoteAddr, UPDATE_TFTP_BLOCK_SIZE);
    } else {
        return 1;
    }
    int len = snprintf(pszCmd, ulSize, "mkdir -p %s;%s 2>>/var/log/update.log", UPDATE_STAGING_DIR,
                       strTool.c_str());
    // A cut command would run with a cut word or a cut redirection: it is not run at all.
    if (len < 0 || static_cast<size_t>(len) >= ulSize) {
        pszCmd[0] = '\0';
        return -1;
    }
    return 0;
}

int UPDATE_MakeLoadCmd(uint16_t TransType, const char* pszRemoteAddr, const char* pszUserName,
                       const char* pszPassword, const char* pszRemoteFile, const char* pszUrl, char* pszCmd) {
    if (TransType == UPDATE_TRANS_MYCLOUD) {
        int iRet = UPDATE_HttpGetFile(pszUrl);
        if (iRet != 0) {
            UPDATE_LOG(MOD_UPDATE, "download version failed.");
        }
        return iRet;
    }
    int iRet = UPDATE_FormatLoadCmd(TransType, pszRemoteAddr, pszUserName, pszPassword, pszRemoteFile, 0,
                                    pszCmd, UPDATE_LOAD_CMD_LEN);
    if (iRet == UPDATE_LOAD_CMD_BAD_ADDR) {
        UPDATE_LOG(MOD_UPDATE, "invalid remote address: %s\n", pszRemoteAddr);
        return -1;
    }
    if (iRet < 0) {
        UPDATE_LOG(MOD_UPDATE, "load cmd too long (more than %d characters), remote file %s\n",
                   UPDATE_LOAD_CMD_LEN - 1, pszRemoteFile);
        return -1;
    }
    return 0;
}

int UPDATE_GetRemoteBinFile(uint16_t TransType, const char* pszRemoteAddr, const char* pszUserName,
                            const char* pszPassword, const char* pszRemoteFile, const char* pszUrl) {
    char szCmd[UPDATE_LOAD_CMD_LEN + 1] = {0};
    int iRet =
        UPDATE_MakeLoadCmd(TransType, pszRemoteAddr, pszUserName, pszPassword, pszRemoteFile, pszUrl, szCmd);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "Get remote bin file failed.");
        return iRet;
    }
    if (!UPDATE_IsToolFetch(TransType)) {
        return 0;
    }

    UPDATE_LOG(MOD_UPDATE, "loading Program.bin....");
    // The log gets the same command with the password masked; the shell gets it as it is.
    char szLogged[UPDATE_LOAD_CMD_LEN + 1] = {0};
    UPDATE_FormatLoadCmd(TransType, pszRemoteAddr, pszUserName, pszPassword, pszRemoteFile, 1, szLogged,
                         sizeof(szLogged));
    UPDATE_LOG_ONLY(MOD_UPDATE, "loading cmd: %s", szLogged);

    for (int attempt = 0; attempt < UPDATE_FETCH_ATTEMPTS; ++attempt) {
        iRet = RunFetchCmd(szCmd);
        if (iRet == 0) {
            UPDATE_LOG(MOD_UPDATE, "done!");
            return 0;
        }
        // a package that does not fit does not fit the next time either
        if (iRet == UPDATE_SYSTEM_STOPPED) {
            return -1;
        }
        UPDATE_Sleep(UPDATE_FETCH_PAUSE_SECONDS);
    }
    UPDATE_LOG(MOD_UPDATE, "load bin file failed! please try again!");
    return -1;
}

int UPDATE_ReadVersionBlock(const char* pszPath, char* pszHead, char* pszCompatList) {
    UPDATE_LOG_ONLY(MOD_UPDATE, "open file:%s", pszPath);
    UPDATE_Fd file(open(pszPath, O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        UPDATE_LOG(MOD_UPDATE, "Get version failed (error %s)\n", strerror(errno));
        return -1;
    }
    if (read(file.Get(), pszHead, UPDATE_VERSION_HEAD_LEN) < 0) {
        UPDATE_LOG(MOD_UPDATE, "Read version file failed!");
        return -1;
    }
    // Continues where the head stopped; a short package leaves the rest of the buffers as they were.
    if (read(file.Get(), pszCompatList, UPDATE_COMPAT_LIST_LEN) < 0) {
        UPDATE_LOG(MOD_UPDATE, "Read version file failed!");
        return -1;
    }
    UPDATE_LOG_ONLY(MOD_UPDATE, "read head:%.*s, compatlist: %.*s", static_cast<int>(UPDATE_VERSION_HEAD_LEN),
                    pszHead, static_cast<int>(UPDATE_COMPAT_LIST_LEN), pszCompatList);
    return 0;
}

int UPDATE_GetVersionInfo(uint16_t TransType, const char* pszRemoteAddr, const char* pszUserName,
                          const char* pszPassword, const char* pszFetchName, const char* pszUrl,
                          char* pszHead, char* pszCompatList) {
    int iRet =
        UPDATE_GetRemoteBinFile(TransType, pszRemoteAddr, pszUserName, pszPassword, pszFetchName, pszUrl);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "Get remote bin file failed.");
        return iRet;
    }
    const char* pszPath = UPDATE_IsToolFetch(TransType) ? UPDATE_STAGING_FILE : pszFetchName;
    return UPDATE_ReadVersionBlock(pszPath, pszHead, pszCompatList);
}
