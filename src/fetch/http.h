// HTTP(S) download of the package with libcurl, resumed after stalls while each attempt brings bytes.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdio>

#include "runtime/progress.h"

// Below 1 byte a second for 30 seconds counts as a stall.
#define UPDATE_HTTP_LOW_SPEED_LIMIT 1L
#define UPDATE_HTTP_LOW_SPEED_TIME 30L
#define UPDATE_HTTP_MAX_REDIRS 3L
// A finished download shorter than this (over the whole file) is taken as an error page, not a package.
#define UPDATE_HTTP_MIN_PACKAGE 10240
#define UPDATE_HTTP_URL_LEN 256
// The only answers that carry the package: the whole file, and the rest of it on a resume.
#define UPDATE_HTTP_ANSWER_WHOLE 200L
#define UPDATE_HTTP_ANSWER_REST 206L
// Schemes of a download: a URL that starts with "https:" is fetched and redirected by HTTPS alone;
// any other URL starts on plain HTTP and may be redirected to HTTPS.
#define UPDATE_HTTP_PLAIN_PROTOCOLS "http"
#define UPDATE_HTTP_PROTOCOLS "http,https"
#define UPDATE_HTTP_SECURE_PROTOCOLS "https"
// Space a download leaves free in the file system of its target, for the status files beside it.
#define UPDATE_HTTP_SPACE_RESERVE 65536
// The free space is asked for again after this many bytes written, and before every chunk once
// less than this is left beyond the chunk.
#define UPDATE_HTTP_ROOM_RECHECK (1024 * 1024)
// The pause after every received chunk, in nanoseconds.
#define UPDATE_HTTP_PAUSE_NS 1000000L
// Attempts of one download in all (the build setting UPDATE_HTTP_ATTEMPTS): an attempt that a stall
// (28), a short body (18) or a receive error (56) ends after it brought bytes is resumed from the end
// of the file at once; one that found no server listening (7) is tried again after
// UPDATE_HTTP_RETRY_PAUSE_SECONDS; a server that does not serve byte ranges (33) starts the
// download again from the start.
#ifndef UPDATE_HTTP_ATTEMPTS
#define UPDATE_HTTP_ATTEMPTS 60
#endif
#define UPDATE_HTTP_RETRY_PAUSE_SECONDS 1u
// The longest Content-Encoding value kept for the log.
#define UPDATE_HTTP_ENCODING_LEN 32

// Downloads pszUrl into the run's package file ("/tmp/Program.bin") unless that file exists already
// (then 0 at once); the progress goes to the run's progress files.
// 0 downloaded; 2 too small (DOWNLOAD_STAT_TOO_SMALL); 4 failed (DOWNLOAD_STAT_FAILED); -1 not started.
// A result of 2 or 4 is the run's failure code before the status file shows it.
int UPDATE_HttpGetFile(const char* pszUrl);

// Downloads pstStat->szUrl into pstStat->szFile (always g_stDownloadStat, both filled).
// The record's final status (0 or 2), 4, or -1.
int UPDATE_HttpDownload(DOWNLOAD_STAT_S* pstStat);

// Why the write callback stopped a transfer.
enum UPDATE_HTTP_STOP_E {
    UPDATE_HTTP_STOP_NONE = 0,
    UPDATE_HTTP_STOP_NO_ROOM,     // the target's file system cannot take the data
    UPDATE_HTTP_STOP_BAD_ANSWER,  // the server's answer is not the package (see lExpected)
    UPDATE_HTTP_STOP_ENCODED,     // the body is encoded (szEncoding), not the package's own bytes
    UPDATE_HTTP_STOP_WHOLE,       // a whole file (200) answered a resume: the download starts again
};

// The target of one transfer attempt, as the write callback sees it.
struct UPDATE_HTTP_TARGET_S {
    FILE* fp;                  // the open target file
    CURL* pCurl;               // the handle of the transfer, asked for the answer code
    long lExpected;            // UPDATE_HTTP_ANSWER_WHOLE, or UPDATE_HTTP_ANSWER_REST on a resume
    long lAnswer;              // the answer code seen with the first data, 0 before
    UPDATE_HTTP_STOP_E eStop;  // set when the callback stopped the transfer
    long long llRoom;          // room found at the last look, less the bytes written since; -1 unknown
    long long llUnchecked;     // bytes written since that look
    long lPauseLateNs;         // how much longer than asked the recent pauses lasted
    long long llWritten;       // bytes of the package this attempt wrote
    char szEncoding[UPDATE_HTTP_ENCODING_LEN];  // Content-Encoding of the answer being read, "" without
};

// Pauses for UPDATE_HTTP_PAUSE_NS on the monotonic clock. A sleep lasts longer than asked by the
// timer's wake-up delay, so each sleep is asked for that much less, as the earlier pauses of
// *plLateNs (0 at the start of a download) showed it.
void UPDATE_HttpPause(long* plLateNs);

// libcurl write callback: pUser is an UPDATE_HTTP_TARGET_S. Writes nothing and stops the transfer
// when the answer is not lExpected, when its body is encoded (a Content-Encoding other than
// "identity"), or when the data would leave less than UPDATE_HTTP_SPACE_RESERVE bytes free in the
// target's file system. Returns the items written.
size_t UPDATE_HttpWriteData(void* pData, size_t ulSize, size_t ulCount, void* pUser);

// libcurl header callback: pUser is an UPDATE_HTTP_TARGET_S, whose szEncoding takes the
// Content-Encoding of the answer being read (a redirect's does not carry over). Returns the bytes.
size_t UPDATE_HttpHeader(char* pBuffer, size_t ulSize, size_t ulCount, void* pUser);

// What the progress callback needs to know of the download in progress.
struct UPDATE_HTTP_PROGRESS_S {
    double dResumed;                        // bytes of the package kept from the earlier attempts
    bool bShown;                            // the files hold the status line of the record
    const UPDATE_HTTP_TARGET_S* pstTarget;  // the attempt's target: the package bytes it wrote
    long long llNoted;                      // its bytes when the watch was last told of new ones
};

// libcurl progress callback (pUser is an UPDATE_HTTP_PROGRESS_S): once the answer that carries the
// package has written its first bytes, stores the sizes (the bytes written, not the bytes of a
// redirect or an error page) and the percentage of the whole file into g_stDownloadStat, then
// rewrites the status file when its line changed; new bytes since its last call are reported to the
// watch as the worker's activity (a download without a length raises no percentage). Returns 0
// (never aborts the transfer).
int UPDATE_HttpProgress(void* pUser, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                        curl_off_t ulNow);

// Percentage of the whole file: dResumed + dNow received of dResumed + dTotal, truncated, at most 100,
// and never below uPrevious (a download that starts again from the start does not go back). While
// the library knows no size (dTotal 0) the previous percentage stays.
unsigned int UPDATE_HttpRate(double dResumed, double dNow, double dTotal, unsigned int uPrevious);
