// The few libcurl calls of the download, taken from the library when the first download starts.
// Every other request (the applets, a local or FTP update) runs without the library in memory.
#pragma once

#include <curl/curl.h>

// The library's versioned name, as the device's package of libcurl installs it.
#define UPDATE_CURL_LIBRARY "libcurl.so.4"

struct UPDATE_CURL_API_S {
    CURL* (*pfnEasyInit)();
    CURLcode (*pfnEasySetopt)(CURL*, CURLoption, ...);
    CURLcode (*pfnEasyPerform)(CURL*);
    CURLcode (*pfnEasyGetinfo)(CURL*, CURLINFO, ...);
    const char* (*pfnEasyStrerror)(CURLcode);
    void (*pfnEasyCleanup)(CURL*);
};

// The calls of the library, loaded on the first call and kept for the rest of the run; nullptr
// (and the reason logged) when the library or one of its calls is missing.
const UPDATE_CURL_API_S* UPDATE_CurlApi();
