// The few mbed TLS calls of the signature check, taken from the library when the first key is read.
#include "package/sign/mbed_lib.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "runtime/report.h"

namespace {

// Stand-ins while the library is missing: nothing parses, verifies or hashes.
void NoSha256Init(mbedtls_sha256_context* p) {
    memset(p, 0, sizeof *p);
}
void NoSha256Free(mbedtls_sha256_context*) {}
int NoSha256Starts(mbedtls_sha256_context*, int) {
    return MBEDTLS_ERR_SHA256_BAD_INPUT_DATA;
}
int NoSha256Update(mbedtls_sha256_context*, const unsigned char*, size_t) {
    return MBEDTLS_ERR_SHA256_BAD_INPUT_DATA;
}
int NoSha256Finish(mbedtls_sha256_context*, unsigned char* pucOut) {
    memset(pucOut, 0, 32);
    return MBEDTLS_ERR_SHA256_BAD_INPUT_DATA;
}
int NoSha256(const unsigned char*, size_t, unsigned char* pucOut, int) {
    memset(pucOut, 0, 32);
    return MBEDTLS_ERR_SHA256_BAD_INPUT_DATA;
}
void NoPkInit(mbedtls_pk_context* p) {
    memset(p, 0, sizeof *p);
}
void NoPkFree(mbedtls_pk_context*) {}
int NoPkCanDo(const mbedtls_pk_context*, mbedtls_pk_type_t) {
    return 0;
}
mbedtls_pk_type_t NoPkGetType(const mbedtls_pk_context*) {
    return MBEDTLS_PK_NONE;
}
int NoPkParsePublicKey(mbedtls_pk_context*, const unsigned char*, size_t) {
    return MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;
}
int NoPkParsePublicKeyfile(mbedtls_pk_context*, const char*) {
    return MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;
}
int NoPkVerify(mbedtls_pk_context*, mbedtls_md_type_t, const unsigned char*, size_t, const unsigned char*,
               size_t) {
    return MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;
}
int NoPkWritePubkeyDer(mbedtls_pk_context*, unsigned char*, size_t) {
    return MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;
}

const PKG_MBED_API_S kMissing = {NoSha256Init,   NoSha256Free,       NoSha256Starts,
                                 NoSha256Update, NoSha256Finish,     NoSha256,
                                 NoPkInit,       NoPkFree,           NoPkCanDo,
                                 NoPkGetType,    NoPkParsePublicKey, NoPkParsePublicKeyfile,
                                 NoPkVerify,     NoPkWritePubkeyDer};

// The address of one call of the library, or nullptr (logged) when the library lacks it.
template <typename T>
bool Resolve(void* pLib, const char* pszName, T* ppfn) {
    *ppfn = reinterpret_cast<T>(dlsym(pLib, pszName));
    if (*ppfn == nullptr) {
        UPDATE_LOG(MOD_UPDATE, "Fail to find %s in %s\n", pszName, PKG_MBED_LIBRARY);
        return false;
    }
    return true;
}

const PKG_MBED_API_S* Load() {
    // Kept open until the process ends.
    void* pLib = dlopen(PKG_MBED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (pLib == nullptr) {
        const char* pszWhy = dlerror();
        UPDATE_LOG(MOD_UPDATE, "Fail to load %s: %s\n", PKG_MBED_LIBRARY, pszWhy != nullptr ? pszWhy : "");
        return nullptr;
    }
    static PKG_MBED_API_S stApi;
    bool bAll = Resolve(pLib, "mbedtls_sha256_init", &stApi.pfnSha256Init) &&
                Resolve(pLib, "mbedtls_sha256_free", &stApi.pfnSha256Free) &&
                Resolve(pLib, "mbedtls_sha256_starts_ret", &stApi.pfnSha256Starts) &&
                Resolve(pLib, "mbedtls_sha256_update_ret", &stApi.pfnSha256Update) &&
                Resolve(pLib, "mbedtls_sha256_finish_ret", &stApi.pfnSha256Finish) &&
                Resolve(pLib, "mbedtls_sha256_ret", &stApi.pfnSha256) &&
                Resolve(pLib, "mbedtls_pk_init", &stApi.pfnPkInit) &&
                Resolve(pLib, "mbedtls_pk_free", &stApi.pfnPkFree) &&
                Resolve(pLib, "mbedtls_pk_can_do", &stApi.pfnPkCanDo) &&
                Resolve(pLib, "mbedtls_pk_get_type", &stApi.pfnPkGetType) &&
                Resolve(pLib, "mbedtls_pk_parse_public_key", &stApi.pfnPkParsePublicKey) &&
                Resolve(pLib, "mbedtls_pk_parse_public_keyfile", &stApi.pfnPkParsePublicKeyfile) &&
                Resolve(pLib, "mbedtls_pk_verify", &stApi.pfnPkVerify) &&
                Resolve(pLib, "mbedtls_pk_write_pubkey_der", &stApi.pfnPkWritePubkeyDer);
    if (!bAll) {
        dlclose(pLib);
        return nullptr;
    }
    return &stApi;
}

const PKG_MBED_API_S* Loaded() {
    static std::once_flag once;
    static const PKG_MBED_API_S* pstApi = nullptr;
    std::call_once(once, [] { pstApi = Load(); });
    return pstApi;
}

}  // namespace

const PKG_MBED_API_S& PKG_Mbed() {
    const PKG_MBED_API_S* pstApi = Loaded();
    return pstApi != nullptr ? *pstApi : kMissing;
}

bool PKG_MbedLoaded() {
    return Loaded() != nullptr;
}
