// The few libcurl calls of the download, taken from the library when the first download starts.
#include "fetch/curl_lib.h"

#include "runtime/library.h"

namespace {

const UPDATE_CURL_API_S* Load() {
    // Kept open until the process ends: the library has no clean-up call that the program makes.
    UPDATE_Library lib(UPDATE_CURL_LIBRARY);
    static UPDATE_CURL_API_S stApi;
    const bool bAll = lib.Find("curl_easy_init", &stApi.pfnEasyInit) &&
                      lib.Find("curl_easy_setopt", &stApi.pfnEasySetopt) &&
                      lib.Find("curl_easy_perform", &stApi.pfnEasyPerform) &&
                      lib.Find("curl_easy_getinfo", &stApi.pfnEasyGetinfo) &&
                      lib.Find("curl_easy_strerror", &stApi.pfnEasyStrerror) &&
                      lib.Find("curl_easy_cleanup", &stApi.pfnEasyCleanup);
    if (!bAll) {
        return nullptr;
    }
    lib.Keep();
    return &stApi;
}

}  // namespace

const UPDATE_CURL_API_S* UPDATE_CurlApi() {
    static const UPDATE_CURL_API_S* const pstApi = Load();
    return pstApi;
}
