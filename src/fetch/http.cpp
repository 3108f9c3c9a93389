// HTTP(S) download of the package with libcurl, resumed after stalls while each attempt brings bytes.
#include "fetch/http.h"

#include <strings.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "fetch/curl_lib.h"
#include "fetch/room.h"
#include "runtime/clock.h"
#include "runtime/report.h"
#include "runtime/text.h"
#include "runtime/unique_file.h"
#include "runtime/worker_state.h"

namespace {

// Loaded before the first handle is made, so every call below finds the library in memory.
const UPDATE_CURL_API_S& Curl() {
    return *UPDATE_CurlApi();
}

struct CurlCleanup {
    void operator()(CURL* pCurl) const { Curl().pfnEasyCleanup(pCurl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

void StoreStat(DOWNLOAD_STAT_S* pstStat, uint32_t u32Stat) {
    UpdateMutexLock lock;
    std::lock_guard<UpdateMutexLock> guard(lock);
    pstStat->u32Stat = u32Stat;
}

// Every option and every piece of information is asked for by name, and a refusal is logged with
// the library's own text: a transfer never runs with an option silently missing.
template <typename T>
bool SetOption(CURL* pCurl, CURLoption eOption, const char* pszName, T value) {
    CURLcode eRet = Curl().pfnEasySetopt(pCurl, eOption, value);
    if (eRet != CURLE_OK) {
        UPDATE_LOG(MOD_UPDATE, "Fail to set curl option %s, err:%d (%s)\n", pszName, static_cast<int>(eRet),
                   Curl().pfnEasyStrerror(eRet));
        return false;
    }
    return true;
}
#define UPDATE_HTTP_SET(pCurl, eOption, value) SetOption(pCurl, eOption, #eOption, value)

template <typename T>
bool GetInfo(CURL* pCurl, CURLINFO eInfo, const char* pszName, T* pValue) {
    CURLcode eRet = Curl().pfnEasyGetinfo(pCurl, eInfo, pValue);
    if (eRet != CURLE_OK) {
        UPDATE_LOG(MOD_UPDATE, "Fail to get curl info %s, err:%d (%s)\n", pszName, static_cast<int>(eRet),
                   Curl().pfnEasyStrerror(eRet));
        return false;
    }
    return true;
}
#define UPDATE_HTTP_GET(pCurl, eInfo, pValue) GetInfo(pCurl, eInfo, #eInfo, pValue)

// The pause after each chunk is meant to last 1 ms: for the time of a transfer the thread's timers
// may not be deferred by the kernel's default slack of 50 us, which over 12800 chunks of a 200 MiB
// download adds seconds. The thread's own slack comes back afterwards.
class ExactPauses {
  public:
    ExactPauses() : m_iOld(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
        (void)prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    }
    ~ExactPauses() {
        if (m_iOld > 0) {
            (void)prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_iOld), 0, 0, 0);
        }
    }
    ExactPauses(const ExactPauses&) = delete;
    ExactPauses& operator=(const ExactPauses&) = delete;

  private:
    int m_iOld;
};

// What a download may still add to the target (in RAM: the memory too), or -1 when unknown.
curl_off_t RoomFor(FILE* fp) {
    return UPDATE_DownloadRoom(fileno(fp), UPDATE_HTTP_SPACE_RESERVE).llRoom;
}

// The scheme the library reads in a URL is matched without regard to case.
bool IsHttpsUrl(const char* pszUrl) {
    return strncasecmp(pszUrl, "https:", 6) == 0;
}

// Why a download ended without the package.
enum class Failure {
    kNone,
    kTransfer,  // the library's result code says why
    kNoRoom,    // the target's file system is too small
    kAnswer,    // the server's answer code is not the package
    kEncoded,   // the server's body is encoded, not the package's own bytes
    kLibrary,   // an option or a piece of information was refused (already logged)
};

// The failure of a download that has opened its target: the run's failure code before the
// status file that makes the watch see the failure, then the package and the status file removed.
void FailDownload(const UPDATE_PROGRESS_FILES_S& stFiles, DOWNLOAD_STAT_S* pstStat, UPDATE_File* pFile) {
    UPDATE_SetProgressState(static_cast<int32_t>(DOWNLOAD_STAT_FAILED), 0, 0);
    StoreStat(pstStat, DOWNLOAD_STAT_FAILED);
    pFile->reset();
    UPDATE_WriteDownloadStat();
    UPDATE_RemoveDownloadFiles(stFiles);
}

}  // namespace

unsigned int UPDATE_HttpRate(double dResumed, double dNow, double dTotal, unsigned int uPrevious) {
    if (!(dTotal > 0)) {
        return uPrevious;
    }
    double dRate = (dResumed + dNow) * 100 / (dResumed + dTotal);
    unsigned int uRate = 0;
    if (dRate >= 0) {
        uRate = dRate >= 100 ? 100u : static_cast<unsigned int>(dRate);
    }
    return uRate > uPrevious ? uRate : uPrevious;
}

size_t UPDATE_HttpHeader(char* pBuffer, size_t ulSize, size_t ulCount, void* pUser) {
    UPDATE_HTTP_TARGET_S* pstTarget = static_cast<UPDATE_HTTP_TARGET_S*>(pUser);
    const size_t ulBytes = ulSize * ulCount;
    // Every answer, a redirect's too, starts with its status line and brings its own headers.
    static const char kStatus[] = "HTTP/";
    static const char kEncoding[] = "content-encoding:";
    if (ulBytes >= sizeof(kStatus) - 1 && strncmp(pBuffer, kStatus, sizeof(kStatus) - 1) == 0) {
        pstTarget->szEncoding[0] = '\0';
    } else if (ulBytes >= sizeof(kEncoding) - 1 &&
               strncasecmp(pBuffer, kEncoding, sizeof(kEncoding) - 1) == 0) {
        size_t ulStart = sizeof(kEncoding) - 1;
        size_t ulEnd = ulBytes;
        while (ulStart < ulEnd && (pBuffer[ulStart] == ' ' || pBuffer[ulStart] == '\t')) {
            ++ulStart;
        }
        while (ulEnd > ulStart && (pBuffer[ulEnd - 1] == '\r' || pBuffer[ulEnd - 1] == '\n' ||
                                   pBuffer[ulEnd - 1] == ' ' || pBuffer[ulEnd - 1] == '\t')) {
            --ulEnd;
        }
        size_t ulLen = ulEnd - ulStart;
        if (ulLen >= sizeof(pstTarget->szEncoding)) {
            ulLen = sizeof(pstTarget->szEncoding) - 1;
        }
        memcpy(pstTarget->szEncoding, pBuffer + ulStart, ulLen);
        pstTarget->szEncoding[ulLen] = '\0';
    }
    return ulBytes;
}

size_t UPDATE_HttpWriteData(void* pData, size_t ulSize, size_t ulCount, void* pUser) {
    UPDATE_HTTP_TARGET_S* pstTarget = static_cast<UPDATE_HTTP_TARGET_S*>(pUser);
    // Redirects bring no data here: the first data belongs to the final answer.
    if (pstTarget->lAnswer == 0) {
        long lCode = 0;
        pstTarget->lAnswer =
            Curl().pfnEasyGetinfo(pstTarget->pCurl, CURLINFO_RESPONSE_CODE, &lCode) == CURLE_OK ? lCode : -1;
    }
    if (pstTarget->lAnswer != pstTarget->lExpected) {
        // A whole file that answers a resume is taken from its start by the next attempt; an error
        // page is no part of the package: not one byte of either is written.
        pstTarget->eStop =
            pstTarget->lExpected == UPDATE_HTTP_ANSWER_REST && pstTarget->lAnswer == UPDATE_HTTP_ANSWER_WHOLE
                ? UPDATE_HTTP_STOP_WHOLE
                : UPDATE_HTTP_STOP_BAD_ANSWER;
        return 0;
    }
    // The library passes an encoded body on as it comes (no encoding was asked for): compressed
    // bytes are not the package.
    if (pstTarget->szEncoding[0] != '\0' && strcasecmp(pstTarget->szEncoding, "identity") != 0) {
        pstTarget->eStop = UPDATE_HTTP_STOP_ENCODED;
        return 0;
    }
    // Other files share the file system (on the device the status files in "/tmp"): it never fills
    // up. The room is looked at again after every UPDATE_HTTP_ROOM_RECHECK bytes, and before every
    // chunk once it runs short; in between only this download takes from it.
    const unsigned long long ullBytes = static_cast<unsigned long long>(ulSize) * ulCount;
    if (pstTarget->llRoom < 0 || pstTarget->llUnchecked >= UPDATE_HTTP_ROOM_RECHECK ||
        static_cast<unsigned long long>(pstTarget->llRoom) < ullBytes + UPDATE_HTTP_ROOM_RECHECK) {
        pstTarget->llRoom = RoomFor(pstTarget->fp);
        pstTarget->llUnchecked = 0;
    }
    if (pstTarget->llRoom >= 0 && ulSize != 0 &&
        static_cast<unsigned long long>(pstTarget->llRoom) / ulSize < ulCount) {
        pstTarget->eStop = UPDATE_HTTP_STOP_NO_ROOM;
        return 0;
    }
    errno = 0;
    size_t ulWritten = fwrite(pData, ulSize, ulCount, pstTarget->fp);
    fflush(pstTarget->fp);
    if (ulWritten != ulCount && errno == ENOSPC) {
        pstTarget->eStop = UPDATE_HTTP_STOP_NO_ROOM;
    }
    const long long llWritten = static_cast<long long>(ulWritten * ulSize);
    pstTarget->llUnchecked += llWritten;
    pstTarget->llWritten += llWritten;
    if (pstTarget->llRoom >= 0) {
        pstTarget->llRoom = pstTarget->llRoom > llWritten ? pstTarget->llRoom - llWritten : 0;
    }
    // Leaves the other thread and the device's application some air during a long download.
    UPDATE_HttpPause(&pstTarget->lPauseLateNs);
    return ulWritten;
}

void UPDATE_HttpPause(long* plLateNs) {
    long lLate = *plLateNs < 0 ? 0 : *plLateNs;
    if (lLate > UPDATE_HTTP_PAUSE_NS) {
        lLate = UPDATE_HTTP_PAUSE_NS;
    }
    const long lAsk = UPDATE_HTTP_PAUSE_NS - lLate;
    struct timespec stStart = {};
    struct timespec stEnd = {};
    clock_gettime(CLOCK_MONOTONIC, &stStart);
    struct timespec stAsk = {0, lAsk};
    while (nanosleep(&stAsk, &stAsk) != 0 && errno == EINTR) {
    }
    clock_gettime(CLOCK_MONOTONIC, &stEnd);
    const long long llLasted = (static_cast<long long>(stEnd.tv_sec) - stStart.tv_sec) * 1000000000LL +
                               (stEnd.tv_nsec - stStart.tv_nsec);
    // Each pause's delay counts for an eighth: one slow wake-up shortens the next pauses only a little.
    *plLateNs = static_cast<long>(lLate + (llLasted - lAsk - lLate) / 8);
}

int UPDATE_HttpProgress(void* pUser, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                        curl_off_t ulNow) {
    (void)ulTotal;
    (void)ulNow;
    UPDATE_HTTP_PROGRESS_S* pstProgress = static_cast<UPDATE_HTTP_PROGRESS_S*>(pUser);
    const UPDATE_HTTP_TARGET_S* pstTarget = pstProgress->pstTarget;
    // Only bytes of the package count: a redirect's body, an error page and the answer before its
    // first written byte leave the figures as they are.
    if (pstTarget->lAnswer != pstTarget->lExpected || pstTarget->llWritten <= 0) {
        return 0;
    }
    (void)dlNow;
    if (pstTarget->llWritten != pstProgress->llNoted) {
        pstProgress->llNoted = pstTarget->llWritten;
        UPDATE_NoteWorkerActivity();
    }
    const double dNow = static_cast<double>(pstTarget->llWritten);
    bool bChanged = false;
    {
        UpdateMutexLock lock;
        std::lock_guard<UpdateMutexLock> guard(lock);
        const uint32_t u32Rate = UPDATE_HttpRate(pstProgress->dResumed, dNow, static_cast<double>(dlTotal),
                                                 g_stDownloadStat.u32Rate);
        bChanged = g_stDownloadStat.u32Stat != DOWNLOAD_STAT_OK || g_stDownloadStat.u32Rate != u32Rate;
        g_stDownloadStat.u32Stat = DOWNLOAD_STAT_OK;
        g_stDownloadStat.dTotal = static_cast<double>(dlTotal);
        g_stDownloadStat.dNow = dNow;
        g_stDownloadStat.u32Rate = u32Rate;
    }
    // The library reports after every chunk; the files change only with the status line, so a
    // report that leaves the line as it is writes nothing (once the line is in the files).
    if (bChanged || !pstProgress->bShown) {
        pstProgress->bShown = UPDATE_WriteDownloadStat() == 0;
    }
    return 0;
}

int UPDATE_HttpDownload(DOWNLOAD_STAT_S* pstStat) {
    const UPDATE_PROGRESS_FILES_S& stFiles = g_stRunContext.stProgressFiles;
    const long lLowSpeedTime =
        g_stRunContext.lHttpStallSeconds > 0 ? g_stRunContext.lHttpStallSeconds : UPDATE_HTTP_LOW_SPEED_TIME;
    UPDATE_File file(fopen(pstStat->szFile, "w+be"));
    if (!file) {
        UPDATE_LOG(MOD_UPDATE, "Fail to open file");
        return -1;
    }
    // Every chunk goes to the file at once: a stalled download keeps what it received.
    setvbuf(file.get(), nullptr, _IONBF, 0);

    // Without the library no transfer can start: the download fails (the reason is logged).
    if (UPDATE_CurlApi() == nullptr) {
        FailDownload(stFiles, pstStat, &file);
        UPDATE_LOG(MOD_UPDATE, "No HTTP download without %s\n", UPDATE_CURL_LIBRARY);
        return DOWNLOAD_STAT_FAILED;
    }

    char szUrl[UPDATE_HTTP_URL_LEN];
    snprintf(szUrl, sizeof(szUrl), "%s", pstStat->szUrl);
    CurlHandle curl(Curl().pfnEasyInit());
    if (!curl) {
        file.reset();
        UPDATE_LOG(MOD_UPDATE, "NULL pointer");
        return -1;
    }

    CURL* pCurl = curl.get();
    char szError[CURL_ERROR_SIZE] = {0};
    UPDATE_HTTP_TARGET_S stTarget = {
        file.get(), pCurl, UPDATE_HTTP_ANSWER_WHOLE, 0, UPDATE_HTTP_STOP_NONE, -1, 0, 0, 0, {0}};
    UPDATE_HTTP_PROGRESS_S stProgress = {0, false, &stTarget, 0};
    // An HTTPS download never continues on plain HTTP.
    const bool bSecure = IsHttpsUrl(szUrl);
    bool bSet = UPDATE_HTTP_SET(pCurl, CURLOPT_URL, szUrl) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_ERRORBUFFER, szError) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_PROTOCOLS_STR,
                                bSecure ? UPDATE_HTTP_SECURE_PROTOCOLS : UPDATE_HTTP_PLAIN_PROTOCOLS) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_REDIR_PROTOCOLS_STR,
                                bSecure ? UPDATE_HTTP_SECURE_PROTOCOLS : UPDATE_HTTP_PROTOCOLS) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_WRITEFUNCTION, UPDATE_HttpWriteData) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_NOSIGNAL, 1L) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_LOW_SPEED_LIMIT, UPDATE_HTTP_LOW_SPEED_LIMIT) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_LOW_SPEED_TIME, lLowSpeedTime) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_WRITEDATA, &stTarget) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_HEADERFUNCTION, UPDATE_HttpHeader) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_HEADERDATA, &stTarget) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_NOPROGRESS, 0L) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_XFERINFOFUNCTION, UPDATE_HttpProgress) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_XFERINFODATA, &stProgress) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_FOLLOWLOCATION, 1L) &&
                UPDATE_HTTP_SET(pCurl, CURLOPT_MAXREDIRS, UPDATE_HTTP_MAX_REDIRS);
    if (!bSet) {
        curl.reset();
        file.reset();
        return -1;
    }

    // Bytes of all attempts: the size of the file.
    curl_off_t llReceived = 0;
    CURLcode eRet = CURLE_OK;
    Failure eFailure = Failure::kNone;
    for (int iAttempt = 1;; ++iAttempt) {
        stTarget.lExpected = llReceived > 0 ? UPDATE_HTTP_ANSWER_REST : UPDATE_HTTP_ANSWER_WHOLE;
        stTarget.lAnswer = 0;
        stTarget.llRoom = -1;
        stTarget.llWritten = 0;
        stTarget.eStop = UPDATE_HTTP_STOP_NONE;
        stTarget.szEncoding[0] = '\0';
        // Before each attempt: an announced length that does not fit ends it before the first byte.
        curl_off_t llRoom = RoomFor(file.get());
        if (llRoom == 0) {
            eFailure = Failure::kNoRoom;
            break;
        }
        if (llRoom > 0 && !UPDATE_HTTP_SET(pCurl, CURLOPT_MAXFILESIZE_LARGE, llRoom)) {
            eFailure = Failure::kLibrary;
            break;
        }
        {
            ExactPauses pauses;
            eRet = Curl().pfnEasyPerform(pCurl);
        }
        long lCode = 0;
        curl_off_t llLength = -1;
        bool bInfo = UPDATE_HTTP_GET(pCurl, CURLINFO_RESPONSE_CODE, &lCode);
        if (eRet != CURLE_OK || lCode != UPDATE_HTTP_ANSWER_WHOLE) {
            UPDATE_LOG(MOD_UPDATE, "Http breakpoint transmission fails. err is %d/%d\n",
                       static_cast<int>(eRet), static_cast<int>(lCode));
        }
        bInfo = bInfo && UPDATE_HTTP_GET(pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &llLength);
        // What the package got from this attempt is what was written, never a redirect's or an
        // error page's body.
        const curl_off_t llGot = stTarget.llWritten;
        llReceived += llGot;
        stProgress.dResumed = static_cast<double>(llReceived);
        if (!bInfo) {
            eFailure = Failure::kLibrary;
            break;
        }
        if (stTarget.eStop == UPDATE_HTTP_STOP_NO_ROOM || eRet == CURLE_FILESIZE_EXCEEDED) {
            eFailure = Failure::kNoRoom;
            break;
        }
        if (stTarget.eStop == UPDATE_HTTP_STOP_ENCODED) {
            eFailure = Failure::kEncoded;
            break;
        }
        if (stTarget.eStop == UPDATE_HTTP_STOP_BAD_ANSWER ||
            (eRet == CURLE_OK && lCode != stTarget.lExpected)) {
            stTarget.lAnswer = lCode;
            eFailure = Failure::kAnswer;
            break;
        }
        if (eRet == CURLE_OK) {
            break;
        }
        // A server without byte ranges: the next attempt takes the whole file from its start.
        const bool bRestart = eRet == CURLE_RANGE_ERROR || stTarget.eStop == UPDATE_HTTP_STOP_WHOLE;
        // A stall, a short body or a receive error after new bytes is resumed from the end of the
        // file (a stall only while bytes are missing); no server listening, as while one restarts,
        // is tried again after a pause.
        const bool bResume = ((eRet == CURLE_OPERATION_TIMEDOUT &&
                               static_cast<uint32_t>(llLength) != static_cast<uint32_t>(llGot)) ||
                              eRet == CURLE_PARTIAL_FILE || eRet == CURLE_RECV_ERROR) &&
                             llGot > 0;
        const bool bRetry = eRet == CURLE_COULDNT_CONNECT;
        if (!bRestart && !bResume && !bRetry) {
            eFailure = Failure::kTransfer;
            break;
        }
        if (iAttempt >= UPDATE_HTTP_ATTEMPTS) {
            UPDATE_LOG(MOD_UPDATE, "Http download given up after %d attempts\n", iAttempt);
            eFailure = Failure::kTransfer;
            break;
        }
        if (bRestart) {
            UPDATE_LOG(MOD_UPDATE, "Http server sends no byte ranges: the download starts again at byte 0\n");
            if (ftruncate(fileno(file.get()), 0) != 0 || fseeko(file.get(), 0, SEEK_SET) != 0) {
                eFailure = Failure::kTransfer;
                break;
            }
            llReceived = 0;
            stProgress.dResumed = 0;
        }
        if (bRetry) {
            UPDATE_Sleep(UPDATE_HTTP_RETRY_PAUSE_SECONDS);
        }
        if (!UPDATE_HTTP_SET(pCurl, CURLOPT_RESUME_FROM_LARGE, llReceived)) {
            eFailure = Failure::kLibrary;
            break;
        }
    }

    if (eFailure != Failure::kNone) {
        const UPDATE_ROOM_S stRoom = UPDATE_DownloadRoom(fileno(file.get()), UPDATE_HTTP_SPACE_RESERVE);
        curl.reset();
        FailDownload(stFiles, pstStat, &file);
        if (eFailure == Failure::kNoRoom) {
            UPDATE_LogNoRoom("package", pstStat->szFile, static_cast<long long>(llReceived), stRoom);
        } else if (eFailure == Failure::kAnswer) {
            UPDATE_LOG(MOD_UPDATE, "Http answer %ld is not the package (expected %ld)\n", stTarget.lAnswer,
                       stTarget.lExpected);
        } else if (eFailure == Failure::kEncoded) {
            UPDATE_LOG(MOD_UPDATE, "Http answer is encoded (Content-Encoding: %s), not the package itself\n",
                       stTarget.szEncoding);
        } else if (eFailure == Failure::kTransfer) {
            UPDATE_LOG(MOD_UPDATE, "Fail to call curl_easy_perform, err:%d (%s)", static_cast<int>(eRet),
                       szError[0] != '\0' ? szError : Curl().pfnEasyStrerror(eRet));
        }
        return DOWNLOAD_STAT_FAILED;
    }

    curl.reset();
    file.reset();
    // Judged by the bytes that arrived, over the whole file: a server need not announce a length.
    if (llReceived >= UPDATE_HTTP_MIN_PACKAGE) {
        // The whole file is there, announced or not: the download ends at 100, and from here on it
        // counts as done without the status file being read again.
        {
            UpdateMutexLock lock;
            std::lock_guard<UpdateMutexLock> guard(lock);
            pstStat->u32Stat = DOWNLOAD_STAT_OK;
            pstStat->u32Rate = 100;
        }
        UPDATE_WriteDownloadStat();
        UPDATE_EndDownloadStat(pstStat);
    } else {
        UPDATE_SetProgressState(static_cast<int32_t>(DOWNLOAD_STAT_TOO_SMALL), 0, 0);
        StoreStat(pstStat, DOWNLOAD_STAT_TOO_SMALL);
        UPDATE_WriteDownloadStat();
        UPDATE_LOG(MOD_UPDATE, "File too small, maybe no file on website.");
    }
    return static_cast<int>(pstStat->u32Stat);
}

int UPDATE_HttpGetFile(const char* pszUrl) {
    const UPDATE_PROGRESS_FILES_S& stFiles = g_stRunContext.stProgressFiles;
    if (access(stFiles.pszPackageFile, F_OK) == 0) {
        return 0;
    }
    int iRet = UPDATE_InitDownloadStat(&g_stDownloadStat);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "failed to init download stat");
        return iRet;
    }
    UPDATE_CopyText(g_stDownloadStat.szUrl, pszUrl);
    UPDATE_CopyText(g_stDownloadStat.szFile, stFiles.pszPackageFile);
    return UPDATE_HttpDownload(&g_stDownloadStat);
}
