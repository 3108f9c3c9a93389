// OEM customisation: unpacking the archive, adapting the manufacturing information, storing the members.
#include "oem/oem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "flash/tool_write.h"
#include "runtime/device.h"
#include "runtime/exec.h"
#include "runtime/process.h"
#include "runtime/report.h"
#include "runtime/run_dir.h"
#include "runtime/shell_quote.h"
#include "runtime/unique_file.h"

namespace {

// Lines of the manufacturing information are read and written in pieces of this buffer.
constexpr size_t kManuLineLen = 512;

struct MANU_KEY_S {
    const char* pszKey;
    const char* pszCmd;
};

// Device identity keys, in the order a line's key is compared with them.
constexpr MANU_KEY_S kManuKeys[UPDATE_MANU_KEY_COUNT] = {
    {"DEVICE_SERIAL_NUMBER",
     DEVICE_TOOL_CAT " " DEVICE_PROC_NVRAM " | " DEVICE_TOOL_GREP " DEVICE_SERIAL_NUMBER"},
    {"MAC_ADDRESS", DEVICE_TOOL_CAT " " DEVICE_PROC_NVRAM " | " DEVICE_TOOL_GREP " MAC_ADDRESS"},
    {"BOARD_SERIAL_NUMBER",
     DEVICE_TOOL_CAT " " DEVICE_PROC_NVRAM " | " DEVICE_TOOL_GREP " BOARD_SERIAL_NUMBER"},
};

// The members the archive may bring, as its entries name them below the unpack directory.
constexpr const char* kMembers[] = {"oem/manuinfo.txt", "oem/cfginfo.txt", "oem/bootlogo_non.gz",
                                    "oem/res.zip"};

bool Exists(const char* pszPath) {
    return access(pszPath, F_OK) == 0;
}

// A member that did not unpack as a plain file (a link that points elsewhere, a directory) is removed
// so that no tool reads or writes through it.
void DropIrregularMember(const char* pszPath) {
    struct stat st {};
    if (lstat(pszPath, &st) != 0 || S_ISREG(st.st_mode)) {
        return;
    }
    UPDATE_LOG_ONLY(MOD_UPDATE, "custom member %s is not a regular file, skipped.", pszPath);
    std::string cmd = "rm -rf " + FUNC_QuoteShellWord(pszPath);
    FUNC_System(cmd.c_str());
}

}  // namespace

int UPDATE_MatchManuKey(const char* pszLine) {
    // The key is the text before the first colon (or the "=" of the KEY=VALUE lines that the device's
    // settings print), leading colons skipped; a line without either is its own key, less its line end.
    const char* pszKey = pszLine + strspn(pszLine, ":");
    size_t keyLen = strcspn(pszKey, ":=\r\n");
    // The whole key: a longer one ("MAC_ADDRESS_2") is a line of its own, never the device's.
    for (int i = 0; i < UPDATE_MANU_KEY_COUNT; ++i) {
        size_t nameLen = strlen(kManuKeys[i].pszKey);
        if (keyLen == nameLen && strncmp(pszKey, kManuKeys[i].pszKey, nameLen) == 0) {
            return i;
        }
    }
    return -1;
}

const char* UPDATE_ManuKeyCmd(int iKey) {
    if (iKey < 0 || iKey >= UPDATE_MANU_KEY_COUNT) {
        return nullptr;
    }
    return kManuKeys[iKey].pszCmd;
}

int UPDATE_ReadCmdLine(const char* pszCmd, char* pszLine, size_t size) {
    UPDATE_Pipe fp = UPDATE_GetProcesses().Read(pszCmd);
    if (!fp) {
        return -1;
    }
    if (fgets(pszLine, static_cast<int>(size), fp.get()) == nullptr || pszLine[0] == '\0') {
        return -1;
    }
    // The rest of the output is drained by pclose.
    return 0;
}

int UPDATE_AdaptManuInfo(const char* pszSrc, const char* pszDst) {
    UPDATE_File src(fopen(pszSrc, "r+"));
    if (!src) {
        UPDATE_LOG(MOD_UPDATE, "Read MaunInfoFile: %s failed\n", pszSrc);
        return -1;
    }
    // Whatever lies at the target (a file, a link, a directory) goes first.
    std::string rm = "rm -rf " + FUNC_QuoteShellWord(pszDst);
    FUNC_System(rm.c_str());
    int fd = open(pszDst, O_RDWR | O_CREAT | O_TRUNC, 0777);
    if (fd < 0) {
        UPDATE_LOG(MOD_UPDATE, "Write MaunInfoFile: %s failed\n", pszDst);
        return -1;
    }
    UPDATE_File dst(fdopen(fd, "w"));
    if (!dst) {
        close(fd);
        UPDATE_LOG(MOD_UPDATE, "Write MaunInfoFile: %s failed\n", pszDst);
        return -1;
    }

    char szLine[kManuLineLen];
    while (fgets(szLine, sizeof(szLine), src.get()) != nullptr) {
        int iKey = UPDATE_MatchManuKey(szLine);
        bool bAddLineEnd = false;
        if (iKey >= 0) {
            char szBoard[kManuLineLen] = {};
            if (UPDATE_ReadCmdLine(kManuKeys[iKey].pszCmd, szBoard, sizeof(szBoard)) == 0) {
                memcpy(szLine, szBoard, sizeof(szLine));
                // The device's line replaces a whole line: the next one must not run into it.
                size_t len = strnlen(szLine, sizeof(szLine));
                bAddLineEnd = len == 0 || szLine[len - 1] != '\n';
            }
        }
        if (fputs(szLine, dst.get()) == EOF || (bAddLineEnd && fputc('\n', dst.get()) == EOF)) {
            UPDATE_LOG(MOD_UPDATE, "Write MaunInfoFile: %s failed\n", pszDst);
            return -1;
        }
    }
    // A file read only in part is no adapted file: it never reaches the tool.
    if (ferror(src.get()) != 0) {
        UPDATE_LOG(MOD_UPDATE, "Read MaunInfoFile: %s failed\n", pszSrc);
        dst.reset();
        unlink(pszDst);
        return -1;
    }
    FILE* raw = dst.release();
    bool bFailed = ferror(raw) != 0;
    if (fclose(raw) != 0) {
        bFailed = true;
    }
    if (bFailed) {
        UPDATE_LOG(MOD_UPDATE, "Write MaunInfoFile: %s failed\n", pszDst);
        return -1;
    }
    return 0;
}

int UPDATE_LoadManuInfo(const char* pszFile) {
    UPDATE_LOG_ONLY(MOD_UPDATE, "UPDATE_LoadManuInfo file : %s.", pszFile);
    if (!Exists(pszFile)) {
        return 0;
    }
    std::string adapted = UPDATE_OemFile(UPDATE_OEM_MANUINFO_TMP);
    int iRet = UPDATE_AdaptManuInfo(pszFile, adapted.c_str());
    if (iRet != 0) {
        // An unadapted file never reaches the tool.
        UPDATE_LOG_ONLY(MOD_UPDATE, "UPDATE_AdaptManuInfo file failed: %s.", pszFile);
        return iRet;
    }
    std::string cmd = DEVICE_TOOL_LOADTOOLS " " + FUNC_QuoteShellWord(adapted.c_str()) + " ManuInfo";
    UPDATE_LOG_ONLY(MOD_UPDATE, "%s", cmd.c_str());
    return FLASH_RunToolWrite(cmd.c_str());
}

int UPDATE_LoadCfgInfo(const char* pszFile) {
    std::string cmd = DEVICE_TOOL_LOADTOOLS " " + FUNC_QuoteShellWord(pszFile) + " CfgInfo";
    if (!Exists(pszFile)) {
        return 0;
    }
    UPDATE_LOG_ONLY(MOD_UPDATE, "%s", cmd.c_str());
    return FLASH_RunToolWrite(cmd.c_str());
}

int UPDATE_LoadLogoFile(const char* pszName) {
    std::string member = UPDATE_OemFile(pszName);
    if (!Exists(member.c_str())) {
        return 0;
    }
    // The logo takes the place of the neutral one in the run's directory, which no one else may change.
    std::string target = UPDATE_RunFile(pszName);
    std::string mv =
        "mv " + FUNC_QuoteShellWord(member.c_str()) + " " + FUNC_QuoteShellWord(UPDATE_GetRunDir()) + "/";
    // Without the move the run's directory still holds the neutral logo, which must not be stored in its
    // place.
    int iRet = FUNC_System(mv.c_str());
    if (iRet != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "%s failed, %d.", mv.c_str(), iRet);
        return iRet;
    }
    std::string cmd = DEVICE_TOOL_FLASH_TOOL " w " + FUNC_QuoteShellWord(target.c_str());
    UPDATE_LOG_ONLY(MOD_UPDATE, "%s", cmd.c_str());
    return FLASH_RunToolWrite(cmd.c_str());
}

int UPDATE_LoadResFile(const char* pszName) {
    std::string member = UPDATE_OemFile(pszName);
    if (!Exists(member.c_str())) {
        return 0;
    }
    std::string packed = UPDATE_RunFile(UPDATE_OEM_RES_PACKED);
    // The shell's status is tar's own (a trailing "cd -" would hide it), and tar runs only inside the
    // unpack directory.
    std::string pack = "cd " + FUNC_QuoteShellWord(UPDATE_OemWorkDir().c_str()) + " && tar zcvf " +
                       FUNC_QuoteShellWord(packed.c_str()) + " " + FUNC_QuoteShellWord(pszName);
    // A pack that failed is never stored.
    int iRet = FUNC_System(pack.c_str());
    if (iRet != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "%s failed, %d.", pack.c_str(), iRet);
        return iRet;
    }
    std::string cmd = DEVICE_TOOL_FLASH_TOOL " w " + FUNC_QuoteShellWord(packed.c_str());
    UPDATE_LOG_ONLY(MOD_UPDATE, "%s", cmd.c_str());
    return FLASH_RunToolWrite(cmd.c_str());
}

std::string UPDATE_BuildUnpackCmd(const char* pszFile) {
    std::string cmd = "mkdir -p " + FUNC_QuoteShellWord(UPDATE_OemWorkDir().c_str()) + ";unzip -n " +
                      FUNC_QuoteShellWord(pszFile) + " -d " + FUNC_QuoteShellWord(UPDATE_GetRunDir());
    for (const char* pszMember : kMembers) {
        cmd += " ";
        cmd += pszMember;
    }
    return cmd;
}

std::string UPDATE_OemWorkDir() {
    return UPDATE_RunFile(UPDATE_OEM_DIR_NAME);
}

std::string UPDATE_OemFile(const char* pszName) {
    std::string dir = UPDATE_OemWorkDir();
    return dir.empty() ? dir : dir + "/" + pszName;
}

int UPDATE_LoadCustom(const char* pszFile) {
    if (UPDATE_GetRunDir()[0] == '\0') {
        // Without the run's own directory the members would land where another user may have been first.
        UPDATE_LOG_ONLY(MOD_UPDATE, "tar file %s failed.", pszFile);
        return -1;
    }
    std::string cmd = UPDATE_BuildUnpackCmd(pszFile);
    UPDATE_LOG_ONLY(MOD_UPDATE, "%s .", cmd.c_str());
    int iRet = FUNC_System(cmd.c_str());
    // Also after a failed unpack: nothing it left may point elsewhere.
    for (const char* pszMember : kMembers) {
        DropIrregularMember(UPDATE_RunFile(pszMember).c_str());
    }
    if (iRet != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "tar file %s failed.", pszFile);
        return iRet;
    }

    if (UPDATE_LoadManuInfo(UPDATE_OemFile(UPDATE_OEM_MANUINFO).c_str()) != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "UPDATE_LoadManuInfo failed.");
    }
    if (UPDATE_LoadCfgInfo(UPDATE_OemFile(UPDATE_OEM_CFGINFO).c_str()) != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "UPDATE_LoadCfgInfo failed.");
    }
    if (UPDATE_LoadLogoFile(UPDATE_OEM_LOGO) != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "UPDATE_LoadLogoFile %s failed.", UPDATE_OEM_LOGO);
    }
    if (UPDATE_LoadResFile(UPDATE_OEM_RES) != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "UPDATE_LoadLogoFile %s failed.", UPDATE_OEM_RES);
    }
    return 0;
}
