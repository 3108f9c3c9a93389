// Progress record of the run and the two progress files that other processes on the device read.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "runtime/run_context.h"

// Overall percentage file: "%u", no newline; 0..100, or UPDATE_RATE_FAILED.
#define UPDATE_RATE_FILE "/tmp/update_rate.log"
// Download status file: "Stat:%u,DownladRate:%u", no newline.
#define DOWNLOAD_STAT_FILE "/tmp/download_stat.log"
// The package that a failed download leaves behind and that is removed with the status file.
#define DOWNLOAD_PACKAGE_FILE "/tmp/Program.bin"

#define UPDATE_RATE_FAILED 101u

// Status codes of the download status file.
enum DOWNLOAD_STAT_E : uint32_t {
    DOWNLOAD_STAT_OK = 0,         // transferring, or finished with a plausible size
    DOWNLOAD_STAT_START = 1,      // file initialised, no progress yet
    DOWNLOAD_STAT_TOO_SMALL = 2,  // finished with fewer than 10240 bytes
    DOWNLOAD_STAT_FAILED = 4,     // transfer failed, or status file missing
};

#define DOWNLOAD_URL_LEN 256
#define DOWNLOAD_FILE_LEN 128

// Polled by the watcher; guarded by g_UpdateMutex.
struct UPDATE_PROGRESS_S {
    int32_t s32Err;    // 0, -1 after 101 was written, or the failure code of the run
    uint32_t u32Rate;  // last overall percentage written
    uint32_t u32Done;  // 1 when a check-only run ended successfully
};

// The HTTP download of this run; an empty szUrl means the run downloads nothing.
struct DOWNLOAD_STAT_S {
    double dTotal;
    double dNow;
    uint32_t u32Rate;
    uint32_t u32Stat;
    char szUrl[DOWNLOAD_URL_LEN];
    char szFile[DOWNLOAD_FILE_LEN];
    uint32_t u32Ended;  // 1 once the download ended well: its rate is folded as it stands
};

extern UPDATE_PROGRESS_S g_stUpdateProgress;
extern DOWNLOAD_STAT_S g_stDownloadStat;
// Default mutex (statically initialised; the entry may initialise it again before the worker starts).
// Held only for field stores, never across file input or output.
extern pthread_mutex_t g_UpdateMutex;

// g_UpdateMutex as the BasicLockable that std::lock_guard takes.
struct UpdateMutexLock {
    void lock() { pthread_mutex_lock(&g_UpdateMutex); }
    void unlock() { pthread_mutex_unlock(&g_UpdateMutex); }
};

// Under g_UpdateMutex: a non-zero error goes to s32Err alone; otherwise rate and done flag are stored.
void UPDATE_SetProgressState(int32_t s32Err, uint32_t u32Rate, uint32_t u32Done);
// The one way every stage reports its percentage (0..100, 101 = failed). During a run with an
// HTTP download the download counts as the first half of the update. The percentage never goes
// down within a run: a value below the last one written leaves the last one (101 always goes).
void UPDATE_SetUpdateRate(uint32_t u32Rate);
// Folds the download percentage into u32Rate, or turns it into 101 when the download failed. While
// the download runs its percentage and status come from the status file; once it ended well
// (UPDATE_EndDownloadStat) the record's own percentage counts and the file is not read again, so
// that a status file that another process removed or changed never undoes the download.
void UPDATE_MergeDownloadRate(uint32_t& u32Rate);
// Marks the download of pstStat (always g_stDownloadStat) as ended well.
void UPDATE_EndDownloadStat(DOWNLOAD_STAT_S* pstStat);
// The highest value the percentage file takes from this process (the progress record still takes
// every value, for the process's own watch). A package's updater that a run starts while it has
// steps left after it shows at most UPDATE_RATE_RELAUNCHED_MAX: the file never shows 100 before the
// run's last step. The run hands the ceiling on in UPDATE_RATE_CEILING_ENV (UPDATE_ChildRateCeiling);
// a process whose environment holds exactly "99" there takes it at its first write.
#define UPDATE_RATE_RELAUNCHED_MAX 99u
#define UPDATE_RATE_CEILING_ENV "UPDATE_RATE_CEILING"
void UPDATE_SetRateFileCeiling(uint32_t u32Ceiling);

// For its life, the processes this run starts show at most UPDATE_RATE_RELAUNCHED_MAX.
class UPDATE_ChildRateCeiling {
  public:
    UPDATE_ChildRateCeiling();
    ~UPDATE_ChildRateCeiling();
    UPDATE_ChildRateCeiling(const UPDATE_ChildRateCeiling&) = delete;
    UPDATE_ChildRateCeiling& operator=(const UPDATE_ChildRateCeiling&) = delete;
};
// Reads the download status file; missing file: rate 0, status 4; unopenable: values untouched.
void UPDATE_ReadDownloadStat(uint32_t* pu32Rate, uint32_t* pu32Stat);
// Resets pstStat and writes "Stat:1,DownladRate:0". 0 or -1.
int UPDATE_InitDownloadStat(DOWNLOAD_STAT_S* pstStat);
// Writes the status line of g_stDownloadStat under an exclusive flock, then refreshes the
// percentage file. 0 or -1.
int UPDATE_WriteDownloadStat();

// Runs "rm -rf <package> <status file>" through the shell, its result not looked at: what a failed
// download leaves behind.
void UPDATE_RemoveDownloadFiles(const UPDATE_PROGRESS_FILES_S& stFiles);
