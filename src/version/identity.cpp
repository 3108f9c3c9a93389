// What the device is and runs: board type, boot loader, root file system, installed versions.
#include "version/identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "runtime/device.h"
#include "runtime/files.h"
#include "runtime/process.h"
#include "runtime/report.h"
#include "runtime/request.h"
#include "runtime/text.h"
#include "runtime/unique_file.h"

namespace {

const char kUnknown[] = "Unknown";

// The probes' fixed command lines.
const char kCmdBoardType[] = DEVICE_TOOL_CAT " " DEVICE_PROC_BOARD_TYPE;
const char kCmdUbootRev[] = DEVICE_TOOL_CAT " " DEVICE_PROC_UBOOT_REV;

// Starts one of the fixed probe command lines with its output on a pipe.
UPDATE_Pipe OpenProbe(const char* pszCmd) {
    return UPDATE_GetProcesses().Read(pszCmd);
}

// A probe that gives a text: the first output line less its last character, or "Unknown".
int ReadTextProbe(const char* pszCmd, char* pszOut, size_t size) {
    UPDATE_Pipe pipe = OpenProbe(pszCmd);
    if (!pipe || UPDATE_ReadProbeLine(pipe.get(), pszOut, size) != 0) {
        UPDATE_CopyText(pszOut, size, kUnknown);
        return -1;
    }
    return 0;
}

// Skips white space, then copies one word (cut to size - 1) into out. Returns the position
// after the word, or null when no word follows (out untouched).
const char* ScanWord(const char* psz, char* pszOut, size_t size) {
    while (*psz != '\0' && isspace(static_cast<unsigned char>(*psz))) {
        ++psz;
    }
    const char* pszEnd = psz;
    while (*pszEnd != '\0' && !isspace(static_cast<unsigned char>(*pszEnd))) {
        ++pszEnd;
    }
    if (pszEnd == psz) {
        return nullptr;
    }
    size_t len = static_cast<size_t>(pszEnd - psz);
    if (len >= size) {
        len = size - 1;
    }
    memcpy(pszOut, psz, len);
    pszOut[len] = '\0';
    return pszEnd;
}

// Reads the next piece of a line into buf: at most size - 1 bytes, up to and including its line end,
// NUL bytes kept as they are (so that one never hides where the line ends). false at the end of the
// file; *pbLineEnd tells whether the piece ends its line.
bool ReadLinePiece(FILE* fp, char* buf, size_t size, bool* pbLineEnd) {
    size_t n = 0;
    *pbLineEnd = false;
    while (n + 1 < size) {
        int c = getc(fp);
        if (c == EOF) {
            break;
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n') {
            *pbLineEnd = true;
            break;
        }
    }
    buf[n] = '\0';
    return n > 0;
}

bool StartsWith(const char* psz, const char* pszKey) {
    return strncmp(psz, pszKey, strlen(pszKey)) == 0;
}

}  // namespace

int UPDATE_ReadProbeLine(FILE* fp, char* out, size_t size) {
    char szLine[UPDATE_PROBE_LINE_LEN] = {};
    if (fgets(szLine, sizeof(szLine), fp) == nullptr) {
        return -1;
    }
    size_t len = strlen(szLine);
    if (len > 0) {
        szLine[len - 1] = '\0';
    }
    UPDATE_CopyText(out, size, szLine);
    return 0;
}

int UPDATE_GetBoardType(char* pszBoardType) {
    return ReadTextProbe(kCmdBoardType, pszBoardType, UPDATE_BOARD_TYPE_LEN);
}

int UPDATE_GetUbootVersion(char* pszUbootVersion) {
    return ReadTextProbe(kCmdUbootRev, pszUbootVersion, UPDATE_UBOOT_VERSION_LEN);
}

void UPDATE_ParseVersionLine(const char* pszLine, char* pszPubVersion, char* pszInnVersion,
                             char* pszBuildDate, char* pszBuildTime) {
    if (StartsWith(pszLine, "PUB:")) {
        ScanWord(pszLine + 4, pszPubVersion, UPDATE_VERSION_LEN);
    } else if (StartsWith(pszLine, "INN:")) {
        ScanWord(pszLine + 4, pszInnVersion, UPDATE_VERSION_LEN);
    } else if (StartsWith(pszLine, "BUILD:")) {
        const char* pszRest = ScanWord(pszLine + 6, pszBuildDate, UPDATE_BUILD_DATE_LEN);
        if (pszRest != nullptr) {
            ScanWord(pszRest, pszBuildTime, UPDATE_BUILD_TIME_LEN);
        }
    }
}

int UPDATE_ReadVersionFile(const char* pszPath, char* pszPubVersion, char* pszInnVersion, char* pszBuildDate,
                           char* pszBuildTime) {
    // As fopen's "r", under the files in force.
    int fd = UPDATE_GetFiles().Open(pszPath, O_RDONLY, 0);
    UPDATE_File file(fd >= 0 ? fdopen(fd, "r") : nullptr);
    if (fd >= 0 && !file) {
        close(fd);
    }
    if (!file) {
        UPDATE_LOG(MOD_UPDATE, "open version file error");
        UPDATE_CopyText(pszPubVersion, UPDATE_VERSION_LEN, kUnknown);
        UPDATE_CopyText(pszInnVersion, UPDATE_VERSION_LEN, kUnknown);
        return -1;
    }
    char szLine[UPDATE_VERSION_LINE_LEN];
    bool bLineStart = true;
    bool bLineEnd = false;
    while (ReadLinePiece(file.get(), szLine, sizeof(szLine), &bLineEnd)) {
        // A line longer than the buffer is examined on its first part only; the rest of it
        // is no line of its own.
        if (bLineStart) {
            UPDATE_ParseVersionLine(szLine, pszPubVersion, pszInnVersion, pszBuildDate, pszBuildTime);
        }
        bLineStart = bLineEnd;
    }
    return 0;
}

int UPDATE_GetCurrentVersion(char* pszPubVersion, char* pszInnVersion, char* pszBuildDate,
                             char* pszBuildTime) {
    return UPDATE_ReadVersionFile(UPDATE_VERSION_FILE, pszPubVersion, pszInnVersion, pszBuildDate,
                                  pszBuildTime);
}

void UPDATE_PrintVersion(FILE* out, int mode, const char* pszPubVersion, const char* pszInnVersion,
                         const char* pszBoardType, const char* pszUbootVersion, const char* pszBuildDate,
                         const char* pszBuildTime) {
    if (mode == UPDATE_INFO_INNER_VERSION) {
        fprintf(out, "Inerversion: %s\n", pszInnVersion);
    } else if (mode == UPDATE_INFO_VERSION) {
        fprintf(out, "Current version: %s\n", pszPubVersion);
        fprintf(out, "Inerversion: %s\n", pszInnVersion);
        fprintf(out, "Board type: %s\n", pszBoardType);
        fprintf(out, "Uboot version: %s\n", pszUbootVersion);
        fprintf(out, "Build date: %s %s\n", pszBuildDate, pszBuildTime);
    }
    fflush(out);
}

void UPDATE_ShowVersion(int mode) {
    char szPubVersion[UPDATE_VERSION_LEN] = "Unknown";
    char szInnVersion[UPDATE_VERSION_LEN] = "Unknown";
    char szBoardType[UPDATE_BOARD_TYPE_LEN] = "Unknown";
    char szUbootVersion[UPDATE_UBOOT_VERSION_LEN] = "Unknown";
    char szBuildDate[UPDATE_BUILD_DATE_LEN] = {};
    char szBuildTime[UPDATE_BUILD_TIME_LEN] = {};

    UPDATE_GetCurrentVersion(szPubVersion, szInnVersion, szBuildDate, szBuildTime);
    UPDATE_GetBoardType(szBoardType);
    UPDATE_GetUbootVersion(szUbootVersion);
    UPDATE_PrintVersion(stdout, mode, szPubVersion, szInnVersion, szBoardType, szUbootVersion, szBuildDate,
                        szBuildTime);
}
