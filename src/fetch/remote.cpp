// Bringing the package onto the device by the protocol of the request, and reading its version block.
#include "fetch/remote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fetch/fetch_cmd.h"
#include "fetch/http.h"
#include "fetch/tool_fetch.h"
#include "runtime/files.h"
#include "runtime/process.h"
#include "runtime/report.h"
#include "runtime/request.h"
#include "runtime/unique_fd.h"

namespace {

// The package fetch: the tool's command with the staging directory made first and the tool's error
// text appended to the update log.
int FormatPackageFetchCmd(uint16_t TransType, const char* pszRemoteAddr, const char* pszUserName,
                          const char* pszPassword, const char* pszRemoteFile, int iBlockSize,
                          int bMaskPassword, char* pszCmd, size_t ulSize) {
    if (ulSize == 0) {
        return -1;
    }
    char szTool[UPDATE_LOAD_CMD_LEN];
    int iRet = UPDATE_FormatFetchCmd(UPDATE_PackageFetchTool(TransType), pszRemoteAddr, pszUserName,
                                     pszPassword, pszRemoteFile, UPDATE_STAGING_FILE, iBlockSize,
                                     bMaskPassword, szTool, sizeof(szTool));
    pszCmd[0] = '\0';
    if (iRet != 0) {
        return iRet;
    }
    int len = snprintf(pszCmd, ulSize, "mkdir -p %s;%s 2>>/var/log/update.log", UPDATE_STAGING_DIR, szTool);
    // A cut command would run with a cut word or a cut redirection: it is not run at all.
    if (len < 0 || static_cast<size_t>(len) >= ulSize) {
        pszCmd[0] = '\0';
        return -1;
    }
    return 0;
}

// The attempts of the package fetch's command.
int RunFetchAttempts(const char* pszCmd, const char* pszLogged) {
    const UPDATE_TOOL_FETCH_S stFetch = {
        pszCmd, pszLogged, UPDATE_STAGING_DIR, UPDATE_STAGING_FILE, "package", "done!", false};
    return UPDATE_RunToolFetch(stFetch);
}

// The end of a failed package fetch: -1, with the plea to try again unless the package found no room.
int FetchFailed(int iRet) {
    if (iRet != UPDATE_SYSTEM_STOPPED) {
        UPDATE_LOG(MOD_UPDATE, "load bin file failed! please try again!");
    }
    return -1;
}

// The size of the fetched staging file, -1 when there is none.
long long StagedSize() {
    struct stat st {};
    if (UPDATE_GetFiles().Stat(UPDATE_STAGING_FILE, &st) != 0) {
        return -1;
    }
    return static_cast<long long>(st.st_size);
}

}  // namespace

int UPDATE_FormatLoadCmd(uint16_t TransType, const char* pszRemoteAddr, const char* pszUserName,
                         const char* pszPassword, const char* pszRemoteFile, int bMaskPassword, char* pszCmd,
                         size_t ulSize) {
    return FormatPackageFetchCmd(TransType, pszRemoteAddr, pszUserName, pszPassword, pszRemoteFile,
                                 UPDATE_TFTP_BLOCK_SIZE, bMaskPassword, pszCmd, ulSize);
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
    const int iTool = UPDATE_PackageFetchTool(TransType);
    if (iTool == UPDATE_FETCH_TOOL_NONE) {
        return 0;
    }

    UPDATE_LOG(MOD_UPDATE, "loading Program.bin....");
    // The log gets the same command with the password masked; the shell gets it as it is.
    char szLogged[UPDATE_LOAD_CMD_LEN + 1] = {0};
    UPDATE_FormatLoadCmd(TransType, pszRemoteAddr, pszUserName, pszPassword, pszRemoteFile, 1, szLogged,
                         sizeof(szLogged));
    iRet = RunFetchAttempts(szCmd, szLogged);
    if (iRet != 0) {
        return FetchFailed(iRet);
    }
    long long llSize = StagedSize();
    if (llSize < 0) {
        return 0;
    }
    UPDATE_LOG(MOD_UPDATE, "received %lld bytes\n", llSize);
    // A server that acknowledges the transfer size but not the block size sends 512-byte blocks,
    // and tftp, still waiting for blocks of the size it asked for, takes the first one for the last:
    // a file shorter than a package's head and table is fetched again in the protocol's own blocks.
    if (iTool == UPDATE_FETCH_TOOL_TFTP && llSize < UPDATE_PKG_DATA_OFFSET) {
        UPDATE_LOG(MOD_UPDATE,
                   "%lld bytes are less than a package head and table (%u): fetching again without the "
                   "block size option\n",
                   llSize, UPDATE_PKG_DATA_OFFSET);
        char szPlain[UPDATE_LOAD_CMD_LEN + 1] = {0};
        if (FormatPackageFetchCmd(TransType, pszRemoteAddr, pszUserName, pszPassword, pszRemoteFile,
                                  UPDATE_TFTP_NO_BLOCK_SIZE, 0, szPlain, UPDATE_LOAD_CMD_LEN) != 0) {
            return FetchFailed(-1);
        }
        iRet = RunFetchAttempts(szPlain, szPlain);
        if (iRet != 0) {
            return FetchFailed(iRet);
        }
        llSize = StagedSize();
        if (llSize >= 0) {
            UPDATE_LOG(MOD_UPDATE, "received %lld bytes\n", llSize);
        }
    }
    return 0;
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
    const char* pszPath =
        UPDATE_PackageFetchTool(TransType) != UPDATE_FETCH_TOOL_NONE ? UPDATE_STAGING_FILE : pszFetchName;
    return UPDATE_ReadVersionBlock(pszPath, pszHead, pszCompatList);
}
