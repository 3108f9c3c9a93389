// The few libcurl calls of the download, taken from the library when the first download starts.
#include "fetch/curl_lib.h"

#include <dlfcn.h>

#include <mutex>

#include "runtime/report.h"

namespace {

// The address of one call of the library, or nullptr (logged) when the library lacks it.
template <typename T>
bool Resolve(void* pLib, const char* pszName, T* ppfn) {
    *ppfn = reinterpret_cast<T>(dlsym(pLib, pszName));
    if (*ppfn == nullptr) {
        UPDATE_LOG(MOD_UPDATE, "Fail to find %s in %s\n", pszName, UPDATE_CURL_LIBRARY);
        return false;
    }
    return true;
}

const UPDATE_CURL_API_S* Load() {
    // Kept open until the process ends: the library has no clean-up call that the program makes.
    void* pLib = dlopen(UPDATE_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (pLib == nullptr) {
        const char* pszWhy = dlerror();
        UPDATE_LOG(MOD_UPDATE, "Fail to load %s: %s\n", UPDATE_CURL_LIBRARY, pszWhy != nullptr ? pszWhy : "");
        return nullptr;
    }
    static UPDATE_CURL_API_S stApi;
    bool bAll = Resolve(pLib, "curl_easy_init", &stApi.pfnEasyInit) &&
                Resolve(pLib, "curl_easy_setopt", &stApi.pfnEasySetopt) &&
                Resolve(pLib, "curl_easy_perform", &stApi.pfnEasyPerform) &&
                Resolve(pLib, "curl_easy_getinfo", &stApi.pfnEasyGetinfo) &&
                Resolve(pLib, "curl_easy_strerror", &stApi.pfnEasyStrerror) &&
                Resolve(pLib, "curl_easy_cleanup", &stApi.pfnEasyCleanup);
    if (!bAll) {
        dlclose(pLib);
        return nullptr;
    }
    return &stApi;
}

}  // namespace

const UPDATE_CURL_API_S* UPDATE_CurlApi() {
    static std::once_flag once;
    static const UPDATE_CURL_API_S* pstApi = nullptr;
    std::call_once(once, [] { pstApi = Load(); });
    return pstApi;
}
