// Progress record of the run and the two progress files that other processes on the device read.
#include "runtime/progress.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/exec.h"
#include "runtime/files.h"
#include "runtime/own_file.h"
#include "runtime/report.h"
#include "runtime/shell_quote.h"
#include "runtime/unique_fd.h"
#include "runtime/unique_file.h"

UPDATE_PROGRESS_S g_stUpdateProgress;
DOWNLOAD_STAT_S g_stDownloadStat;
pthread_mutex_t g_UpdateMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr char kStatFormat[] = "Stat:%u,DownladRate:%u";
constexpr int kStatLineLen = 1000;
// Status that stands for "the status file could not be read".
constexpr uint32_t kStatUnread = 5u;
// The highest value that goes into the percentage file (UPDATE_SetRateFileCeiling); the one a
// parent handed on counts from the first write.
std::atomic<uint32_t> s_u32FileCeiling{100u};

uint32_t FileCeiling() {
    static const bool s_bHandedOn = [] {
        const char* pszValue = getenv(UPDATE_RATE_CEILING_ENV);
        if (pszValue != nullptr && strcmp(pszValue, "99") == 0) {
            s_u32FileCeiling = UPDATE_RATE_RELAUNCHED_MAX;
        }
        return true;
    }();
    (void)s_bHandedOn;
    return s_u32FileCeiling;
}

// Leaves the open status file holding exactly line: the new text over the old one, then the
// rest of a longer old line cut off. -1 when either step fails.
int ReplaceStatLine(int fd, const char* pszLine, size_t len) {
    ssize_t written = pwrite(fd, pszLine, len, 0);
    if (written < 0 || static_cast<size_t>(written) != len) {
        return -1;
    }
    return ftruncate(fd, static_cast<off_t>(len));
}

int OpenStatFile(const char* pszStatFile) {
    return UPDATE_OpenOwnFile(pszStatFile, O_WRONLY | O_SYNC, 0777);
}

// True when the plain file at pszPath holds exactly the len bytes of pszText. A progress file is
// written only when its bytes would change: a reader then finds the same content at every moment,
// and a download does not rewrite both files for each chunk it receives.
bool HoldsText(const char* pszPath, const char* pszText, size_t len) {
    UPDATE_Fd file(UPDATE_GetFiles().Open(pszPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat st = {};
    if (file.Get() < 0 || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != static_cast<off_t>(len)) {
        return false;
    }
    char szOld[kStatLineLen];
    if (len >= sizeof(szOld)) {
        return false;
    }
    ssize_t got = pread(file.Get(), szOld, len + 1, 0);
    return got >= 0 && static_cast<size_t>(got) == len && memcmp(szOld, pszText, len) == 0;
}

// The overall percentage the file shows, 0 when it shows none (missing, unreadable, 101).
uint32_t ReadRateFile(const char* pszPath) {
    UPDATE_Fd file(UPDATE_GetFiles().Open(pszPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    char szText[8] = {0};
    if (file.Get() < 0 || read(file.Get(), szText, sizeof(szText) - 1) <= 0) {
        return 0;
    }
    char* pszEnd = nullptr;
    unsigned long ulValue = strtoul(szText, &pszEnd, 10);
    return pszEnd != szText && *pszEnd == '\0' && ulValue <= 100 ? static_cast<uint32_t>(ulValue) : 0;
}

// Puts the value into a new file beside the percentage file, which then takes the file's name. A
// reader opens the old file or the new one, each whole: never an emptied file, nor the first
// digits of a value over a shorter old one ("1" of 100 over 7), nor, when a relaunched updater and
// the run that started it both write as the update ends, one value's digits over another's
// ("990"). A link at the name is replaced, never written through. -1 when nothing was replaced.
int ReplaceRateFile(const char* pszPath, const char* pszText, size_t len) {
    // The new value lies beside the file under a name of this process's own until it takes the name.
    static std::atomic<unsigned> s_uNext{0};
    char szTmp[PATH_MAX];
    int n = snprintf(szTmp, sizeof(szTmp), "%s.%ld.%u", pszPath, static_cast<long>(getpid()), s_uNext++);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szTmp)) {
        return -1;
    }
    UPDATE_Files& stFiles = UPDATE_GetFiles();
    UPDATE_Fd file(stFiles.Open(szTmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.Get() < 0) {
        return -1;
    }
    ssize_t written = write(file.Get(), pszText, len);
    if (written < 0 || static_cast<size_t>(written) != len || fchmod(file.Get(), 0644) != 0 ||
        stFiles.Rename(szTmp, pszPath) != 0) {
        stFiles.Unlink(szTmp);
        return -1;
    }
    return 0;
}

}  // namespace

void UPDATE_SetProgressState(int32_t s32Err, uint32_t u32Rate, uint32_t u32Done) {
    UpdateMutexLock lock;
    std::lock_guard<UpdateMutexLock> guard(lock);
    if (s32Err != 0) {
        g_stUpdateProgress.s32Err = s32Err;
    } else {
        g_stUpdateProgress.u32Rate = u32Rate;
        g_stUpdateProgress.u32Done = u32Done;
    }
}

void UPDATE_SetRateFileCeiling(uint32_t u32Ceiling) {
    (void)FileCeiling();
    s_u32FileCeiling = u32Ceiling;
}

UPDATE_ChildRateCeiling::UPDATE_ChildRateCeiling() {
    (void)setenv(UPDATE_RATE_CEILING_ENV, "99", 1);
}

UPDATE_ChildRateCeiling::~UPDATE_ChildRateCeiling() {
    (void)unsetenv(UPDATE_RATE_CEILING_ENV);
}

void UPDATE_SetUpdateRate(uint32_t u32Rate) {
    const UPDATE_PROGRESS_FILES_S& stFiles = g_stRunContext.stProgressFiles;
    // szUrl is written only by the thread that downloads, which is the thread that reports.
    if (u32Rate <= 100 && g_stDownloadStat.szUrl[0] != '\0') {
        UPDATE_MergeDownloadRate(u32Rate);
    }
    // A screen that showed a value never goes back (a download's refresh with 0, a stage value
    // below the folded download, a run's next step after the package's updater that it started).
    // The file counts once this run has written it, and from the start for the package's updater
    // of a run (which wrote it just before); a value left by an earlier run does not.
    const uint32_t u32Ceiling = FileCeiling();
    if (u32Rate <= 100) {
        uint32_t u32Floor = 0;
        {
            UpdateMutexLock lock;
            std::lock_guard<UpdateMutexLock> guard(lock);
            u32Floor = g_stUpdateProgress.u32Rate <= 100 ? g_stUpdateProgress.u32Rate : 0;
        }
        if (u32Floor > 0 || u32Ceiling < 100) {
            const uint32_t u32Shown = ReadRateFile(stFiles.pszRateFile);
            u32Floor = u32Shown > u32Floor ? u32Shown : u32Floor;
        }
        u32Rate = u32Rate < u32Floor ? u32Floor : u32Rate;
    }
    const uint32_t u32Shown = u32Rate <= 100 && u32Rate > u32Ceiling ? u32Ceiling : u32Rate;

    char szRate[16];
    size_t len = static_cast<size_t>(snprintf(szRate, sizeof(szRate), "%u", u32Shown));
    if (!HoldsText(stFiles.pszRateFile, szRate, len) &&
        ReplaceRateFile(stFiles.pszRateFile, szRate, len) != 0) {
        UPDATE_LOG_ONLY(MOD_UPDATE, "failed to open %s fd %d ", stFiles.pszRateFile, -1);
    }

    if (u32Rate == UPDATE_RATE_FAILED) {
        // A failure code recorded before stays: the watch ends on the first code it sees.
        UpdateMutexLock lock;
        std::lock_guard<UpdateMutexLock> guard(lock);
        if (g_stUpdateProgress.s32Err == 0) {
            g_stUpdateProgress.s32Err = -1;
        }
    } else {
        UPDATE_SetProgressState(0, u32Rate, 0);
    }
}

void UPDATE_EndDownloadStat(DOWNLOAD_STAT_S* pstStat) {
    UpdateMutexLock lock;
    std::lock_guard<UpdateMutexLock> guard(lock);
    pstStat->u32Ended = 1;
}

void UPDATE_MergeDownloadRate(uint32_t& u32Rate) {
    if (g_stDownloadStat.u32Ended != 0) {
        uint32_t u32DownloadRate = g_stDownloadStat.u32Rate > 100 ? 100 : g_stDownloadStat.u32Rate;
        u32Rate = (u32Rate + u32DownloadRate) >> 1;
        return;
    }
    uint32_t u32DownloadRate = 0;
    uint32_t u32Stat = kStatUnread;
    UPDATE_ReadDownloadStat(&u32DownloadRate, &u32Stat);

    if (u32Stat == DOWNLOAD_STAT_OK || u32Stat == DOWNLOAD_STAT_START) {
        // The file is shared with other processes: a value beyond 100 must not push the
        // overall percentage past 100, which would read as a finished update.
        if (u32DownloadRate > 100) {
            u32DownloadRate = 100;
        }
        u32Rate = (u32Rate + u32DownloadRate) >> 1;
        return;
    }

    UPDATE_LOG(MOD_UPDATE, "Download failed err is[%u]\n", u32Stat);
    UPDATE_RemoveDownloadFiles(g_stRunContext.stProgressFiles);
    u32Rate = UPDATE_RATE_FAILED;
}

void UPDATE_RemoveDownloadFiles(const UPDATE_PROGRESS_FILES_S& stFiles) {
    std::string cmd = "rm -rf " + FUNC_QuoteShellWord(stFiles.pszPackageFile) + " " +
                      FUNC_QuoteShellWord(stFiles.pszStatFile);
    (void)FUNC_System(cmd.c_str());
}

void UPDATE_ReadDownloadStat(uint32_t* pu32Rate, uint32_t* pu32Stat) {
    const char* pszStatFile = g_stRunContext.stProgressFiles.pszStatFile;
    if (access(pszStatFile, F_OK) != 0) {
        *pu32Stat = DOWNLOAD_STAT_FAILED;
        *pu32Rate = 0;
        return;
    }
    UPDATE_File fp(fopen(pszStatFile, "re"));
    if (!fp) {
        UPDATE_LOG(MOD_UPDATE, "failed to open");
        return;
    }
    unsigned int uStat = 0;
    unsigned int uRate = 0;
    // Fields that do not match stay 0.
    int matched = fscanf(fp.get(), kStatFormat, &uStat, &uRate);
    (void)matched;
    *pu32Rate = uRate;
    *pu32Stat = uStat;
}

int UPDATE_InitDownloadStat(DOWNLOAD_STAT_S* pstStat) {
    pstStat->dNow = 0;
    pstStat->dTotal = 0;
    pstStat->u32Stat = DOWNLOAD_STAT_START;
    pstStat->u32Rate = 0;
    pstStat->u32Ended = 0;
    memset(pstStat->szUrl, 0, sizeof(pstStat->szUrl));
    memset(pstStat->szFile, 0, sizeof(pstStat->szFile));

    char szLine[kStatLineLen];
    int len = snprintf(szLine, sizeof(szLine), kStatFormat, static_cast<unsigned>(DOWNLOAD_STAT_START), 0u);
    if (len < 0 || len >= kStatLineLen) {
        UPDATE_LOG(MOD_UPDATE, "Invalid param, maxLen=%d, strLen=%d.", kStatLineLen, len);
        return -1;
    }

    UPDATE_Fd file(OpenStatFile(g_stRunContext.stProgressFiles.pszStatFile));
    if (file.Get() < 0) {
        UPDATE_LOG(MOD_UPDATE, "failed to open");
        return -1;
    }
    if (ReplaceStatLine(file.Get(), szLine, static_cast<size_t>(len)) != 0) {
        UPDATE_LOG(MOD_UPDATE, "failed to write");
        return -1;
    }
    return 0;
}

int UPDATE_WriteDownloadStat() {
    const UPDATE_PROGRESS_FILES_S& stFiles = g_stRunContext.stProgressFiles;
    char szLine[kStatLineLen];
    // Stored by this same thread (the progress callback), so no lock is needed to read them.
    int len =
        snprintf(szLine, sizeof(szLine), kStatFormat, g_stDownloadStat.u32Stat, g_stDownloadStat.u32Rate);

    if (!HoldsText(stFiles.pszStatFile, szLine, static_cast<size_t>(len))) {
        UPDATE_Fd file(OpenStatFile(stFiles.pszStatFile));
        if (file.Get() < 0) {
            UPDATE_LOG(MOD_UPDATE, "failed to open");
            return -1;
        }
        // Without the lock the line is not written, but the percentage is still refreshed.
        if (flock(file.Get(), LOCK_EX) == 0) {
            int ret = ReplaceStatLine(file.Get(), szLine, static_cast<size_t>(len));
            flock(file.Get(), LOCK_UN);
            if (ret != 0) {
                UPDATE_LOG(MOD_UPDATE, "failed to write");
                return -1;
            }
        }
    }

    UPDATE_SetUpdateRate(0);
    return 0;
}
