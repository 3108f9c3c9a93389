// HTTP(S) download of the package with libcurl, resumed after stalls while each attempt brings bytes.
#include "fetch/http.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/exec.h"
#include "runtime/report.h"
#include "runtime/shell_quote.h"
#include "runtime/text.h"
#include "runtime/unique_file.h"

namespace {

struct CurlCleanup {
    void operator()(CURL* pCurl) const { curl_easy_cleanup(pCurl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct UpdateMutexLock {
    void lock() { pthread_mutex_lock(&g_UpdateMutex); }
    void unlock() { pthread_mutex_unlock(&g_UpdateMutex); }
};

void StoreStat(DOWNLOAD_STAT_S* pstStat, uint32_t u32Stat) {
    UpdateMutexLock lock;
    std::lock_guard<UpdateMutexLock> guard(lock);
    pstStat->u32Stat = u32Stat;
}

}  // namespace

unsigned int UPDATE_HttpRate(double dResumed, double dNow, double dTotal, unsigned int uPrevious) {
    if (!(dTotal > 0)) {
        return uPrevious;
    }
    double dRate = (dResumed + dNow) * 100 / (dResumed + dTotal);
    if (!(dRate >= 0)) {
        return 0;
    }
    return dRate >= 100 ? 100u : static_cast<unsigned int>(dRate);
}

size_t UPDATE_HttpWriteData(void* pData, size_t ulSize, size_t ulCount, void* pUser) {
    FILE* fp = static_cast<FILE*>(pUser);
    size_t ulWritten = fwrite(pData, ulSize, ulCount, fp);
    fflush(fp);
    // Leaves the other thread and the device's application some air during a long download.
    usleep(1000);
    return ulWritten;
}

int UPDATE_HttpProgress(void* pUser, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                        curl_off_t ulNow) {
    (void)ulTotal;
    (void)ulNow;
    const UPDATE_HTTP_PROGRESS_S* pstProgress = static_cast<const UPDATE_HTTP_PROGRESS_S*>(pUser);
    {
        UpdateMutexLock lock;
        std::lock_guard<UpdateMutexLock> guard(lock);
        g_stDownloadStat.u32Stat = DOWNLOAD_STAT_OK;
        g_stDownloadStat.dTotal = static_cast<double>(dlTotal);
        g_stDownloadStat.dNow = static_cast<double>(dlNow);
        g_stDownloadStat.u32Rate = UPDATE_HttpRate(pstProgress->dResumed, g_stDownloadStat.dNow,
                                                   g_stDownloadStat.dTotal, g_stDownloadStat.u32Rate);
    }
    UPDATE_WriteDownloadStatAt(*pstProgress->pstFiles);
    return 0;
}

int UPDATE_HttpDownloadAt(const UPDATE_PROGRESS_FILES_S& stFiles, DOWNLOAD_STAT_S* pstStat,
                          long lLowSpeedTime) {
    UPDATE_File file(fopen(pstStat->szFile, "w+be"));
    if (!file) {
        UPDATE_LOG(MOD_UPDATE, "Fail to open file");
        return -1;
    }
    // Every chunk goes to the file at once: a stalled download keeps what it received.
    setvbuf(file.get(), nullptr, _IONBF, 0);

    char szUrl[UPDATE_HTTP_URL_LEN];
    snprintf(szUrl, sizeof(szUrl), "%s", pstStat->szUrl);
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        file.reset();
        UPDATE_LOG(MOD_UPDATE, "NULL pointer");
        return -1;
    }

    UPDATE_HTTP_PROGRESS_S stProgress = {&stFiles, 0};
    CURL* pCurl = curl.get();
    curl_easy_setopt(pCurl, CURLOPT_URL, szUrl);
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, UPDATE_HttpWriteData);
    curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_LIMIT, UPDATE_HTTP_LOW_SPEED_LIMIT);
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_TIME, lLowSpeedTime);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, file.get());
    curl_easy_setopt(pCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(pCurl, CURLOPT_XFERINFOFUNCTION, UPDATE_HttpProgress);
    curl_easy_setopt(pCurl, CURLOPT_XFERINFODATA, &stProgress);
    curl_easy_setopt(pCurl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(pCurl, CURLOPT_MAXREDIRS, UPDATE_HTTP_MAX_REDIRS);

    // Bytes of all attempts, and of the attempts before the last one.
    curl_off_t llReceived = 0;
    curl_off_t llBeforeLast = 0;
    CURLcode eRet;
    curl_off_t llLength;
    curl_off_t llGot;
    do {
        eRet = curl_easy_perform(pCurl);
        long lCode = 0;
        curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &lCode);
        if (eRet != CURLE_OK || lCode != 200) {
            UPDATE_LOG(MOD_UPDATE, "Http breakpoint transmission fails. err is %d/%d\n",
                       static_cast<int>(eRet), static_cast<int>(lCode));
        }
        llLength = -1;
        llGot = 0;
        curl_easy_getinfo(pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &llLength);
        curl_easy_getinfo(pCurl, CURLINFO_SIZE_DOWNLOAD_T, &llGot);
        llBeforeLast = llReceived;
        llReceived += llGot;
        stProgress.dResumed = static_cast<double>(llReceived);
        curl_easy_setopt(pCurl, CURLOPT_RESUME_FROM_LARGE, llReceived);
    } while (eRet == CURLE_OPERATION_TIMEDOUT && llGot > 0 &&
             static_cast<uint32_t>(llLength) != static_cast<uint32_t>(llGot));

    if (eRet != CURLE_OK) {
        curl.reset();
        StoreStat(pstStat, DOWNLOAD_STAT_FAILED);
        file.reset();
        UPDATE_WriteDownloadStatAt(stFiles);
        std::string cmd = "rm -rf " + FUNC_QuoteShellWord(stFiles.pszPackageFile) + " " +
                          FUNC_QuoteShellWord(stFiles.pszStatFile);
        (void)FUNC_System(cmd.c_str());
        UPDATE_LOG(MOD_UPDATE, "Fail to call curl_easy_perform, err:%d", static_cast<int>(eRet));
        return DOWNLOAD_STAT_FAILED;
    }

    // The size of the whole file: a resumed last attempt announces only the rest.
    curl_easy_getinfo(pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &llLength);
    curl_off_t llFileLength = llLength < 0 ? -1 : llBeforeLast + llLength;
    curl.reset();
    file.reset();
    if (llFileLength >= UPDATE_HTTP_MIN_PACKAGE) {
        StoreStat(pstStat, DOWNLOAD_STAT_OK);
    } else {
        StoreStat(pstStat, DOWNLOAD_STAT_TOO_SMALL);
        UPDATE_WriteDownloadStatAt(stFiles);
        UPDATE_LOG(MOD_UPDATE, "File too small, maybe no file on website.");
    }
    return static_cast<int>(pstStat->u32Stat);
}

int UPDATE_HttpGetFileAt(const UPDATE_PROGRESS_FILES_S& stFiles, const char* pszUrl, long lLowSpeedTime) {
    if (access(stFiles.pszPackageFile, F_OK) == 0) {
        return 0;
    }
    int iRet = UPDATE_InitDownloadStatAt(stFiles.pszStatFile, &g_stDownloadStat);
    if (iRet != 0) {
        UPDATE_LOG(MOD_UPDATE, "failed to init download stat");
        return iRet;
    }
    UPDATE_CopyText(g_stDownloadStat.szUrl, pszUrl);
    UPDATE_CopyText(g_stDownloadStat.szFile, stFiles.pszPackageFile);
    return UPDATE_HttpDownloadAt(stFiles, &g_stDownloadStat, lLowSpeedTime);
}

int UPDATE_HttpGetFile(const char* pszUrl) {
    return UPDATE_HttpGetFileAt(g_stDeviceProgressFiles, pszUrl, UPDATE_HTTP_LOW_SPEED_TIME);
}

int UPDATE_HttpDownload(DOWNLOAD_STAT_S* pstStat) {
    return UPDATE_HttpDownloadAt(g_stDeviceProgressFiles, pstStat, UPDATE_HTTP_LOW_SPEED_TIME);
}
